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
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace plumo::text {

namespace {

using Json = nlohmann::json;

[[noreturn]] void bad(const std::string& what) { throw TokenizerError("tokenizer: " + what); }

[[noreturn]] void unsupported(const char* part, const std::string& type) {
  bad(std::string(part) + " " + (type.empty() ? std::string("without a type") : type) + " is not supported");
}

std::string stringOr(const Json& j, const char* key, std::string fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool boolOr(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<uint32_t> idOf(const Json& j) {
  if (j.is_number_unsigned() && j.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(j.get<uint64_t>());
  return std::nullopt;
}

// ---- UTF-8 -------------------------------------------------------------------------------------

// Code point starting at `i` (U+FFFD for an ill-formed sequence) and the index after it.
char32_t nextChar(std::string_view s, size_t& i) {
  UChar32 c = 0;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void appendChar(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
  if (error) return appendChar(out, U'\uFFFD');
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Any bytes to valid UTF-8: ICU replaces each maximal ill-formed subpart with one U+FFFD.
std::string validUtf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) appendChar(out, nextChar(bytes, i));
  return out;
}

// Byte-level alphabet: the printable Latin-1 bytes stand for themselves, the other 68 take
// U+0100 upward in byte order.
const std::array<char32_t, 256>& byteChars() {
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

const std::unordered_map<char32_t, uint8_t>& charBytes() {
  static const std::unordered_map<char32_t, uint8_t> map = [] {
    std::unordered_map<char32_t, uint8_t> m;
    for (size_t b = 0; b < 256; ++b) m[byteChars()[b]] = static_cast<uint8_t>(b);
    return m;
  }();
  return map;
}

std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool whiteAt(std::string_view s, size_t i, size_t& next) {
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

Pattern pattern(const Json& j, const char* part) {
  if (!j.is_object()) bad(std::string(part) + " without a pattern");
  if (auto s = j.find("String"); s != j.end() && s->is_string()) return Pattern{s->get<std::string>(), nullptr};
  if (auto r = j.find("Regex"); r != j.end() && r->is_string())
    return Pattern{{}, std::make_shared<Regex>(r->get<std::string>())};
  bad(std::string(part) + " pattern is neither String nor Regex");
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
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

uint64_t pairKey(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

}  // namespace

struct TokenizerJson::Impl {
  std::unordered_map<uint32_t, std::string> tokens;  // id to text, vocabulary and added tokens
  std::unordered_map<std::string, uint32_t> ids;
  std::unordered_set<uint32_t> special;
  std::vector<DecodeStep> decoder;  // empty with hasDecoder false: tokens joined by blanks
  bool hasDecoder = false;

  bool encodes = false;
  std::vector<AddedToken> added;  // longest first
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> preTokenizers;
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
  std::vector<TemplatePiece> single;  // empty: no template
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

namespace {

using Impl = TokenizerJson::Impl;

// ---- Reading -------------------------------------------------------------------------------------

DecodeStep decodeStep(const Json& d) {
  const std::string type = stringOr(d, "type", "");
  if (type == "ByteLevel") return DecodeStep{DecodeStep::byteLevel, {}, {}};
  if (type == "Metaspace") {
    DecodeStep s{DecodeStep::metaspace, stringOr(d, "replacement", "\u2581"), {}};
    auto prefix = d.find("add_prefix_space");
    if (prefix != d.end() && prefix->is_boolean()) s.flag = prefix->get<bool>();
    if (stringOr(d, "prepend_scheme", "always") == "never") s.flag = false;
    return s;
  }
  if (type == "Replace") {
    auto p = d.find("pattern");
    if (p == d.end() || !p->is_object() || !p->contains("String")) bad("only plain-text Replace patterns are supported");
    return DecodeStep{DecodeStep::replace, stringOr(*p, "String", ""), stringOr(d, "content", "")};
  }
  if (type == "ByteFallback") return DecodeStep{DecodeStep::byteFallback, {}, {}};
  if (type == "Fuse") return DecodeStep{DecodeStep::fuse, {}, {}};
  if (type == "WordPiece") {
    DecodeStep s{DecodeStep::wordPiece, stringOr(d, "prefix", "##"), {}};
    s.flag = boolOr(d, "cleanup", true);
    return s;
  }
  if (type == "Strip") {
    DecodeStep s{DecodeStep::strip, stringOr(d, "content", " "), {}};
    s.start = d.value("start", size_t{0});
    s.stop = d.value("stop", size_t{0});
    return s;
  }
  unsupported("decoder", type);
}

// A part that may be a Sequence of parts under `listKey`; null means none.
template <class F>
void eachPart(const Json& j, const char* listKey, const char* part, F&& f) {
  if (j.is_null()) return;
  if (!j.is_object()) bad(std::string(part) + " is not an object");
  if (stringOr(j, "type", "") == "Sequence") {
    auto list = j.find(listKey);
    if (list == j.end() || !list->is_array()) bad(std::string("Sequence ") + part + " without " + listKey);
    for (const Json& p : *list) eachPart(p, listKey, part, f);
    return;
  }
  f(j);
}

void readNormalizer(const Json& j, std::vector<Normalizer>& out) {
  const std::string type = stringOr(j, "type", "");
  Normalizer n;
  if (type == "Replace") {
    n.pattern = pattern(j.value("pattern", Json()), "Replace");
    n.content = stringOr(j, "content", "");
  } else if (type == "Prepend") {
    n.kind = Normalizer::prepend;
    n.content = stringOr(j, "prepend", "");
  } else if (type == "NFC") {
    n.kind = Normalizer::nfc;
  } else if (type == "NFKC") {
    n.kind = Normalizer::nfkc;
  } else if (type == "NFD") {
    n.kind = Normalizer::nfd;
  } else if (type == "NFKD") {
    n.kind = Normalizer::nfkd;
  } else if (type == "Lowercase") {
    n.kind = Normalizer::lowercase;
  } else if (type == "Strip") {
    n.kind = Normalizer::strip;
    n.left = boolOr(j, "strip_left", true);
    n.right = boolOr(j, "strip_right", true);
  } else {
    unsupported("normalizer", type);
  }
  out.push_back(std::move(n));
}

Behavior behavior(const Json& p) {
  const std::string b = stringOr(p, "behavior", "Isolated");
  if (b == "Removed") return Behavior::removed;
  if (b == "Isolated") return Behavior::isolated;
  if (b == "MergedWithPrevious") return Behavior::mergedWithPrevious;
  if (b == "MergedWithNext") return Behavior::mergedWithNext;
  if (b == "Contiguous") return Behavior::contiguous;
  bad("Split behavior " + b + " is not supported");
}

// GPT-2's split of text into words, numbers, punctuation and blanks.
constexpr const char* kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

void readPreTokenizer(const Json& p, std::vector<PreTokenizer>& out) {
  const std::string type = stringOr(p, "type", "");
  PreTokenizer t;
  if (type == "Split") {
    t.pattern = pattern(p.value("pattern", Json()), "Split");
    t.behavior = behavior(p);
    t.invert = boolOr(p, "invert", false);
  } else if (type == "ByteLevel") {
    t.kind = PreTokenizer::byteLevel;
    t.addPrefixSpace = boolOr(p, "add_prefix_space", true);
    t.useRegex = boolOr(p, "use_regex", true);
    if (t.useRegex) t.pattern.regex = std::make_shared<Regex>(kByteLevelPattern);
  } else if (type == "Metaspace") {
    t.kind = PreTokenizer::metaspace;
    t.replacement = stringOr(p, "replacement", "\u2581");
    std::string scheme = stringOr(p, "prepend_scheme", boolOr(p, "add_prefix_space", true) ? "always" : "never");
    if (scheme == "always") t.prepend = PreTokenizer::always;
    else if (scheme == "first") t.prepend = PreTokenizer::first;
    else if (scheme == "never") t.prepend = PreTokenizer::never;
    else bad("Metaspace prepend_scheme " + scheme + " is not supported");
    t.splitOnReplacement = boolOr(p, "split", true);
    t.pattern.literal = t.replacement;
    t.behavior = Behavior::mergedWithNext;
  } else if (type == "Whitespace") {
    t.kind = PreTokenizer::whitespace;
    t.pattern.regex = std::make_shared<Regex>(R"(\w+|[^\w\s]+)");
    t.behavior = Behavior::removed;
    t.invert = true;
  } else if (type == "WhitespaceSplit") {
    t.kind = PreTokenizer::whitespace;
    t.pattern.regex = std::make_shared<Regex>(R"(\s+)");
    t.behavior = Behavior::removed;
  } else if (type == "Punctuation") {
    t.kind = PreTokenizer::punctuation;
    // Unicode punctuation and every ASCII punctuation sign (some of which Unicode files as symbols).
    t.pattern.regex = std::make_shared<Regex>(R"([\p{P}!-/:-@\[-`{-~])");
    t.behavior = behavior(p);
  } else if (type == "Digits") {
    t.kind = PreTokenizer::digits;
    t.pattern.regex = std::make_shared<Regex>(boolOr(p, "individual_digits", false) ? R"(\p{N})" : R"(\p{N}+)");
  } else {
    unsupported("pre-tokenizer", type);
  }
  out.push_back(std::move(t));
}

// The part of `s` that a match list cuts out, split by `b`; empty pieces are dropped.
std::vector<std::string> splitBy(std::string_view s, const std::vector<std::pair<size_t, size_t>>& matches,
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

void readUnigram(const Json& m, Impl& t) {
  auto vocab = m.find("vocab");
  if (vocab == m.end() || !vocab->is_array()) bad("model Unigram without a vocab list");
  double lowest = 0;
  for (size_t i = 0; i < vocab->size(); ++i) {
    const Json& e = (*vocab)[i];
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number() || i > UINT32_MAX)
      bad("Unigram vocab entry " + e.dump() + " is not [piece, score]");
    const std::string& piece = e[0].get_ref<const std::string&>();
    double score = e[1].get<double>();
    t.vocab.try_emplace(piece, static_cast<uint32_t>(i));
    t.pieces.try_emplace(piece, static_cast<uint32_t>(i), score);
    t.longestPiece = std::max(t.longestPiece, piece.size());
    lowest = i == 0 ? score : std::min(lowest, score);
  }
  t.unkScore = lowest - 10;  // an unknown character costs more than any known piece
  if (auto unk = m.find("unk_id"); unk != m.end() && !unk->is_null()) {
    auto id = idOf(*unk);
    if (!id || *id >= vocab->size()) bad("Unigram unk_id " + unk->dump() + " is not in the vocab");
    t.unk = *id;
  }
  t.byteFallback = boolOr(m, "byte_fallback", false);
  t.model = Impl::unigram;
}

void readModel(const Json& m, Impl& t) {
  const std::string type = stringOr(m, "type", "");
  if (type == "Unigram") return readUnigram(m, t);
  if (type != "BPE" && type != "WordLevel" && type != "WordPiece") unsupported("model", type);
  auto vocab = m.find("vocab");
  if (vocab == m.end() || !vocab->is_object()) bad("model " + type + " without a vocab object");
  for (auto it = vocab->begin(); it != vocab->end(); ++it) {
    auto id = idOf(*it);
    if (!id) bad("vocab entry " + it.key() + " has no id");
    t.vocab[it.key()] = *id;
  }
  if (auto unk = m.find("unk_token"); unk != m.end() && unk->is_string()) {
    auto id = t.vocab.find(unk->get<std::string>());
    if (id == t.vocab.end()) bad("unk_token " + unk->get<std::string>() + " is not in the vocab");
    t.unk = id->second;
  }
  if (type == "WordLevel") {
    t.model = Impl::wordLevel;
    return;
  }
  if (type == "WordPiece") {
    t.model = Impl::wordPiece;
    t.subwordPrefix = stringOr(m, "continuing_subword_prefix", "##");
    if (auto max = m.find("max_input_chars_per_word"); max != m.end() && max->is_number_unsigned())
      t.maxWordChars = max->get<size_t>();
    if (!t.unk) bad("WordPiece without an unk_token");
    return;
  }
  t.byteFallback = boolOr(m, "byte_fallback", false);
  t.fuseUnk = boolOr(m, "fuse_unk", false);
  t.ignoreMerges = boolOr(m, "ignore_merges", false);
  t.subwordPrefix = stringOr(m, "continuing_subword_prefix", "");
  t.wordSuffix = stringOr(m, "end_of_word_suffix", "");
  auto merges = m.find("merges");
  if (merges == m.end() || merges->is_null()) return;
  if (!merges->is_array()) bad("BPE merges is not a list");
  uint32_t rank = 0;
  for (const Json& entry : *merges) {
    std::string a, b;
    if (entry.is_string()) {  // "a b"
      const std::string& s = entry.get_ref<const std::string&>();
      size_t space = s.find(' ');
      if (space == std::string::npos) bad("merge " + s + " has no blank");
      a = s.substr(0, space), b = s.substr(space + 1);
    } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
      a = entry[0].get<std::string>(), b = entry[1].get<std::string>();
    } else {
      bad("merge " + entry.dump() + " is neither \"a b\" nor [a, b]");
    }
    std::string joined = a + (b.starts_with(t.subwordPrefix) ? b.substr(t.subwordPrefix.size()) : b);
    auto ia = t.vocab.find(a), ib = t.vocab.find(b), ij = t.vocab.find(joined);
    if (ia == t.vocab.end() || ib == t.vocab.end() || ij == t.vocab.end())
      bad("merge " + a + " " + b + " uses a token outside the vocab");
    t.merges.try_emplace(pairKey(ia->second, ib->second), rank++, ij->second);
  }
}

void readPostProcessor(const Json& p, Impl& t, const std::unordered_map<std::string, uint32_t>& known) {
  const std::string type = stringOr(p, "type", "");
  if (type == "ByteLevel") return;  // only moves offsets
  if (type != "TemplateProcessing") unsupported("post-processor", type);
  std::unordered_map<std::string, std::vector<uint32_t>> specials;
  if (auto s = p.find("special_tokens"); s != p.end() && s->is_object()) {
    for (auto it = s->begin(); it != s->end(); ++it) {
      std::vector<uint32_t> ids;
      if (auto list = it->find("ids"); list != it->end() && list->is_array())
        for (const Json& id : *list) {
          if (!idOf(id)) bad("template token " + it.key() + " has a bad id");
          ids.push_back(*idOf(id));
        }
      specials[it.key()] = std::move(ids);
    }
  }
  auto single = p.find("single");
  if (single == p.end() || !single->is_array()) bad("TemplateProcessing without single");
  t.single.clear();
  for (const Json& piece : *single) {
    if (piece.contains("Sequence")) {
      t.single.push_back({true, {}});
    } else if (auto s = piece.find("SpecialToken"); s != piece.end() && s->is_object()) {
      std::string name = stringOr(*s, "id", "");
      auto found = specials.find(name);
      if (found != specials.end()) {
        t.single.push_back({false, found->second});
      } else if (auto k = known.find(name); k != known.end()) {
        t.single.push_back({false, {k->second}});
      } else {
        bad("template token " + name + " is not defined");
      }
    } else {
      bad("template piece " + piece.dump() + " is not supported");
    }
  }
}

void readTruncation(const Json& j, Impl& t) {
  if (j.is_null()) return;
  auto max = j.find("max_length");
  if (!j.is_object() || max == j.end() || !max->is_number_unsigned()) bad("truncation without max_length");
  t.truncateTo = max->get<size_t>();
  t.truncateLeft = stringOr(j, "direction", "Right") == "Left";
}

void readPadding(const Json& j, Impl& t) {
  if (j.is_null()) return;
  if (!j.is_object()) bad("padding is not an object");
  Impl::Padding p;
  auto strategy = j.find("strategy");
  if (strategy != j.end() && strategy->is_object()) {
    auto fixed = strategy->find("Fixed");
    if (fixed == strategy->end() || !fixed->is_number_unsigned()) bad("padding strategy " + strategy->dump() + " is not supported");
    p.fixed = fixed->get<size_t>();
  } else if (strategy != j.end() && *strategy != "BatchLongest") {
    bad("padding strategy " + strategy->dump() + " is not supported");
  }
  if (auto m = j.find("pad_to_multiple_of"); m != j.end() && m->is_number_unsigned()) p.multiple = m->get<size_t>();
  if (auto id = j.find("pad_id"); id != j.end()) {
    if (!idOf(*id)) bad("padding pad_id is not a token id");
    p.id = *idOf(*id);
  }
  p.left = stringOr(j, "direction", "Right") == "Left";
  t.padding = p;
}

std::shared_ptr<Impl> parse(std::string_view json, TokenizerJson::Use use) {
  Json doc;
  try {
    doc = Json::parse(json);
  } catch (const Json::exception& e) {
    bad(e.what());
  }
  if (!doc.is_object()) bad("not a JSON object");
  auto t = std::make_shared<Impl>();
  auto model = doc.find("model");
  if (model == doc.end() || !model->is_object()) bad("missing model");
  auto vocab = model->find("vocab");
  if (vocab != model->end() && vocab->is_object()) {
    for (auto it = vocab->begin(); it != vocab->end(); ++it)
      if (auto id = idOf(*it)) t->tokens[*id] = it.key();
  } else if (vocab != model->end() && vocab->is_array()) {  // [token, score] pairs, id by position
    for (size_t i = 0; i < vocab->size() && i <= UINT32_MAX; ++i) {
      const Json& entry = (*vocab)[i];
      if (entry.is_array() && !entry.empty() && entry[0].is_string())
        t->tokens[static_cast<uint32_t>(i)] = entry[0].get<std::string>();
    }
  } else {
    bad("missing model.vocab");
  }
  auto added = doc.find("added_tokens");
  if (added != doc.end() && added->is_array()) {
    for (const Json& a : *added) {
      if (!a.is_object()) continue;
      auto id = a.find("id");
      auto content = a.find("content");
      if (id == a.end() || !idOf(*id) || content == a.end() || !content->is_string()) continue;
      bool special = boolOr(a, "special", false);
      AddedToken tok{content->get<std::string>(), *idOf(*id), special, boolOr(a, "lstrip", false),
                     boolOr(a, "rstrip", false), boolOr(a, "single_word", false), boolOr(a, "normalized", !special), {}};
      tok.match = tok.content;
      t->tokens[tok.id] = tok.content;
      if (tok.special) t->special.insert(tok.id);
      if (!tok.content.empty()) t->added.push_back(std::move(tok));
    }
  }
  for (const auto& [id, text] : t->tokens) t->ids.emplace(text, id);
  std::stable_sort(t->added.begin(), t->added.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  auto decoder = doc.find("decoder");
  if (decoder != doc.end() && decoder->is_object()) {
    t->hasDecoder = true;
    eachPart(*decoder, "decoders", "decoder", [&](const Json& d) { t->decoder.push_back(decodeStep(d)); });
  }
  if (use == TokenizerJson::Use::decode) return t;

  t->encodes = true;
  readModel(*model, *t);
  const Json none;
  auto part = [&](const char* key) -> const Json& {
    auto it = doc.find(key);
    return it == doc.end() ? none : *it;
  };
  eachPart(part("normalizer"), "normalizers", "normalizer", [&](const Json& n) { readNormalizer(n, t->normalizers); });
  eachPart(part("pre_tokenizer"), "pretokenizers", "pre-tokenizer",
           [&](const Json& p) { readPreTokenizer(p, t->preTokenizers); });
  eachPart(part("post_processor"), "processors", "post-processor",
           [&](const Json& p) { readPostProcessor(p, *t, t->ids); });
  for (AddedToken& a : t->added)
    if (a.normalized) a.match = t->normalize(a.content);
  std::erase_if(t->added, [](const AddedToken& a) { return a.match.empty(); });
  std::stable_sort(t->added.begin(), t->added.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.match.size() > b.match.size(); });
  readTruncation(part("truncation"), *t);
  readPadding(part("padding"), *t);
  return t;
}

// ---- Decoding ------------------------------------------------------------------------------------

bool byteToken(const std::string& t, uint8_t& byte) {
  if (t.size() != 6 || t.compare(0, 3, "<0x") != 0 || t[5] != '>') return false;
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  int hi = hex(t[3]), lo = hex(t[4]);
  if (hi < 0 || lo < 0) return false;
  byte = static_cast<uint8_t>(hi * 16 + lo);
  return true;
}

std::vector<std::string> apply(const DecodeStep& s, std::vector<std::string> tokens) {
  switch (s.kind) {
    case DecodeStep::byteLevel: {
      std::string bytes;
      for (const std::string& t : tokens) {
        std::string mapped;
        bool all = true;
        for (size_t i = 0; i < t.size() && all;) {
          auto b = charBytes().find(nextChar(t, i));
          if (b == charBytes().end()) all = false;
          else mapped.push_back(static_cast<char>(b->second));
        }
        bytes += all ? mapped : t;
      }
      return {validUtf8(bytes)};
    }
    case DecodeStep::metaspace:
      for (size_t i = 0; i < tokens.size(); ++i) {
        replaceAll(tokens[i], s.a, " ");
        if (i == 0 && s.flag && !tokens[i].empty() && tokens[i][0] == ' ') tokens[i].erase(0, 1);
      }
      return tokens;
    case DecodeStep::replace:
      for (std::string& t : tokens) replaceAll(t, s.a, s.b);
      return tokens;
    case DecodeStep::byteFallback: {
      std::vector<std::string> out;
      std::string pending;
      auto flush = [&] {
        if (pending.empty()) return;
        std::string fixed = validUtf8(pending);
        if (fixed == pending) out.push_back(fixed);
        else for (size_t i = 0; i < pending.size(); ++i) out.push_back("\xEF\xBF\xBD");
        pending.clear();
      };
      for (std::string& t : tokens) {
        uint8_t byte = 0;
        if (byteToken(t, byte)) {
          pending.push_back(static_cast<char>(byte));
        } else {
          flush();
          out.push_back(std::move(t));
        }
      }
      flush();
      return out;
    }
    case DecodeStep::fuse: {
      std::string all;
      for (const std::string& t : tokens) all += t;
      return {all};
    }
    case DecodeStep::wordPiece:
      for (size_t i = 0; i < tokens.size(); ++i) {
        std::string& t = tokens[i];
        if (i > 0 && !s.a.empty() && t.starts_with(s.a)) t.erase(0, s.a.size());
        else if (i > 0) t.insert(0, 1, ' ');
        if (s.flag)
          for (auto [from, to] : {std::pair{" .", "."}, {" ?", "?"}, {" !", "!"}, {" ,", ","}, {" ' ", "'"},
                                  {" n't", "n't"}, {" 'm", "'m"}, {" do not", " don't"}, {" 's", "'s"},
                                  {" 've", "'ve"}, {" 're", "'re"}})
            replaceAll(t, from, to);
      }
      return tokens;
    case DecodeStep::strip:
      for (std::string& t : tokens) {
        for (size_t i = 0; i < s.start && t.starts_with(s.a) && !s.a.empty(); ++i) t.erase(0, s.a.size());
        for (size_t i = 0; i < s.stop && t.ends_with(s.a) && !s.a.empty(); ++i) t.erase(t.size() - s.a.size());
      }
      return tokens;
  }
  return tokens;
}

// ---- Encoding ------------------------------------------------------------------------------------

bool wordChar(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) || c == U'_'; }

// Text between added tokens, or one added token.
struct Section {
  std::string_view text;
  std::optional<uint32_t> id;
  size_t offset = 0;
};

// Splits out the added tokens whose `normalized` equals `normalized`.
std::vector<Section> splitAdded(std::string_view s, const std::vector<AddedToken>& added, bool normalized) {
  std::vector<Section> out;
  size_t plainFrom = 0, i = 0;
  auto flushPlain = [&](size_t to) {
    if (to > plainFrom) out.push_back({s.substr(plainFrom, to - plainFrom), std::nullopt, plainFrom});
  };
  while (i < s.size()) {
    const AddedToken* hit = nullptr;
    for (const AddedToken& a : added) {
      if (a.normalized != normalized || s.compare(i, a.match.size(), a.match) != 0) continue;
      if (a.singleWord) {
        size_t after = i + a.match.size(), k = after;
        bool beforeWord = false;
        if (i > 0) {
          size_t back = i - 1;
          while (back > 0 && (static_cast<uint8_t>(s[back]) & 0xC0) == 0x80) --back;
          size_t p = back;
          beforeWord = wordChar(nextChar(s, p));
        }
        if (beforeWord || (after < s.size() && wordChar(nextChar(s, k)))) continue;
      }
      hit = &a;
      break;
    }
    if (!hit) {
      nextChar(s, i);
      continue;
    }
    size_t plainTo = i;
    if (hit->lstrip)
      while (plainTo > plainFrom) {
        size_t back = plainTo - 1;
        while (back > plainFrom && (static_cast<uint8_t>(s[back]) & 0xC0) == 0x80) --back;
        size_t next;
        if (!whiteAt(s, back, next)) break;
        plainTo = back;
      }
    flushPlain(plainTo);
    out.push_back({s.substr(i, hit->match.size()), hit->id, i});
    i += hit->match.size();
    if (hit->rstrip)
      for (size_t next; i < s.size() && whiteAt(s, i, next);) i = next;
    plainFrom = i;
  }
  flushPlain(s.size());
  return out;
}

}  // namespace

std::string Impl::normalize(std::string s) const {
  for (const Normalizer& n : normalizers) {
    switch (n.kind) {
      case Normalizer::replace: {
        std::string out;
        size_t at = 0;
        for (auto [from, to] : n.pattern.findAll(s)) {
          out.append(s, at, from - at);
          out += n.content;
          at = to;
        }
        out.append(s, at);
        s = std::move(out);
        break;
      }
      case Normalizer::prepend:
        if (!s.empty()) s = n.content + s;
        break;
      case Normalizer::nfc:
      case Normalizer::nfkc:
      case Normalizer::nfd:
      case Normalizer::nfkd: {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* form = n.kind == Normalizer::nfc    ? icu::Normalizer2::getNFCInstance(status)
                                       : n.kind == Normalizer::nfkc ? icu::Normalizer2::getNFKCInstance(status)
                                       : n.kind == Normalizer::nfd  ? icu::Normalizer2::getNFDInstance(status)
                                                                    : icu::Normalizer2::getNFKDInstance(status);
        if (U_FAILURE(status)) bad("normal form unavailable");
        icu::UnicodeString u = form->normalize(icu::UnicodeString::fromUTF8(s), status);
        if (U_FAILURE(status)) bad("text cannot be normalised");
        s = toUtf8(u);
        break;
      }
      case Normalizer::lowercase:
        s = toUtf8(icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()));
        break;
      case Normalizer::strip: {
        size_t from = 0, to = s.size(), next = 0;
        if (n.left)
          while (from < to && whiteAt(s, from, next)) from = next;
        if (n.right)
          while (to > from) {
            size_t back = to - 1;
            while (back > from && (static_cast<uint8_t>(s[back]) & 0xC0) == 0x80) --back;
            if (!whiteAt(s, back, next)) break;
            to = back;
          }
        s = s.substr(from, to - from);
        break;
      }
    }
  }
  return s;
}

std::vector<std::string> Impl::preTokenize(std::string s, bool firstSection) const {
  std::vector<std::string> pieces{std::move(s)};
  for (const PreTokenizer& p : preTokenizers) {
    std::vector<std::string> next;
    for (size_t k = 0; k < pieces.size(); ++k) {
      std::string piece = std::move(pieces[k]);
      std::vector<std::string> parts;
      switch (p.kind) {
        case PreTokenizer::byteLevel: {
          if (p.addPrefixSpace && !piece.starts_with(' ')) piece.insert(0, 1, ' ');
          parts = p.useRegex ? splitBy(piece, p.pattern.findAll(piece), Behavior::isolated, false)
                             : std::vector<std::string>{piece};
          for (std::string& part : parts) {
            std::string mapped;
            for (char c : part) appendChar(mapped, byteChars()[static_cast<uint8_t>(c)]);
            part = std::move(mapped);
          }
          break;
        }
        case PreTokenizer::metaspace: {
          replaceAll(piece, " ", p.replacement);
          bool prepend = p.prepend == PreTokenizer::always || (p.prepend == PreTokenizer::first && firstSection && k == 0);
          if (prepend && !piece.starts_with(p.replacement)) piece.insert(0, p.replacement);
          parts = p.splitOnReplacement ? splitBy(piece, p.pattern.findAll(piece), p.behavior, false)
                                       : std::vector<std::string>{piece};
          break;
        }
        default:
          parts = splitBy(piece, p.pattern.findAll(piece), p.behavior, p.invert);
      }
      for (std::string& part : parts) next.push_back(std::move(part));
    }
    pieces = std::move(next);
  }
  std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
  return pieces;
}

void Impl::model_(std::string_view piece, std::vector<uint32_t>& out) const {
  if (model == wordLevel) {
    auto it = vocab.find(std::string(piece));
    if (it != vocab.end()) out.push_back(it->second);
    else if (unk) out.push_back(*unk);
    else bad("WordLevel has no unk_token for " + std::string(piece));
    return;
  }
  if (model == wordPiece) return wordPieceWord(piece, out);
  if (model == unigram) return unigramWord(piece, out);
  bpeWord(piece, out);
}

bool Impl::byteIds(std::string_view bytes, std::vector<uint32_t>& out) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<uint32_t> ids;
  for (char c : bytes) {
    auto u = static_cast<uint8_t>(c);
    auto it = vocab.find(std::string("<0x") + kHex[u >> 4] + kHex[u & 15] + ">");
    if (it == vocab.end()) return false;
    ids.push_back(it->second);
  }
  out.insert(out.end(), ids.begin(), ids.end());
  return true;
}

// Longest known piece first from the left; a word with any part unknown is one unknown token.
void Impl::wordPieceWord(std::string_view word, std::vector<uint32_t>& out) const {
  size_t chars = 0;
  for (size_t i = 0; i < word.size(); ++chars) nextChar(word, i);
  if (chars > maxWordChars) return out.push_back(*unk);
  std::vector<uint32_t> ids;
  for (size_t start = 0; start < word.size();) {
    std::vector<size_t> ends;  // every character boundary after start
    for (size_t i = start; i < word.size();) {
      nextChar(word, i);
      ends.push_back(i);
    }
    bool found = false;
    for (auto e = ends.rbegin(); e != ends.rend() && !found; ++e) {
      std::string sub(word.substr(start, *e - start));
      if (start > 0) sub = subwordPrefix + sub;
      if (auto it = vocab.find(sub); it != vocab.end()) {
        ids.push_back(it->second);
        start = *e;
        found = true;
      }
    }
    if (!found) return out.push_back(*unk);
  }
  out.insert(out.end(), ids.begin(), ids.end());
}

// The segmentation of highest total score (Viterbi over character boundaries); a character no
// piece covers is unknown, and neighbouring unknown characters are one unknown piece.
void Impl::unigramWord(std::string_view word, std::vector<uint32_t>& out) const {
  struct Best {
    double score = 0;
    size_t from = 0;
    bool reached = false;
    bool unknown = false;
  };
  std::vector<Best> best(word.size() + 1);
  best[0].reached = true;
  for (size_t start = 0; start < word.size();) {
    size_t next = start;
    nextChar(word, next);
    if (!best[start].reached) {
      start = next;
      continue;
    }
    bool single = false;
    for (size_t end = next; end <= word.size() && end - start <= longestPiece;) {
      auto it = pieces.find(std::string(word.substr(start, end - start)));
      if (it != pieces.end()) {
        if (end == next) single = true;
        double score = best[start].score + it->second.second;
        if (!best[end].reached || score > best[end].score) best[end] = {score, start, true, false};
      }
      if (end == word.size()) break;
      nextChar(word, end);
    }
    if (!single) {
      double score = best[start].score + unkScore;
      if (!best[next].reached || score > best[next].score) best[next] = {score, start, true, true};
    }
    start = next;
  }
  std::vector<std::pair<std::string_view, bool>> path;  // piece, unknown
  for (size_t at = word.size(); at > 0; at = best[at].from) path.emplace_back(word.substr(best[at].from, at - best[at].from), best[at].unknown);
  std::reverse(path.begin(), path.end());
  for (size_t i = 0; i < path.size();) {
    if (!path[i].second) {
      out.push_back(pieces.at(std::string(path[i++].first)).first);
      continue;
    }
    size_t from = static_cast<size_t>(path[i].first.data() - word.data()), to = from;
    for (; i < path.size() && path[i].second; ++i) to += path[i].first.size();
    if (byteFallback && byteIds(word.substr(from, to - from), out)) continue;
    if (!unk) bad("Unigram has no unk_id for " + std::string(word.substr(from, to - from)));
    out.push_back(*unk);
  }
}

void Impl::bpeWord(std::string_view word, std::vector<uint32_t>& out) const {
  if (ignoreMerges)
    if (auto whole = vocab.find(std::string(word)); whole != vocab.end()) return out.push_back(whole->second);
  struct Symbol {
    uint32_t id;
    int prev, next;
    bool alive = true;
  };
  std::vector<Symbol> symbols;
  bool lastUnk = false;
  auto add = [&](uint32_t id, bool isUnk) {
    if (isUnk && fuseUnk && lastUnk) return;
    int n = static_cast<int>(symbols.size());
    symbols.push_back({id, n - 1, n + 1});
    lastUnk = isUnk;
  };
  for (size_t i = 0; i < word.size();) {
    size_t from = i;
    nextChar(word, i);
    std::string ch(word.substr(from, i - from));
    if (from > 0 && !subwordPrefix.empty()) ch = subwordPrefix + ch;
    if (i == word.size()) ch += wordSuffix;
    if (auto it = vocab.find(ch); it != vocab.end()) {
      add(it->second, false);
      continue;
    }
    if (std::vector<uint32_t> bytes; byteFallback && byteIds(word.substr(from, i - from), bytes)) {
      for (uint32_t b : bytes) add(b, false);
      continue;
    }
    if (unk) add(*unk, true);
  }
  if (symbols.empty()) return;
  symbols.back().next = -1;

  // Lowest rank first, then leftmost; an entry whose symbols changed since is skipped.
  struct Candidate {
    uint32_t rank;
    int left;
    uint32_t leftId, rightId;
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
  auto consider = [&](int left) {
    if (left < 0) return;
    int right = symbols[static_cast<size_t>(left)].next;
    if (right < 0) return;
    uint32_t a = symbols[static_cast<size_t>(left)].id, b = symbols[static_cast<size_t>(right)].id;
    auto m = merges.find(pairKey(a, b));
    if (m != merges.end()) heap.push({m->second.first, left, a, b});
  };
  for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);
  while (!heap.empty()) {
    Candidate c = heap.top();
    heap.pop();
    Symbol& left = symbols[static_cast<size_t>(c.left)];
    if (!left.alive || left.id != c.leftId || left.next < 0) continue;
    Symbol& right = symbols[static_cast<size_t>(left.next)];
    if (right.id != c.rightId) continue;
    left.id = merges.at(pairKey(c.leftId, c.rightId)).second;
    right.alive = false;
    left.next = right.next;
    if (right.next >= 0) symbols[static_cast<size_t>(right.next)].prev = c.left;
    consider(left.prev);
    consider(c.left);
  }
  for (int i = 0; i >= 0; i = symbols[static_cast<size_t>(i)].next) out.push_back(symbols[static_cast<size_t>(i)].id);
}

TokenizerJson TokenizerJson::fromFile(const std::string& path, Use use) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bad(path + ": cannot be opened");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {  // a directory, for one
    bad(path + ": read failed");
  }
  if (in.bad()) bad(path + ": read failed");
  return fromJson(text, use);
}

TokenizerJson TokenizerJson::fromJson(std::string_view json, Use use) {
  try {
    return TokenizerJson(parse(json, use));
  } catch (const Json::exception& e) {
    bad(e.what());
  }
}

std::vector<uint32_t> TokenizerJson::encode(std::string_view text, bool addSpecialTokens) const {
  const Impl& t = *impl_;
  if (!t.encodes) bad("loaded for decoding only");
  std::vector<uint32_t> ids;
  for (const Section& raw : splitAdded(text, t.added, false)) {
    if (raw.id) {
      ids.push_back(*raw.id);
      continue;
    }
    const std::string normal = t.normalize(std::string(raw.text));
    for (const Section& s : splitAdded(normal, t.added, true)) {
      if (s.id) ids.push_back(*s.id);
      else
        for (const std::string& piece : t.preTokenize(std::string(s.text), raw.offset == 0 && s.offset == 0))
          t.model_(piece, ids);
    }
  }
  size_t specials = 0;
  if (addSpecialTokens)
    for (const TemplatePiece& p : t.single) specials += p.ids.size();
  if (t.truncateTo) {
    size_t keep = *t.truncateTo > specials ? *t.truncateTo - specials : 0;
    if (ids.size() > keep) {
      if (t.truncateLeft) ids.erase(ids.begin(), ids.end() - static_cast<ptrdiff_t>(keep));
      else ids.resize(keep);
    }
  }
  if (addSpecialTokens && !t.single.empty()) {
    std::vector<uint32_t> framed;
    for (const TemplatePiece& p : t.single) {
      if (p.sequence) framed.insert(framed.end(), ids.begin(), ids.end());
      else framed.insert(framed.end(), p.ids.begin(), p.ids.end());
    }
    ids = std::move(framed);
  }
  if (t.padding) {
    size_t target = std::max(ids.size(), t.padding->fixed.value_or(0));
    if (t.padding->multiple > 0 && target % t.padding->multiple != 0)
      target += t.padding->multiple - target % t.padding->multiple;
    if (target > ids.size()) ids.insert(t.padding->left ? ids.begin() : ids.end(), target - ids.size(), t.padding->id);
  }
  return ids;
}

std::string TokenizerJson::decode(std::span<const uint32_t> ids, bool skipSpecialTokens) const {
  const Impl& t = *impl_;
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (uint32_t id : ids) {
    if (skipSpecialTokens && t.special.contains(id)) continue;
    auto it = t.tokens.find(id);
    if (it != t.tokens.end()) tokens.push_back(it->second);
  }
  if (!t.hasDecoder) {
    std::string joined;
    for (size_t i = 0; i < tokens.size(); ++i) joined += (i ? " " : "") + tokens[i];
    return joined;
  }
  for (const DecodeStep& s : t.decoder) tokens = apply(s, std::move(tokens));
  std::string out;
  for (const std::string& s : tokens) out += s;
  return out;
}

std::optional<uint32_t> TokenizerJson::tokenId(std::string_view token) const {
  auto it = impl_->ids.find(std::string(token));
  if (it == impl_->ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace plumo::text
