#include "engine/text/tokenizer_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using plumo::text::TokenizerError;
using plumo::text::TokenizerJson;
using Json = nlohmann::json;
using Ids = std::vector<uint32_t>;

namespace {

constexpr auto kEncode = TokenizerJson::Use::encode;
constexpr auto kDecode = TokenizerJson::Use::decode;

std::string hexByte(int b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("<0x") + kHex[b >> 4] + kHex[b & 15] + ">";
}

// Gemma's layout: Metaspace pieces, a byte-fallback BPE, "<bos>" from the template. Byte tokens
// are ids 100 + byte.
Json metaspaceBpe() {
  Json vocab = {{"<pad>", 0}, {"<eos>", 1}, {"<bos>", 2}, {"<unk>", 3}, {"\u2581", 6}, {"h", 7}, {"e", 8},
                {"l", 9}, {"o", 10}, {"w", 11}, {"r", 12}, {"d", 13}, {"\u2581h", 14}, {"ll", 15}, {"ell", 16},
                {"\u2581hell", 17}, {"\u2581hello", 18}, {"\u2581w", 19}, {"or", 20}, {"\u2581wor", 21},
                {"ld", 22}, {"\u2581world", 23}};
  for (int b = 0; b < 256; ++b) vocab[hexByte(b)] = 100 + b;
  Json added = Json::array();
  for (auto [id, text] : {std::pair{0, "<pad>"}, {1, "<eos>"}, {2, "<bos>"}, {3, "<unk>"}})
    added.push_back({{"id", id}, {"content", text}, {"special", true}});
  return {
      {"added_tokens", added},
      {"normalizer", nullptr},
      {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}}},
      {"model",
       {{"type", "BPE"}, {"byte_fallback", true}, {"unk_token", "<unk>"}, {"vocab", vocab},
        {"merges",
         {"\u2581 h", "l l", "e ll", "\u2581h ell", "\u2581hell o", "\u2581 w", "o r", "\u2581w or", "l d",
          "\u2581wor ld"}}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", {{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}},
        {"special_tokens", {{"<bos>", {{"id", "<bos>"}, {"ids", {2}}, {"tokens", {"<bos>"}}}}}}}},
      {"decoder",
       {{"type", "Sequence"},
        {"decoders",
         {{{"type", "Replace"}, {"pattern", {{"String", "\u2581"}}}, {"content", " "}},
          {{"type", "ByteFallback"}},
          {{"type", "Fuse"}},
          {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}}}}},
  };
}

