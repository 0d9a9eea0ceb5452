// The tokenizer.json reader's parts, shared by its reading (tokenizer_read.cpp) and its encoding and
// decoding (tokenizer_json.cpp); not for use outside engine/text.
#pragma once

#include "engine/text/tokenizer_json.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
// After ICU: Oniguruma defines UChar as a macro for its own byte type.
#include <oniguruma.h>
#undef UChar

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

namespace plumo::text {

namespace tokenizer_parts {

using Json = nlohmann::json;

[[noreturn]] inline void bad(const std::string& what) { throw TokenizerError("tokenizer: " + what); }

[[noreturn]] inline void unsupported(const char* part, const std::string& type) {
  bad(std::string(part) + " " + (type.empty() ? std::string("without a type") : type) + " is not supported");
}

inline std::string stringOr(const Json& j, const char* key, std::string fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

inline bool boolOr(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

inline std::optional<uint32_t> idOf(const Json& j) {
  if (j.is_number_unsigned() && j.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(j.get<uint64_t>());
  return std::nullopt;
}

// ---- UTF-8 -------------------------------------------------------------------------------------

// Code point starting at `i` (U+FFFD for an ill-formed sequence) and the index after it.
inline char32_t nextChar(std::string_view s, size_t& i) {
  UChar32 c = 0;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

inline void appendChar(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
  if (error) return appendChar(out, U'\uFFFD');
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Any bytes to valid UTF-8: ICU replaces each maximal ill-formed subpart with one U+FFFD.
inline std::string validUtf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) appendChar(out, nextChar(bytes, i));
  return out;
}

// Byte-level alphabet: the printable Latin-1 bytes stand for themselves, the other 68 take
// U+0100 upward in byte order.
inline const std::array<char32_t, 256>& byteChars() {
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
      t[static_cast<size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
    }
    return t;
  }();
  return table;
}

inline const std::unordered_map<char32_t, uint8_t>& charBytes() {
  static const std::unordered_map<char32_t, uint8_t> map = [] {
    std::unordered_map<char32_t, uint8_t> m;
    for (size_t b = 0; b < 256; ++b) m[byteChars()[b]] = static_cast<uint8_t>(b);
    return m;
  }();
  return map;
}

inline std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

inline bool whiteAt(std::string_view s, size_t i, size_t& next) {
  next = i;
  return u_isUWhiteSpace(static_cast<UChar32>(nextChar(s, next)));
}

// ---- Regular expressions -----------------------------------------------------------------------

class Regex {
 public:
  explicit Regex(const std::string& pattern) : pattern_(pattern) {
    static std::once_flag once;
    std::call_once(once, [] {
      OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
      onig_initialize(encodings, 1);
    });
    OnigErrorInfo info;
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    int rc = onig_new(&re_, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
    if (rc != ONIG_NORMAL) {
      OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(text, rc, &info);
      re_ = nullptr;
      bad("pattern " + pattern + ": " + reinterpret_cast<const char*>(text));
    }
  }
  ~Regex() {
    if (re_) onig_free(re_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Non-overlapping matches, left to right; an empty match moves on by one character. The file is
  // outside input, so every search runs under a backtracking limit and a pattern that exceeds it
  // fails instead of holding its caller for ever.
  std::vector<std::pair<size_t, size_t>> findAll(std::string_view s) const {
    std::vector<std::pair<size_t, size_t>> out;
    std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(onig_region_new(),
                                                              [](OnigRegion* r) { onig_region_free(r, 1); });
    std::unique_ptr<OnigMatchParam, void (*)(OnigMatchParam*)> param(onig_new_match_param(), onig_free_match_param);
    if (!region || !param) throw std::bad_alloc();
    onig_initialize_match_param(param.get());
    onig_set_retry_limit_in_match_of_match_param(param.get(), kRetryLimitInMatch);
    onig_set_retry_limit_in_search_of_match_param(param.get(), kRetryLimitInSearch);
    const auto* begin = reinterpret_cast<const OnigUChar*>(s.data());
    const auto* end = begin + s.size();
    size_t at = 0;
    while (at <= s.size()) {
      int r = onig_search_with_param(re_, begin, end, begin + at, end, region.get(), ONIG_OPTION_NONE, param.get());
      if (r == ONIG_MISMATCH) break;
      if (r < 0) {
        OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(text, r);
        bad("pattern " + pattern_ + ": " + reinterpret_cast<const char*>(text));
      }
      const OnigRegion* found = region.get();
      auto from = static_cast<size_t>(found->beg[0]), to = static_cast<size_t>(found->end[0]);
      if (to > from) {
        out.emplace_back(from, to);
        at = to;
      } else {
        if (from >= s.size()) break;
        size_t step = from;
        nextChar(s, step);
        at = step;
      }
    }
    return out;
  }

 private:
  // Far above what a tokenizer's split patterns need on a long text, far below a stuck slot.
  static constexpr unsigned long kRetryLimitInMatch = 1'000'000;
  static constexpr unsigned long kRetryLimitInSearch = 10'000'000;
  OnigRegex re_ = nullptr;
  std::string pattern_;
};

// A pattern object {"String": s} or {"Regex": r}: the literal or the compiled expression.
struct Pattern {
  std::string literal;
  std::shared_ptr<Regex> regex;

  std::vector<std::pair<size_t, size_t>> findAll(std::string_view s) const {
    if (regex) return regex->findAll(s);
    std::vector<std::pair<size_t, size_t>> out;
    if (literal.empty()) return out;
    for (size_t at = s.find(literal); at != std::string_view::npos; at = s.find(literal, at + literal.size()))
      out.emplace_back(at, at + literal.size());
    return out;
  }
};

inline Pattern pattern(const Json& j, const char* part) {
  if (!j.is_object()) bad(std::string(part) + " without a pattern");
  if (auto s = j.find("String"); s != j.end() && s->is_string()) return Pattern{s->get<std::string>(), nullptr};
  if (auto r = j.find("Regex"); r != j.end() && r->is_string())
    return Pattern{{}, std::make_shared<Regex>(r->get<std::string>())};
  bad(std::string(part) + " pattern is neither String nor Regex");
}

inline void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// ---- Parts ---------------------------------------------------------------------------------------

struct Normalizer {
  enum Kind { replace, prepend, nfc, nfkc, nfd, nfkd, lowercase, strip } kind = replace;
  Pattern pattern;
  std::string content;
  bool left = false, right = false;
};

enum class Behavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

struct PreTokenizer {
  enum Kind { split, byteLevel, metaspace, whitespace, punctuation, digits } kind = split;
  Pattern pattern;
  Behavior behavior = Behavior::isolated;
  bool invert = false;
  bool addPrefixSpace = false;  // byteLevel
  bool useRegex = true;         // byteLevel
  std::string replacement;      // metaspace
  enum Prepend { always, first, never } prepend = always;
  bool splitOnReplacement = true;
};

struct DecodeStep {
  enum Kind { byteLevel, metaspace, replace, byteFallback, fuse, strip, wordPiece } kind;
  std::string a, b;  // replace: pattern and content; metaspace: a is the replacement
  bool flag = true;  // metaspace: drop the first token's leading blank; wordPiece: clean up
  size_t start = 0, stop = 0;  // strip: how many of `a` to drop at each end
};

struct AddedToken {
  std::string content;
  uint32_t id;
  bool special = false, lstrip = false, rstrip = false, singleWord = false;
  // A normalized token is looked for in the normalized text, as its own normalized form (`match`).
  bool normalized = false;
  std::string match;
};

// Piece of a template: the sequence itself, or the ids of a special token.
struct TemplatePiece {
  bool sequence = false;
  std::vector<uint32_t> ids;
};

// The part of `s` that a match list cuts out, split by `b`; empty pieces are dropped.
inline std::vector<std::string> splitBy(std::string_view s, const std::vector<std::pair<size_t, size_t>>& matches,
                                 Behavior b, bool invert) {
  struct Span {
    size_t from, to;
    bool match;
  };
  std::vector<Span> spans;
  size_t at = 0;
  for (auto [from, to] : matches) {
    if (from > at) spans.push_back({at, from, invert});
    spans.push_back({from, to, !invert});
    at = to;
  }
  if (at < s.size()) spans.push_back({at, s.size(), invert});

  std::vector<std::string> out;
  bool lastWasMatch = false, carry = false;  // carry: a match waits to join the next piece
  for (const Span& sp : spans) {
    std::string_view piece = s.substr(sp.from, sp.to - sp.from);
    switch (b) {
      case Behavior::removed:
        if (!sp.match) out.emplace_back(piece);
        break;
      case Behavior::isolated:
        out.emplace_back(piece);
        break;
      case Behavior::mergedWithPrevious:
        if (sp.match && !out.empty() && !lastWasMatch) out.back() += piece;
        else out.emplace_back(piece);
        break;
      case Behavior::mergedWithNext:
        if (carry) out.back() += piece;
        else out.emplace_back(piece);
        carry = sp.match;
        break;
      case Behavior::contiguous:
        if (sp.match && lastWasMatch && !out.empty()) out.back() += piece;
        else out.emplace_back(piece);
        break;
    }
    lastWasMatch = sp.match;
  }
  std::erase_if(out, [](const std::string& p) { return p.empty(); });
  return out;
}

inline uint64_t pairKey(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

}  // namespace tokenizer_parts

struct TokenizerJson::Impl {
  std::unordered_map<uint32_t, std::string> tokens;  // id to text, vocabulary and added tokens
  std::unordered_map<std::string, uint32_t> ids;
  std::unordered_set<uint32_t> special;
  std::vector<tokenizer_parts::DecodeStep> decoder;  // empty with hasDecoder false: tokens joined by blanks
  bool hasDecoder = false;

  bool encodes = false;
  std::vector<tokenizer_parts::AddedToken> added;  // longest first
  std::vector<tokenizer_parts::Normalizer> normalizers;
  std::vector<tokenizer_parts::PreTokenizer> preTokenizers;
  enum { bpe, wordLevel, wordPiece, unigram } model = bpe;
  std::unordered_map<std::string, uint32_t> vocab;
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> merges;  // pair to rank and merged id
  bool byteFallback = false, fuseUnk = false, ignoreMerges = false;
  std::optional<uint32_t> unk;
  std::string subwordPrefix, wordSuffix;
  size_t maxWordChars = 100;  // wordPiece: longer words are unknown
  // unigram: piece to id and score, the longest piece in bytes, the score of an unknown character
  std::unordered_map<std::string, std::pair<uint32_t, double>> pieces;
  size_t longestPiece = 0;
  double unkScore = 0;
  std::vector<tokenizer_parts::TemplatePiece> single;  // empty: no template
  std::optional<size_t> truncateTo;
  bool truncateLeft = false;
  struct Padding {
    std::optional<size_t> fixed;
    size_t multiple = 0;
    uint32_t id = 0;
    bool left = false;
  };
  std::optional<Padding> padding;

  std::string normalize(std::string s) const;
  std::vector<std::string> preTokenize(std::string s, bool firstSection) const;
  void model_(std::string_view piece, std::vector<uint32_t>& out) const;
  void bpeWord(std::string_view word, std::vector<uint32_t>& out) const;
  void wordPieceWord(std::string_view word, std::vector<uint32_t>& out) const;
  void unigramWord(std::string_view word, std::vector<uint32_t>& out) const;
  bool byteIds(std::string_view bytes, std::vector<uint32_t>& out) const;
};

namespace tokenizer_parts {

using Impl = TokenizerJson::Impl;

// Reads a whole tokenizer.json; throws TokenizerError.
std::shared_ptr<Impl> parse(std::string_view json, TokenizerJson::Use use);

}  // namespace tokenizer_parts
}  // namespace plumo::text
