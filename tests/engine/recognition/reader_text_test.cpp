// The readers' pure parts: the vision vocabulary, script-order repair, segment windows, score
// scans and the tokenizer.json decoding of the mathematics reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/recognition/ink_vocab.h"
#include "engine/recognition/inkroute.h"
#include "engine/recognition/inkvision.h"
#include "engine/recognition/scores.h"
#include "engine/recognition/text_util.h"
#include "engine/text/tokenizer_json.h"

using namespace plumo::recognition;
using plumo::bridge::InkScript;
using plumo::text::TokenizerError;
using plumo::text::TokenizerJson;

namespace {

// Gives an empty string when the parse succeeds, so an error of "" in a case means that the JSON
// is accepted.
std::string vocabError(const std::string& json) {
  auto v = RecognitionVocabulary::parse(json);
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
}

// Members is the inside of the model.vocab object. If the parse fails, the last std::get throws,
// which ends the test instead of handing back a vocabulary that does not exist.
RecognitionVocabulary vocab(const std::string& members) {
  auto v = RecognitionVocabulary::parse(R"({"model": {"vocab": {)" + members + "}}}");
  EXPECT_TRUE(std::holds_alternative<RecognitionVocabulary>(v)) << std::get<std::string>(v);
  return std::get<RecognitionVocabulary>(v);
}

std::string u8(std::u32string s) { return encodeUtf8(s); }

}  // namespace

// The size counts distinct names, not members. With "a" given as 0 and then 1 there is one token
// whose id is 1, which is out of range; in the reverse order the last id is 0 and the vocabulary
// is valid. An id must be written as a non-negative integer, so 1.0 is refused as well.
TEST(Vocabulary, ParseErrors) {
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"({"model": {"vocab": {"a": 0, "b": 2}}})", "id 2 is outside a 2-token vocabulary \u2014 ids must be dense from 0"},
      {R"({"model": {"vocab": {"b": 0, "a": 0}}})", "id 0 appears twice"},
      {R"({"model": {"vocab": {"x": -1}}})", "id for \"x\" is not a number"},
      {R"({"model": {"vocab": {"x\"y": 1.0}}})", "id for \"x\\\"y\" is not a number"},
      {R"({"added_tokens": [{}], "model": {"vocab": {}}})",
       "vocab has 1 added_tokens, which the dense-slot convention does not cover"},
      {R"({"model": {"vocab": [["a", 0]]}})", "vocab has no model.vocab object"},
      {R"({"model": {"vocab": {"a": 0, "a": 1}}})", "id 1 is outside a 1-token vocabulary \u2014 ids must be dense from 0"},
      {R"({"model": {"vocab": {"a": 1, "a": 0}}})", ""},  // a repeated name counts once, with its last value
  };
  for (const Case& c : cases) EXPECT_EQ(vocabError(c.json), c.error) << c.json;
  // Only the prefix is compared, because the rest is the JSON reader's own wording.
  EXPECT_EQ(vocabError("{").rfind("vocab is not JSON: ", 0), 0u);
  EXPECT_EQ(vocab("").size(), 0u);
}

