// The local language model: one Gemma 3 decoder in a process-wide slot, loaded from a model
// directory (config.json, tokenizer.json, model.safetensors) and asked for greedy continuations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/services/gemma_model.h"
#include "engine/text/tokenizer_json.h"

namespace plumo::services {

struct GemmaState {
  GemmaModel model;
  text::TokenizerJson tokenizer;
  std::optional<uint32_t> endToken;  // "<eos>", else "<end_of_turn>"
};

// Builds the whole state outside the slot; throws std::runtime_error with the failing step's text.
GemmaState gemmaRead(const std::string& dir);

}  // namespace plumo::services
