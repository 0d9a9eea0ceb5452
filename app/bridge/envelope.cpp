/*
 * Renders bytes as lowercase hex, two digits each, high half first, so 0x0A becomes "0a".
 */
#include "app/bridge/envelope.h"

namespace plumo::app {

std::string hexBytes(const uint8_t* p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace plumo::app
