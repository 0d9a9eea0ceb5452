// Text helpers of the recognisers: UTF-8 to code points and back, Unicode White_Space trimming.
#pragma once

#include <string>
#include <string_view>

namespace plumo::recognition {

// Decodes UTF-8; a malformed byte becomes U+FFFD (the bridge only hands over valid UTF-8).
std::u32string decodeUtf8(std::string_view s);
std::string encodeUtf8(std::u32string_view s);

bool isWhiteSpace(char32_t c);
std::u32string_view trimWhiteSpace(std::u32string_view s);

}  // namespace plumo::recognition
