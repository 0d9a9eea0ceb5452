// UTF-8 checking and lenient decoding for texts inside stored records.
#include "engine/storage/blob_io.h"

namespace plumo::storage {
namespace {

// Length of the valid sequence at i, or 0 with `bad` set to the length of the maximal invalid
// prefix (at least 1), and `incomplete` when the input ended inside a sequence.
size_t sequenceAt(std::string_view s, size_t i, size_t& bad, bool& incomplete) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  incomplete = false;
  if (c < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      incomplete = true;
      return 0;
    }
    uint8_t d = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string utf8_error(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    bool incomplete = false;
    size_t n = sequenceAt(s, i, bad, incomplete);
    if (n == 0) {
      if (incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    i += n;
  }
  return {};
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    bool incomplete = false;
    size_t n = sequenceAt(s, i, bad, incomplete);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace plumo::storage
