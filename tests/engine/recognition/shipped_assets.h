// The text reader's shipped files under assets/models/, as the tests read them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/bridge/wire.h"

namespace plumo::test::shipped {

// Paths hang off PLUMO_SOURCE_DIR, and the two readers load a whole file into memory. readBytes
// goes through readText, so both share its open check.
inline const std::string kModels = std::string(PLUMO_SOURCE_DIR) + "/assets/models/";
inline const std::string kModel = kModels + "tessary-text-ctc-v0.1.0.onnx";
inline const std::string kCharset = kModels + "tessary-text-ctc-v0.1.0.charset.txt";
inline const std::string kLm = kModels + "tessary-charlm-order6-v0.1.0.json";

// Binary mode keeps the bytes as stored. EXPECT_TRUE records a failed open but does not stop the
// caller, which then gets an empty string.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline wire::Bytes readBytes(const std::string& path) {
  std::string s = readText(path);
  return wire::Bytes(s.begin(), s.end());
}

}  // namespace plumo::test::shipped
