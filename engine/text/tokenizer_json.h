// The tokenizer.json format: text to ids (added tokens, normalizers, pre-tokenizers, BPE or
// WordLevel, the template, truncation and padding) and ids back to text (the decoder settings).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::text {

// Every message begins "tokenizer: ".
class TokenizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TokenizerJson {
 public:
  // A decode load reads only the token table, the added tokens and the decoder, so a file whose
  // encoding parts are beyond this reader still decodes; an encode load checks every part.
  enum class Use { decode, encode };

  // Throws TokenizerError for a file that cannot be read or a layout it does not cover.
  static TokenizerJson fromFile(const std::string& path, Use use);
  static TokenizerJson fromJson(std::string_view json, Use use);

  // Only after an encode load; throws TokenizerError.
  std::vector<uint32_t> encode(std::string_view text, bool addSpecialTokens) const;
  // Ids without a token are left out, as the format's own decoders do.
  std::string decode(std::span<const uint32_t> ids, bool skipSpecialTokens) const;
  // The id of a token of the vocabulary or of the added tokens.
  std::optional<uint32_t> tokenId(std::string_view token) const;

  struct Impl;

 private:
  explicit TokenizerJson(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace plumo::text