// GPT-2's layout: the ByteLevel split and alphabet, merges as pairs. "o," merges first, so only
// the split keeps "Hello" whole. Single byte characters are ids 100 + byte.
Json byteLevelBpe() {
  Json vocab = {{"o,", 10}, {"He", 11}, {"ll", 12}, {"Hell", 13}, {"Hello", 14}, {"\u0120w", 15},
                {"or", 16},  {"\u0120wor", 17}, {"ld", 18}, {"\u0120world", 19}};
  std::u32string chars;
  for (int b = 0, next = 0x100; b < 256; ++b) {
    bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
    char32_t c = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(next++);
    std::string s;
    if (c < 0x80) s = std::string(1, static_cast<char>(c));
    else if (c < 0x800) s = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    vocab[s] = 100 + b;
  }
  Json merges = Json::array();
  for (auto [a, b] : {std::pair{"o", ","}, {"H", "e"}, {"l", "l"}, {"He", "ll"}, {"Hell", "o"}, {"\u0120", "w"},
                      {"o", "r"}, {"\u0120w", "or"}, {"l", "d"}, {"\u0120wor", "ld"}})
    merges.push_back({a, b});
  return {{"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
          {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
          {"decoder", {{"type", "ByteLevel"}}}};
}

TokenizerJson load(const Json& j, TokenizerJson::Use use = kEncode) { return TokenizerJson::fromJson(j.dump(), use); }

TEST(TokenizerEncode, HandWorkedFiles) {
  struct Case {
    const char* name;
    Json file;
    std::string text;
    bool special;
    Ids ids;
  } cases[] = {
      {"merges by rank", metaspaceBpe(), "hello world", false, {18, 23}},
      {"bos from the template", metaspaceBpe(), "hello world", true, {2, 18, 23}},
      {"byte fallback", metaspaceBpe(), "\u00e9", false, {6, 100 + 0xC3, 100 + 0xA9}},
      {"added token inside text", metaspaceBpe(), "hello<eos>world", false, {18, 1, 23}},
      {"byte-level split", byteLevelBpe(), "Hello, world!", false, {14, 100 + ',', 19, 100 + '!'}},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.file).encode(c.text, c.special), c.ids) << c.name;
}

TEST(TokenizerEncode, DecodesBackToTheText) {
  TokenizerJson meta = load(metaspaceBpe()), bytes = load(byteLevelBpe());
  for (std::string t : {"hello world", "h\u00e9llo w\u00f6rld", "world, hello \u2603", "a\tb\nc"})
    EXPECT_EQ(meta.decode(meta.encode(t, true), true), t) << t;
  for (std::string t : {"Hello, world!", "na\u00efve caf\u00e9 123", "tabs\tand\nlines", "  two  spaces ", "\U0001F600"})
    EXPECT_EQ(bytes.decode(bytes.encode(t, false), false), t) << t;
}

TEST(TokenizerEncode, SpecialTokensInDecoding) {
  TokenizerJson t = load(metaspaceBpe());
  Ids ids{2, 18, 23, 1};
  EXPECT_EQ(t.decode(ids, true), "hello world");
  // The mathematics reader decodes with the special tokens kept.
  EXPECT_EQ(load(metaspaceBpe(), kDecode).decode(ids, false), "<bos> hello world<eos>");
  EXPECT_EQ(t.tokenId("<eos>"), 1u);
  EXPECT_EQ(t.tokenId("\u2581world"), 23u);
  EXPECT_EQ(t.tokenId("<end_of_turn>"), std::nullopt);
}

// A WordLevel file whose vocabulary is `pieces` (ids 1 upward, "<unk>" 0) around one part.
Json wordLevel(const std::vector<std::string>& pieces, const char* key, Json part) {
  Json vocab = {{"<unk>", 0}};
  for (const std::string& p : pieces)
    if (!vocab.contains(p)) vocab[p] = vocab.size();
  return {{key, part}, {"model", {{"type", "WordLevel"}, {"vocab", vocab}, {"unk_token", "<unk>"}}}};
}

TEST(TokenizerEncode, Normalizers) {
  struct Case {
    Json normalizer;
    std::string text, normalized;
  } cases[] = {
      {{{"type", "Replace"}, {"pattern", {{"String", "a"}}}, {"content", "b"}}, "aca", "bcb"},
      {{{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}}, "x \t\n y", "x y"},
      {{{"type", "Prepend"}, {"prepend", "\u2581"}}, "x", "\u2581x"},
      {{{"type", "NFC"}}, "e\u0301", "\u00e9"},
      {{{"type", "NFKC"}}, "\ufb01", "fi"},
      {{{"type", "Lowercase"}}, "\u00c4B", "\u00e4b"},
      {{{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}, " \u3000x\t ", "x"},
      {Json::parse(R"({"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"type": "Prepend", "prepend": "_"}]})"),
       "AB", "_ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(load(wordLevel({c.normalized}, "normalizer", c.normalizer)).encode(c.text, false), Ids{1})
        << c.normalizer.dump();
}

TEST(TokenizerEncode, PreTokenizers) {
  auto split = [](Json pattern, const char* behavior, bool invert = false) {
    return Json{{"type", "Split"}, {"pattern", pattern}, {"behavior", behavior}, {"invert", invert}};
  };
  const Json blank = {{"String", " "}};
  struct Case {
    Json pre;
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {split(blank, "Removed"), "a b  c", {"a", "b", "c"}},
      {split(blank, "Isolated"), "a b", {"a", " ", "b"}},
      {split(blank, "MergedWithPrevious"), "a b c", {"a ", "b ", "c"}},
      {split(blank, "MergedWithNext"), "a b c", {"a", " b", " c"}},
      {split({{"Regex", "-"}}, "Contiguous"), "a--b", {"a", "--", "b"}},
      {split({{"Regex", "\\d+"}}, "Removed", true), "ab12cd3", {"12", "3"}},
      {{{"type", "Whitespace"}}, "Hi, you!", {"Hi", ",", "you", "!"}},
      {{{"type", "Digits"}, {"individual_digits", true}}, "a12", {"a", "1", "2"}},
      {{{"type", "Digits"}, {"individual_digits", false}}, "a12b", {"a", "12", "b"}},
      {{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}}, "a b", {"\u2581a", "\u2581b"}},
      {{{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", false}}, "a b", {"\u0120a\u0120b"}},
      {Json::parse(R"({"type": "Sequence", "pretokenizers": [{"type": "Whitespace"},
                                                             {"type": "Digits", "individual_digits": true}]})"),
       "ab 12", {"ab", "1", "2"}},
  };
  for (const Case& c : cases) {
    Json file = wordLevel(c.pieces, "pre_tokenizer", c.pre);
    Ids want;
    for (const std::string& p : c.pieces) want.push_back(file["model"]["vocab"][p].get<uint32_t>());
    EXPECT_EQ(load(file).encode(c.text, false), want) << c.pre.dump();
  }
}

TEST(TokenizerEncode, TruncationAndPadding) {
  Json file = wordLevel({"the", "cat", "sat", "on", "mat", "."}, "pre_tokenizer", {{"type", "Whitespace"}});
  file["normalizer"] = {{"type", "Lowercase"}};
  file["truncation"] = {{"max_length", 4}, {"direction", "Right"}, {"strategy", "LongestFirst"}, {"stride", 0}};
  file["padding"] = {{"strategy", {{"Fixed", 6}}}, {"direction", "Right"}, {"pad_id", 0}, {"pad_token", "<unk>"}};
  EXPECT_EQ(load(file).encode("The cat sat on the mat.", false), (Ids{1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(load(file).encode("The cat", false), (Ids{1, 2, 0, 0, 0, 0}));
  file["truncation"]["direction"] = "Left";
  file["padding"]["direction"] = "Left";
  EXPECT_EQ(load(file).encode("The cat sat on the mat.", false), (Ids{0, 0, 4, 1, 5, 6}));
  // The template's tokens count against the length.
  file["post_processor"] = Json::parse(
      R"({"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<unk>"}}, {"Sequence": {"id": "A"}}]})");
  file["truncation"]["direction"] = "Right";
  EXPECT_EQ(load(file).encode("The cat sat on the mat.", true), (Ids{0, 0, 0, 1, 2, 3}));
}

TEST(TokenizerEncode, LoadErrors) {
  Json strange = metaspaceBpe();
  strange["normalizer"] = {{"type", "Mystery"}};
  EXPECT_NO_THROW(load(strange, kDecode));
  try {
    load(strange);
    ADD_FAILURE() << "an unknown normalizer loaded for encoding";
  } catch (const TokenizerError& e) {
    EXPECT_STREQ(e.what(), "tokenizer: normalizer Mystery is not supported");
  }
  Json unigram = metaspaceBpe();
  unigram["model"]["type"] = "Unigram";
  EXPECT_THROW(load(unigram), TokenizerError);
  Json badMerge = metaspaceBpe();
  badMerge["model"]["merges"].push_back("x y");
  EXPECT_THROW(load(badMerge), TokenizerError);
  EXPECT_THROW(load(metaspaceBpe(), kDecode).encode("a", false), TokenizerError);
  try {
    TokenizerJson::fromFile("/nonexistent/tokenizer.json", kEncode);
    ADD_FAILURE();
  } catch (const TokenizerError& e) {
    EXPECT_EQ(std::string(e.what()), "tokenizer: /nonexistent/tokenizer.json: cannot be opened");
  }
  EXPECT_THROW(TokenizerJson::fromJson("{", kEncode), TokenizerError);
}

TEST(TokenizerEncode, LongWordsCostLittle) {
  // Thousands of single-letter symbols merge pairwise; a quadratic merge loop would take seconds.
  Json file = metaspaceBpe();
  std::string word(20000, 'l');
  EXPECT_EQ(load(file).encode(word, false).size(), 10001u);  // "▁" then 10000 "ll"
}

}  // namespace
