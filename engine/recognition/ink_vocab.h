// The vision reader's vocabulary: the token table of a byte-level BPE "vocab.json", each token's
// characters standing for one byte each. Decoder ids are dense slots: 0 pad, 1..n the vocabulary,
// n + 1 start, n + 2 end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plumo::recognition {

class RecognitionVocabulary {
 public:
  // The vocabulary, or the text saying why the document is not one.
  static std::variant<RecognitionVocabulary, std::string> parse(std::string_view json);

  size_t size() const { return tokens_.size(); }
  // Text of the decoder ids; pad, start, end and out-of-range ids add nothing.
  std::string decode(std::span<const int64_t> ids) const;

 private:
  std::vector<std::u32string> tokens_;
};

}  // namespace plumo::recognition
