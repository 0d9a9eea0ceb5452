// Reads a machine declaration (a JSON map, from an experiment script or an example) into a
// `MachineSpec`. It never stops on a bad entry: the entry is skipped with one sentence naming it
// by its list and index, and references are checked against what was accepted before.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "machines/model.h"

namespace plumo::machines {

// Script declarations come from synced pages: sizes are bounded before anything is built.
inline constexpr double kMaxSegments = 1024;
inline constexpr size_t kMaxPartVertices = 1'000'000;
inline constexpr size_t kMaxMachineVertices = 1'000'000;  // over all parts together

MachineSpec machineFromSpec(const nlohmann::json& spec);

// The declaration vocabulary for script authors, built anew on each call.
nlohmann::ordered_json machineVocabulary();

// One part entry, or none (no name, unknown kind, a shape with no triangle, too large a mesh).
std::optional<Part> partFromMap(const nlohmann::json& entry);

}  // namespace plumo::machines
