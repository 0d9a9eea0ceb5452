// dotLottie archives (a zip of Lottie JSON files): the animation to play is the first entry
// named "animations/….json", else the first entry ending in ".json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumo::app {

// None for bytes that are not a zip, or hold no ".json" entry. Entries over 16 MiB are refused.
std::optional<std::string> dotLottieDecoder(const std::vector<uint8_t>& bytes);

}  // namespace plumo::app
