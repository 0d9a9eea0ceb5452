/*
 * Converts text between UTF-8 bytes and code points, and supplies the byte alphabet and blank
 * trimming that token decoding builds on. Two readers of bytes exist side by side: one yields code
 * points and steps over a bad sequence byte by byte, the other yields bytes again and replaces a
 * bad sequence as a unit. The functions keep no state between calls apart from one lookup table,
 * built on first use and only read afterwards.
 */
#include "engine/recognition/text_util.h"

namespace plumo::recognition {

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || s.size() - i < len) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Advances one byte, not len, so the bytes after a bad lead are looked at again: E2 82 41
      // gives U+FFFD, U+FFFD, "A".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them first lets the
    // branches below assume an encodable value.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string repairUtf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t len = 0;
    // The narrowed second byte keeps out overlong forms (E0 80), surrogates (ED A0) and values
    // above U+10FFFF (F4 90).
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < bytes.size(); ++k) {
      auto cc = static_cast<unsigned char>(bytes[i + k]);
      if (k == 1 ? (cc < lo || cc > hi) : (cc & 0xC0) != 0x80) break;
    }
    if (k == len) out.append(bytes.substr(i, len));
    else out += kReplacement;
    // k counts the bytes accepted so far, at least the lead: F0 9F 98 41 stops at k = 3, giving
    // one U+FFFD and then "A".
    i += k;
  }
  return out;
}

const std::unordered_map<char32_t, uint8_t>& byteLevelChars() {
  static const auto table = [] {
    std::unordered_map<char32_t, uint8_t> t;
    t.reserve(256);
    auto self = [](unsigned b) { return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE; };
    for (unsigned b = 0; b < 256; ++b)
      if (self(b)) t.emplace(static_cast<char32_t>(b), static_cast<uint8_t>(b));
    // Byte order fixes the assignment: 0x00 becomes U+0100, the space 0x20 U+0120 and 0xAD, the
    // last, U+0143.
    char32_t next = 0x100;
    for (unsigned b = 0; b < 256; ++b)
      if (!self(b)) t.emplace(next++, static_cast<uint8_t>(b));
    return t;
  }();
  return table;
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result points into the caller's text, which must outlive it; text of blanks alone gives an
// empty view.
std::u32string_view trimWhiteSpace(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isWhiteSpace(s[b])) ++b;
  while (e > b && isWhiteSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace plumo::recognition