TEST(Vocabulary, DecodesByteLevelTokens) {
  // Model ids are one above the vocabulary's: id 1 is entry 0. With five entries, ids 1 to 5 give
  // text, while 0, 6, 7 and anything out of range add nothing. Bytes are joined across tokens
  // before they are read as UTF-8, so ids 3 and 5 (C3, A9) make one letter but id 3 alone becomes
  // U+FFFD. The euro sign in entry 3 stands for no byte and is dropped.
  RecognitionVocabulary v = vocab(u8(U"\"\u0120the\": 0, \"\u00c3\u00a9\": 1, \"\u00c3\": 2, \"a\u20acb\": 3, \"\u00a9\": 4"));
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
  } cases[] = {
      {{1, 2}, " the\u00e9"},
      {{3}, "\ufffd"},
      {{3, 5}, "\u00e9"},
      {{4}, "ab"},
      {{0, 6, 7, -5, 12}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(v.decode(c.ids), c.text);
}

TEST(TextUtil, RepairUtf8ReplacesMaximalSubparts) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xA4 escape.
  EXPECT_EQ(repairUtf8("a\xE0\xA4" "b"), "a\ufffd" "b");       // one unfinished sequence
  EXPECT_EQ(repairUtf8("\xC0\xAF"), "\ufffd\ufffd");            // never-valid lead byte
  EXPECT_EQ(repairUtf8("\xED\xA0\x80"), "\ufffd\ufffd\ufffd");  // surrogate
  EXPECT_EQ(repairUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// A sign moves behind the next consonant only if no consonant stands directly before it. After a
// consonant it is already in place, and with no consonant following it stays where it is. Latin
// text is left alone even when it holds such signs.
TEST(ScriptOrder, MovesPrefixSigns) {
  struct Case {
    InkScript script;
    std::u32string in, out;
  } cases[] = {
      {InkScript::devanagari, U"\u093f\u0915", U"\u0915\u093f"},
      {InkScript::devanagari, U"\u0915\u093f\u0924", U"\u0915\u093f\u0924"},
      {InkScript::devanagari, U"\u0915\u093e\u093f\u0924", U"\u0915\u093e\u0924\u093f"},
      {InkScript::devanagari, U"\u0915\u093e\u093f", U"\u0915\u093e\u093f"},
      {InkScript::tamil, U"\u0bc6\u0b95", U"\u0b95\u0bc6"},
      {InkScript::tamil, U"\u0bc6\u0bbe", U"\u0bc6\u0bbe"},
      {InkScript::latin, U"\u093f\u0915", U"\u093f\u0915"},
  };
  for (const Case& c : cases) EXPECT_EQ(repairScriptOrder(c.in, c.script), c.out) << u8(c.in);
}

// Windows are 32 rows long and start every 16 rows, with a last one set flush with the end: 40
// rows give 0 and 40 - 32 = 8. When the last regular start is already flush, as with 48 or 64
// rows, it is not repeated. Fewer than 32 rows still get one window.
TEST(SegmentWindows, Starts) {
  struct Case {
    size_t rows;
    std::vector<size_t> starts;
  } cases[] = {{0, {}}, {20, {0}}, {32, {0}}, {33, {0, 1}}, {40, {0, 8}}, {48, {0, 16}}, {64, {0, 16, 32}}};
  for (const Case& c : cases) EXPECT_EQ(routeWindowStarts(c.rows), c.starts) << c.rows;
}

TEST(Scores, SoftmaxAndBestIndexRules) {
  std::vector<float> p = softmax(std::vector<float>{2, 2, 1});
  // Relative to the largest score the weights are 1, 1 and 0.36788, so the shares are 1 / 2.36788
  // and 0.36788 / 2.36788.
  EXPECT_NEAR(p[0], 0.42232, 1e-5);
  EXPECT_NEAR(p[2], 0.15536, 1e-5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float v : softmax(std::vector<float>{1, nan, 0})) EXPECT_TRUE(std::isnan(v));
  // The two functions differ on ties and on NaN. For {nan, 1, nan} firstBest passes over NaN to
  // the number, while lastBest lets the last NaN win.
  struct Case {
    std::vector<float> v;
    size_t first, last;
  } cases[] = {
      {{0.5f, 2, 2, 1}, 1, 2},
      {{nan, 1, nan}, 1, 2},
      {{-std::numeric_limits<float>::infinity()}, 0, 0},
      {{nan, nan}, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstBest(c.v), c.first);
    EXPECT_EQ(lastBest(c.v), c.last);
  }
}

TEST(TokenizerJson, DecodesByTheFilesDecoder) {
  struct Case {
    std::string decoder;
    std::vector<uint32_t> ids;
    std::string text;
  } cases[] = {
      {R"({"type": "ByteLevel"})", {0, 1, 9}, " the<s>"},
      {"null", {0, 1}, "\u0120the <s>"},
      {R"({"type": "Metaspace", "replacement": "\u2581"})", {2, 3}, "a b"},
      {R"({"type": "Sequence", "decoders": [{"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
          {"type": "ByteFallback"}, {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})",
       {2, 4, 5}, "a\u00e9"},
  };
  for (const Case& c : cases) {
    std::string json = u8(U"{\"model\": {\"vocab\": {\"\u0120the\": 0, \"\u2581a\": 2, \"\u2581b\": 3, \"<0xC3>\": 4, "
                          U"\"<0xA9>\": 5}}, \"added_tokens\": [{\"id\": 1, \"content\": \"<s>\"}], \"decoder\": ") +
                       c.decoder + "}";
    std::vector<uint32_t> ids = c.ids;
    EXPECT_EQ(TokenizerJson::fromJson(json, TokenizerJson::Use::decode).decode(ids, false), c.text) << c.decoder;
  }
  // An unknown decoder type is refused when the file is parsed, not at the first decode.
  EXPECT_THROW(TokenizerJson::fromJson(R"({"model": {"vocab": {}}, "decoder": {"type": "Mystery"}})", TokenizerJson::Use::decode), TokenizerError);
  EXPECT_THROW(TokenizerJson::fromFile("/nonexistent/tokenizer.json", TokenizerJson::Use::decode), TokenizerError);
}
