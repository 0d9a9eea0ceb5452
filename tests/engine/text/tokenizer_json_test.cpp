/*
 * Checks loading, encoding and decoding of tokenizer files against ids and texts worked out by
 * hand. Small builders return a whole file as JSON, one per model layout, and wordLevel wraps a
 * single normalizer or pre-tokenizer so that part is tested alone. A test may alter the returned
 * JSON, then passes it to load, which turns it into text for the parser and gives back a tokenizer
 * to encode or decode with. The builders return fresh values, so tests share no state, but the
 * expected ids depend on the numbering inside each builder.
 */
#include "engine/text/tokenizer_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using plumo::text::TokenizerError;
using plumo::text::TokenizerJson;
using Json = nlohmann::json;
using Ids = std::vector<uint32_t>;

namespace {

// The use is fixed at load time: a decode-only tokenizer accepts a file whose normalizer is
// unsupported, and in return throws when asked to encode. LoadErrors checks both.
constexpr auto kEncode = TokenizerJson::Use::encode;
constexpr auto kDecode = TokenizerJson::Use::decode;

// Spells a byte as a fallback token with two upper-case hex digits, so 0xC3 gives "<0xC3>". b must
// lie in 0 to 255, since b >> 4 indexes the sixteen digits.
std::string hexByte(int b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("<0x") + kHex[b >> 4] + kHex[b & 15] + ">";
}

// Gemma's layout: Metaspace pieces, a byte-fallback BPE, "<bos>" from the template. Byte tokens
// are ids 100 + byte.
Json metaspaceBpe() {
  // Both halves of every merge below, and the joined result, need an entry here; LoadErrors shows
  // that a merge of unlisted pieces is refused.
  Json vocab = {{"<pad>", 0}, {"<eos>", 1}, {"<bos>", 2}, {"<unk>", 3}, {"\u2581", 6}, {"h", 7}, {"e", 8},
                {"l", 9}, {"o", 10}, {"w", 11}, {"r", 12}, {"d", 13}, {"\u2581h", 14}, {"ll", 15}, {"ell", 16},
                {"\u2581hell", 17}, {"\u2581hello", 18}, {"\u2581w", 19}, {"or", 20}, {"\u2581wor", 21},
                {"ld", 22}, {"\u2581world", 23}};
  for (int b = 0; b < 256; ++b) vocab[hexByte(b)] = 100 + b;
  Json added = Json::array();
  // These ids repeat the vocabulary's own, so a token has one id whether it is found as an added
  // token or as a piece.
  for (auto [id, text] : {std::pair{0, "<pad>"}, {1, "<eos>"}, {2, "<bos>"}, {3, "<unk>"}})
    added.push_back({{"id", id}, {"content", text}, {"special", true}});
  // A merge's place in the list is its rank. "▁hello" joins "▁h", "ll", "ell", "▁hell" and then
  // "▁hello", id 18. In the decoder, Fuse must come before Strip: Strip then takes one blank from
  // the front of the whole text, where otherwise it would take one from each piece and run the
  // words together.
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
    // Two UTF-8 bytes are enough: 68 bytes are remapped, so the highest code point is U+0143, well
    // under 0x800.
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

// Dumps the JSON to text first, so each test also goes through the parser that a real file would
// meet.
TokenizerJson load(const Json& j, TokenizerJson::Use use = kEncode) { return TokenizerJson::fromJson(j.dump(), use); }

// One encoding to check; special is passed on to encode and asks for the tokens the
// post-processor's template adds.
struct EncodeCase {
  const char* name;
  Json file;
  std::string text;
  bool special;
  Ids ids;
};

void expectIds(std::span<const EncodeCase> cases) {
  for (const EncodeCase& c : cases) EXPECT_EQ(load(c.file).encode(c.text, c.special), c.ids) << c.name;
}

TEST(TokenizerEncode, HandWorkedFiles) {
  // "é" has no piece, so after the "▁" (6) its UTF-8 bytes C3 and A9 give 295 and 269. Around
  // "<eos>" the text is cut into two sections and each gets its own "▁", which is why "world" is
  // still 23 without a blank before it.
  const EncodeCase cases[] = {
      {"merges by rank", metaspaceBpe(), "hello world", false, {18, 23}},
      {"bos from the template", metaspaceBpe(), "hello world", true, {2, 18, 23}},
      {"byte fallback", metaspaceBpe(), "\u00e9", false, {6, 100 + 0xC3, 100 + 0xA9}},
      {"added token inside text", metaspaceBpe(), "hello<eos>world", false, {18, 1, 23}},
      {"byte-level split", byteLevelBpe(), "Hello, world!", false, {14, 100 + ',', 19, 100 + '!'}},
  };
  expectIds(cases);
}

TEST(TokenizerEncode, DecodesBackToTheText) {
  TokenizerJson meta = load(metaspaceBpe()), bytes = load(byteLevelBpe());
  // Encoding adds "<bos>" and decoding drops it again, so the first flag and the last must agree
  // for the text to come back. Characters outside the vocabulary return by way of their byte
  // tokens.
  for (std::string t : {"hello world", "h\u00e9llo w\u00f6rld", "world, hello \u2603", "a\tb\nc"})
    EXPECT_EQ(meta.decode(meta.encode(t, true), true), t) << t;
  // Nothing is prepended in this layout, so leading and doubled blanks must survive exactly. The
  // emoji is four bytes, which decoding has to put together before they are valid UTF-8.
  for (std::string t : {"Hello, world!", "na\u00efve caf\u00e9 123", "tabs\tand\nlines", "  two  spaces ", "\U0001F600"})
    EXPECT_EQ(bytes.decode(bytes.encode(t, false), false), t) << t;
}

TEST(TokenizerEncode, SpecialTokensInDecoding) {
  TokenizerJson t = load(metaspaceBpe());
  Ids ids{2, 18, 23, 1};
  // Dropping ids 2 and 1 leaves " hello world", and Strip removes the leading blank. When the
  // special tokens are kept, as below, the text starts with "<bos>", so Strip finds no blank and
  // the one before "hello" stays.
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
  // A repeated piece keeps its first id, so the ids stay without gaps. The right side of the
  // assignment is evaluated first, so size() is read before the key goes in: with "<unk>" alone in
  // the map, the first piece gets 1.
  for (const std::string& p : pieces)
    if (!vocab.contains(p)) vocab[p] = vocab.size();
  return {{key, part}, {"model", {{"type", "WordLevel"}, {"vocab", vocab}, {"unk_token", "<unk>"}}}};
}

TEST(TokenizerEncode, Normalizers) {
  // The Replace pattern must take a whole run of blanks as one match, Strip must know Unicode
  // blanks such as U+3000, and the Sequence must apply its steps in order.
  struct Case {
    Json normalizer;
    std::string text, normalized;
  } cases[] = {
      {{{"type", "Replace"}, {"pattern", {{"String", "a"}}}, {"content", "b"}}, "aca", "bcb"},
      {{{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}}, "x \t\n y", "x y"},
      {{{"type", "Prepend"}, {"prepend", "\u2581"}}, "x", "\u2581x"},
      {{{"type", "NFC"}}, "e\u0301", "\u00e9"},
      {{{"type", "NFKC"}}, "\ufb01", "fi"},
      {{{"type", "NFD"}}, "\u00e9", "e\u0301"},
      {{{"type", "NFKD"}}, "\u01c6", "dz\u030c"},
      {{{"type", "Lowercase"}}, "\u00c4B", "\u00e4b"},
      {{{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}, " \u3000x\t ", "x"},
      {Json::parse(R"({"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"type": "Prepend", "prepend": "_"}]})"),
       "AB", "_ab"},
  };
  // The only known word is the expected text, and without a pre-tokenizer the input stays one
  // word. Id 1 therefore means an exact match, and any difference would give "<unk>", 0.
  for (const Case& c : cases)
    EXPECT_EQ(load(wordLevel({c.normalized}, "normalizer", c.normalizer)).encode(c.text, false), Ids{1})
        << c.normalizer.dump();
}

