/*
 * Converts bytes to Base64 text and back, moving three bytes at a time through one integer as four
 * 6-bit values. The encoder indexes a table and the decoder reverses it with range tests, so both
 * must agree on the order of the alphabet. The decoder accepts just the texts the encoder can
 * produce, which gives each byte sequence exactly one valid text.
 */
#include "app/platform/base64.h"

namespace plumo::app {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encodeBase64(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A missing byte counts as zero, so the spare bits come out zero as the decoder demands: the
    // single byte 0xFF gives "/w==".
    uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<uint8_t> decodeBase64Strict(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw Base64Error("invalid Base64: length " + std::to_string(text.size()) + " is not a multiple of 4");
  }
  size_t pad = 0;
  // At most two trailing '=' count as padding. An earlier one reaches valueOf, gets -1 and is
  // refused, so "A===" fails at character 1.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  size_t end = text.size() - pad;
  for (size_t i = 0; i < end; ++i) {
    int v = valueOf(text[i]);
    if (v < 0) throw Base64Error("invalid Base64: character " + std::to_string(i) + " is not in the alphabet");
    acc = acc << 6 | uint32_t(v);
    if (i % 4 == 3) {
      out.push_back(uint8_t(acc >> 16));
      out.push_back(uint8_t(acc >> 8));
      out.push_back(uint8_t(acc));
      acc = 0;
    }
  }
  // The last quantum: bits the padding leaves over must be zero, or two texts would give one value.
  if (pad == 1) {
    if (acc & 0x3) throw Base64Error("invalid Base64: padding does not end on a byte");
    out.push_back(uint8_t(acc >> 10));
    out.push_back(uint8_t(acc >> 2));
  } else if (pad == 2) {
    // Two characters carry 12 bits, one byte and four spare: "/w==" leaves acc at 0xFF0 and yields
    // 0xFF, while "/x==" leaves 0xFF1 and is refused.
    if (acc & 0xF) throw Base64Error("invalid Base64: padding does not end on a byte");
    out.push_back(uint8_t(acc >> 4));
  }
  return out;
}

}  // namespace plumo::app
