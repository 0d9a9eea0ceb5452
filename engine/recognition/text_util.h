// Text helpers of the recognisers: UTF-8 to code points and back, Unicode White_Space trimming.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>

namespace plumo::recognition {

// Decodes UTF-8; a malformed byte becomes U+FFFD (the bridge only hands over valid UTF-8).
std::u32string decodeUtf8(std::string_view s);
std::string encodeUtf8(std::u32string_view s);
// Any bytes to valid UTF-8: one U+FFFD per maximal ill-formed subpart.
std::string repairUtf8(std::string_view bytes);

// Byte-level BPE alphabet, character to byte: printable bytes are themselves, the other 68 bytes
// take U+0100 upward in byte order.
const std::unordered_map<char32_t, uint8_t>& byteLevelChars();

bool isWhiteSpace(char32_t c);
std::u32string_view trimWhiteSpace(std::u32string_view s);

}  // namespace plumo::recognition
