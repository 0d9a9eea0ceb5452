// The subset of the tokenizer.json format that the mathematics reader needs: turning ids back into
// text (the token table, the added tokens and the decoder settings), special tokens kept. Encoding
// text into ids is not covered.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plumo::recognition {

class TokenizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TokenizerJson {
 public:
  // Throws TokenizerError for a file that cannot be read or a layout it does not cover.
  static TokenizerJson fromFile(const std::string& path);
  static TokenizerJson fromJson(std::string_view json);

  // Ids without a token are left out, as the format's own decoders do.
  std::string decode(std::span<const uint32_t> ids) const;

  struct Step {
    enum Kind { byteLevel, metaspace, replace, byteFallback, fuse, strip } kind;
    std::string a, b;  // replace: pattern and content; metaspace: a is the replacement
    bool flag = true;  // metaspace: drop the first token's leading blank
    size_t start = 0, stop = 0;  // strip: how many of `a` to drop at each end
  };

 private:
  static TokenizerJson parseDocument(std::string_view json);
  std::unordered_map<uint32_t, std::string> tokens_;
  std::vector<Step> decoder_;  // empty: tokens joined by blanks
  bool hasDecoder_ = false;
};

}  // namespace plumo::recognition