TEST(TokenizerEncode, PreTokenizers) {
  // With invert set, the pattern describes what to keep rather than the separator: removing around
  // "\\d+" in "ab12cd3" leaves "12" and "3".
  auto split = [](Json pattern, const char* behavior, bool invert = false) {
    return Json{{"type", "Split"}, {"pattern", pattern}, {"behavior", behavior}, {"invert", invert}};
  };
  const Json blank = {{"String", " "}};
  // Two blanks in a row under Removed must leave no empty piece between them. Contiguous joins
  // neighbouring matches, so two separate "-" matches come out as one "--", where Isolated would
  // keep them apart.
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
      {{{"type", "WhitespaceSplit"}}, "Hi, you!\t x", {"Hi,", "you!", "x"}},
      {{{"type", "Punctuation"}, {"behavior", "Isolated"}}, "a,b$c\u00bfd", {"a", ",", "b", "$", "c", "\u00bf", "d"}},
      {{{"type", "Punctuation"}, {"behavior", "MergedWithPrevious"}}, "a,b", {"a,", "b"}},
      {{{"type", "Digits"}, {"individual_digits", true}}, "a12", {"a", "1", "2"}},
      {{{"type", "Digits"}, {"individual_digits", false}}, "a12b", {"a", "12", "b"}},
      {{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}}, "a b", {"\u2581a", "\u2581b"}},
      {{{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", false}}, "a b", {"\u0120a\u0120b"}},
      {Json::parse(R"({"type": "Sequence", "pretokenizers": [{"type": "Whitespace"},
                                                             {"type": "Digits", "individual_digits": true}]})"),
       "ab 12", {"ab", "1", "2"}},
  };
  for (const Case& c : cases) {
    // The vocabulary holds just the expected pieces, and WordLevel looks up whole words only, so a
    // cut in the wrong place shows up as "<unk>" or as a different number of ids.
    Json file = wordLevel(c.pieces, "pre_tokenizer", c.pre);
    Ids want;
    for (const std::string& p : c.pieces) want.push_back(file["model"]["vocab"][p].get<uint32_t>());
    EXPECT_EQ(load(file).encode(c.text, false), want) << c.pre.dump();
  }
}

