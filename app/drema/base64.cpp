/*
 * Decodes base64 text to bytes by packing six bits per character into an accumulator and taking
 * off a byte whenever eight are ready.
 */
#include "app/drema/base64.h"

namespace plumo::app {

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text, Base64Alphabet alphabet) {
  const char c62 = alphabet == Base64Alphabet::standard ? '+' : '-';
  const char c63 = alphabet == Base64Alphabet::standard ? '/' : '_';
  auto value = [&](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == c62) return 62;
    if (c == c63) return 63;
    return -1;
  };
  // Padding, when present, must complete the last quantum exactly.
  size_t end = text.size();
  size_t pad = 0;
  while (end > 0 && text[end - 1] == '=' && pad < 2) {
    --end;
    ++pad;
  }
  // Text without padding skips this check: "TQ" decodes, "TQ=" fails.
  if (pad > 0 && text.size() % 4 != 0) return std::nullopt;
  // One leftover character holds six bits, too few for a byte.
  if (end % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = value(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // "TQ" gives 19 and 16: acc is 1232 with 12 bits, and 1232 >> 4 = 77, "M"; the last four
      // bits are dropped.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace plumo::app
