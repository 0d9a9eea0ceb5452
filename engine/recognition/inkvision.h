// Vision reader for words and digits: the rendered ink through an image encoder, then a greedy
// step decoder, the tokens turned into text by the model family's vocabulary.
#pragma once

#include <string>

#include "engine/bridge/records.h"

namespace plumo::recognition {

inline constexpr size_t kVisionStepLimit = 96;

// Moves each prefix vowel sign of Tamil or Devanagari from before its consonant to behind it;
// Latin text is returned as it is.
std::u32string repairScriptOrder(std::u32string text, bridge::InkScript script);

// 8-bit RGB PNG of `rgb` (height rows of width × 3 bytes); the encoder's text on failure.
bool encodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::vector<uint8_t>& png,
               std::string& error);

}  // namespace plumo::recognition