// BERT's layout: lower case, whitespace and punctuation split, "##" continuations, [CLS] and [SEP].
Json wordPiece() {
  // The limit of 9 characters is chosen to fit "unaffable" exactly; "unaffables" has 10 and
  // becomes "[UNK]" as a whole, although its beginning is in the vocabulary.
  return Json::parse(R"({
    "added_tokens": [{"id": 0, "content": "[UNK]", "special": true}, {"id": 1, "content": "[CLS]", "special": true},
                     {"id": 2, "content": "[SEP]", "special": true}],
    "normalizer": {"type": "Lowercase"},
    "pre_tokenizer": {"type": "Whitespace"},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
              "max_input_chars_per_word": 9,
              "vocab": {"[UNK]": 0, "[CLS]": 1, "[SEP]": 2, "un": 3, "##aff": 4, "##able": 5, "play": 6,
                        "##ing": 7, "!": 8, "unaff": 9, "##a": 10}},
    "post_processor": {"type": "TemplateProcessing",
                       "single": [{"SpecialToken": {"id": "[CLS]"}}, {"Sequence": {"id": "A"}}, {"SpecialToken": {"id": "[SEP]"}}],
                       "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [1]}, "[SEP]": {"id": "[SEP]", "ids": [2]}}},
    "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": true}})");
}

// A sentencepiece-style Unigram: the segmentation of best total score, bytes for what no piece covers.
Json unigram(bool byteFallback) {
  // A Unigram piece has no written id: its position in this array is the id. Inserting or moving
  // an entry shifts the expected ids in the tests, and the ten entries here put the byte tokens at
  // 10 + byte.
  Json vocab = Json::parse(R"([["<unk>", 0], ["<s>", 0], ["\u2581", -2], ["\u2581a", -1], ["b", -2], ["c", -2],
                               ["\u2581ab", -2.5], ["bc", -2.5], ["\u2581abc", -6], ["a", -3]])");
  // The low score of -10 makes a byte token lose to any ordinary piece that covers the same text.
  for (int b = 0; b < 256; ++b) vocab.push_back({hexByte(b), -10});
  return {{"added_tokens", {{{"id", 1}, {"content", "<s>"}, {"special", true}}}},
          {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}}},
          {"model", {{"type", "Unigram"}, {"unk_id", 0}, {"byte_fallback", byteFallback}, {"vocab", vocab}}},
          {"decoder", {{"type", "Sequence"},
                       {"decoders", {{{"type", "ByteFallback"}},
                                     {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}}}}}}};
}

