// Unsigned test tokens with a chosen payload (the engine never checks signatures).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace plumo::test {

// Takes three bytes at a time into a 24-bit value and emits four characters of six bits each. A
// remainder of one byte gives two characters, of two bytes three, with no "=" padding: "{}"
// becomes "e30". Empty input gives an empty string.
inline std::string base64url(const std::string& in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (in.size() - i == 1) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63]};
  } else if (in.size() - i == 2) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63]};
  }
  return out;
}

inline std::string jwtWithPayload(const std::string& payloadJson) {
  return "eyJhbGciOiJub25lIn0." + base64url(payloadJson) + ".c2ln";
}

// Building the payload through the JSON library escapes quotes in `sub`, so any UTF-8 subject
// still gives valid JSON.
inline std::string liveJwt(const std::string& sub = "u1") {
  return jwtWithPayload(nlohmann::json{{"sub", sub}, {"exp", 4102444800}}.dump());
}

}  // namespace plumo::test
