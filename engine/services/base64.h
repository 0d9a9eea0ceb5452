// Base64 in the two forms the services need: strict unpadded base64url for token payloads, and
// standard padded Base64 for request bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::services {

// Refuses "=", characters outside the url alphabet, a length of 4k+1 and non-zero unused bits.
std::optional<std::string> base64urlDecode(std::string_view text);

std::string base64Encode(const std::vector<uint8_t>& bytes);

// Unpadded base64url, as OAuth state and PKCE values use it.
std::string base64urlEncode(const uint8_t* bytes, size_t length);

}  // namespace plumo::services
