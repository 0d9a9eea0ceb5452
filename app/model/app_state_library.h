// Library-side values: a notebook arriving from sync without a local copy, and the naming rule
// for importing it next to notebooks of the same name.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bridge/records.h"

namespace plumo::app {

inline constexpr uint32_t kDefaultNotebookColor = 0xFF6C8EF5;
inline constexpr const char* kSeedNotebookName = "Scratchpad";
inline constexpr const char* kUnknownNotebookName = "Notebook";

struct IncomingNotebook {
  std::vector<uint8_t> bytes;
  std::string name;
  std::optional<uint32_t> color;
  std::string subject;
};

// A switch (or reload) refused because strokes on the pages could not be saved even after one
// more try: closing the notebook now would drop ink the student sees.
class UnsavedInkError : public std::runtime_error {
 public:
  UnsavedInkError() : std::runtime_error("some strokes could not be saved yet, so this notebook stays open") {}
};

// A notebook that could not be opened, with the engine's reason.
struct NotebookOpenFailure {
  std::string name;
  std::string error;
  bool operator==(const NotebookOpenFailure&) const = default;
};

// The name itself when free, else the first free "name n" for n = 2..49, else the name itself.
std::string nameForImport(const std::string& name, const std::vector<bridge::NotebookMetaDto>& notebooks);

}  // namespace plumo::app