TEST(TokenizerEncode, WordPieceAndUnigram) {
  // One unmatched remainder spoils a whole WordPiece word: "unzip" starts with "un" but yields a
  // single 0. In the Unigram cases "▁ab" (-2.5) beats "▁a" + "b" (-3), two unknown characters in a
  // row give one 0, and the "b" after "<s>" becomes "▁" and "b", ids 2 and 4, because there is no
  // "▁b" piece.
  const EncodeCase cases[] = {
      // Longest piece first: "unaff" beats "un" + "##aff", then "##able".
      {"wordpiece longest first", wordPiece(), "Unaffable playing!", false, {9, 5, 6, 7, 8}},
      {"wordpiece framed", wordPiece(), "playing", true, {1, 6, 7, 2}},
      {"wordpiece unknown word", wordPiece(), "unzip play", false, {0, 6}},
      {"wordpiece too long", wordPiece(), "unaffables", false, {0}},
      // "▁a" + "bc" (-3.5) beats "▁ab" + "c" (-4.5), "▁a" + "b" + "c" (-5) and "▁abc" (-6).
      {"unigram best path", unigram(false), "abc", false, {3, 7}},
      {"unigram whole piece", unigram(false), "ab", false, {6}},
      {"unigram unknown fused", unigram(false), "a\u00e9\u00e9", false, {3, 0}},
      {"unigram byte fallback", unigram(true), "a\u00e9", false, {3, 10 + 0xC3, 10 + 0xA9}},
      {"unigram added token", unigram(false), "a<s>b", false, {3, 1, 2, 4}},
  };
  expectIds(cases);
  // The text comes back in lower case because the normalizer's change cannot be undone. The
  // decoder's cleanup is what closes the gap before "!".
  EXPECT_EQ(load(wordPiece()).decode(Ids{1, 9, 5, 6, 7, 8, 2}, true), "unaffable playing!");
  TokenizerJson u = load(unigram(true));
  for (std::string t : {"abc ab", "a\u00e9 bc"}) EXPECT_EQ(u.decode(u.encode(t, false), false), t) << t;
}

TEST(TokenizerEncode, AddedTokensMatchRawOrNormalizedText) {
  // wordLevel gives "x" id 1 and "<b>" id 2, so an answer of 8 further down proves that the added
  // token was taken before the model saw the text.
  Json file = wordLevel({"x", "<b>"}, "normalizer", {{"type", "Lowercase"}});
  file["pre_tokenizer"] = {{"type", "WhitespaceSplit"}};
  file["added_tokens"] = Json::parse(R"([{"id": 7, "content": "<A>", "special": true, "normalized": false},
                                         {"id": 8, "content": "<B>", "special": false, "normalized": true,
                                          "single_word": false, "lstrip": true, "rstrip": true}])");
  // "<A>" only as written; "<B>" also after lower-casing, with the blanks around it dropped.
  EXPECT_EQ(load(file).encode("x<A>X", false), (Ids{1, 7, 1}));
  // Lower-casing happens after the raw search for "<A>", so "<a>" is not found, and "x<a>" reaches
  // the model as one unknown word.
  EXPECT_EQ(load(file).encode("x<a>", false), (Ids{0}));
  EXPECT_EQ(load(file).encode("x <b> x", false), (Ids{1, 8, 1}));
}

TEST(TokenizerEncode, EndOfWordSuffix) {
  Json file = Json::parse(R"({"pre_tokenizer": {"type": "Whitespace"},
    "model": {"type": "BPE", "end_of_word_suffix": "</w>",
              "vocab": {"a": 0, "b": 1, "a</w>": 2, "b</w>": 3, "ab</w>": 4, "ab": 5},
              "merges": ["a b</w>"]}})");
  // Only the last letter of a word carries the suffix. "ab" starts as "a" and "b</w>", which merge
  // to id 4, not to the plain "ab" with id 5; "ba" stays "b" and "a</w>", ids 1 and 2.
  EXPECT_EQ(load(file).encode("ab ba", false), (Ids{4, 1, 2}));
}

