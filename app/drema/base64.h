// Base64 decoding for the service's payloads: standard base64 (script chunks) and the URL-safe
// alphabet (token payloads); "=" padding may be left out. None for anything malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plumo::app {

enum class Base64Alphabet { standard, url };

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text, Base64Alphabet alphabet);

}  // namespace plumo::app
