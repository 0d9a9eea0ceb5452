// Standard Base64 with padding, as the sync service and the secure store keep bytes. The decoder
// is strict: only the standard alphabet, whole quanta, canonical padding. Its errors say what is
// wrong and where, never what the text was (it may be a key).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::app {

class Base64Error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::string encodeBase64(std::span<const uint8_t> bytes);
// Throws Base64Error.
std::vector<uint8_t> decodeBase64Strict(std::string_view text);

}  // namespace plumo::app