TEST(TokenizerEncode, RunawayPatternFailsInsteadOfHanging) {
  // Nested repetition backtracks exponentially on a long run without the final "b".
  Json file = wordLevel({"a"}, "pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "(a|aa)+$"}}}, {"behavior", "Isolated"}});
  // The "$" can never match before the "c", so the matcher would try the countless ways of
  // dividing 60 letters into ones and twos. Encoding has to give up with an error that names the
  // pattern; the reason after the colon is left open.
  try {
    load(file).encode(std::string(60, 'a') + "c", false);
    ADD_FAILURE() << "the pattern ran to the end";
  } catch (const TokenizerError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("tokenizer: pattern (a|aa)+$: ")) << e.what();
  }
}

TEST(TokenizerEncode, TruncationAndPadding) {
  // The ids run from 1 in this order, so the full sentence is 1 2 3 4 1 5 6, seven ids, before
  // truncation and padding.
  Json file = wordLevel({"the", "cat", "sat", "on", "mat", "."}, "pre_tokenizer", {{"type", "Whitespace"}});
  file["normalizer"] = {{"type", "Lowercase"}};
  file["truncation"] = {{"max_length", 4}, {"direction", "Right"}, {"strategy", "LongestFirst"}, {"stride", 0}};
  file["padding"] = {{"strategy", {{"Fixed", 6}}}, {"direction", "Right"}, {"pad_id", 0}, {"pad_token", "<unk>"}};
  EXPECT_EQ(load(file).encode("The cat sat on the mat.", false), (Ids{1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(load(file).encode("The cat", false), (Ids{1, 2, 0, 0, 0, 0}));
  file["truncation"]["direction"] = "Left";
  file["padding"]["direction"] = "Left";
  // Left truncation keeps the last four ids, 4 1 5 6, and left padding puts two zeros in front to
  // reach six.
  EXPECT_EQ(load(file).encode("The cat sat on the mat.", false), (Ids{0, 0, 4, 1, 5, 6}));
  // The template's tokens count against the length.
  file["post_processor"] = Json::parse(
      R"({"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<unk>"}}, {"Sequence": {"id": "A"}}]})");
  // Only truncation returns to the right; padding stays on the left. The template's token leaves
  // room for three text ids, so the result is two pads, the template's 0, and then 1 2 3.
  file["truncation"]["direction"] = "Right";
  EXPECT_EQ(load(file).encode("The cat sat on the mat.", true), (Ids{0, 0, 0, 1, 2, 3}));
}

TEST(TokenizerEncode, LoadErrors) {
  Json strange = metaspaceBpe();
  strange["normalizer"] = {{"type", "Mystery"}};
  // Decoding never runs the normalizer, so an unknown one must not stop a decode-only load.
  EXPECT_NO_THROW(load(strange, kDecode));
  try {
    load(strange);
    ADD_FAILURE() << "an unknown normalizer loaded for encoding";
  } catch (const TokenizerError& e) {
    EXPECT_STREQ(e.what(), "tokenizer: normalizer Mystery is not supported");
  }
  Json unigram = metaspaceBpe();
  // The vocabulary is still an object of piece to id, not the array of scored pairs that the
  // Unigram type uses, so the load must fail.
  unigram["model"]["type"] = "Unigram";
  EXPECT_THROW(load(unigram), TokenizerError);
  Json badMerge = metaspaceBpe();
  // Neither "x" nor "y" is in the vocabulary, so the merge has nothing to refer to.
  badMerge["model"]["merges"].push_back("x y");
  EXPECT_THROW(load(badMerge), TokenizerError);
  EXPECT_THROW(load(metaspaceBpe(), kDecode).encode("a", false), TokenizerError);
  try {
    TokenizerJson::fromFile("/nonexistent/tokenizer.json", kEncode);
    ADD_FAILURE();
  } catch (const TokenizerError& e) {
    EXPECT_EQ(std::string(e.what()), "tokenizer: /nonexistent/tokenizer.json: cannot be opened");
  }
  // Broken JSON must surface as TokenizerError too, so a caller needs to catch only one type.
  EXPECT_THROW(TokenizerJson::fromJson("{", kEncode), TokenizerError);
}

TEST(TokenizerEncode, LongWordsCostLittle) {
  // Thousands of single-letter symbols merge pairwise; a quadratic merge loop would take seconds.
  Json file = metaspaceBpe();
  // No merge joins two "ll" pieces or "▁" with "l", so merging ends once the letters are paired.
  std::string word(20000, 'l');
  EXPECT_EQ(load(file).encode(word, false).size(), 10001u);  // "▁" then 10000 "ll"
}

}  // namespace
