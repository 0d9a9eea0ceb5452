// Character n-gram language model: parsing, interpolated probabilities and prefix scores.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/recognition/char_lm.h"

using namespace plumo::recognition;

namespace {

std::string parseError(const std::string& json) {
  try {
    CharLm::parse(json);
  } catch (const CharLmError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CharLm, UnusableTextsAreRefusedWithTheirErrorText) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{}", "char_lm: no counts"},
      {"[]", "char_lm: no counts"},
      {R"({"counts": 5})", "char_lm: no counts"},
      {R"({"counts": {"": 5}})", "char_lm: bad row"},
      {R"({"counts": {"": 5, "a": [1]}})", "char_lm: bad row"},
      // Rows whose interpolation would divide zero by zero.
      {R"({"counts": {"": {}}})", "char_lm: bad row"},
      {R"({"counts": {"": {"a": -1}}})", "char_lm: bad row"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.json), c.error) << c.json;
  std::string syntax = parseError("{\"counts\": ");
  EXPECT_NE(syntax.find("parse error"), std::string::npos) << syntax;
}

TEST(CharLm, BadRowsAreSkippedWithOneLogLineAndTheRestLoads) {
  testing::internal::CaptureStderr();
  CharLm lm = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"x": {}, "": {"a": 3, "b": 1}, "y": [1], "z": {"a": -1}}})");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[inkwrite] char_lm: skipped 3 bad rows (first: context \"x\")\n");
  // The skipped contexts add nothing: only the empty-context row applies after them.
  for (std::u32string prefix : {U"", U"x", U"y", U"z"}) {
    EXPECT_DOUBLE_EQ(lm.probability(prefix, U'a'), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(lm.probability(prefix, U'b'), 1.0 / 3.0);
  }
  testing::internal::CaptureStderr();
  CharLm::parse(R"({"counts": {"": {"a": 1}}})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CharLm, InterpolatesFromTheEmptyContextUp) {
  CharLm lm = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"": {"a": 3, "b": 1}}})");
  EXPECT_EQ(lm.order(), 6u);
  EXPECT_EQ(lm.vocabSize(), 2u);
  EXPECT_DOUBLE_EQ(lm.probability(U"", U'a'), 2.0 / 3);
  EXPECT_DOUBLE_EQ(lm.probability(U"xyz", U'b'), 1.0 / 3);

  LmCache cache;
  EXPECT_EQ(cache.score(LmCache::kEmpty), 0.0);
  LmCache::Prefix a = cache.extend(lm, LmCache::kEmpty, U'a');
  EXPECT_DOUBLE_EQ(cache.score(a), 0.7972674459459178);
  EXPECT_EQ(cache.extend(lm, LmCache::kEmpty, U'a'), a);  // already scored: unchanged
  EXPECT_DOUBLE_EQ(cache.score(a), 0.7972674459459178);
  LmCache::Prefix ab = cache.extend(lm, a, U'b');
  EXPECT_EQ(cache.text(ab), U"ab");
  EXPECT_DOUBLE_EQ(cache.score(ab), 0.7972674459459178 + 1.0 + 0.5 * std::log(1.0 / 3));
  EXPECT_EQ(cache.size(), 3u);
}

TEST(CharLm, ContextLengthFollowsTheOrder) {
  // Row "x" favours b strongly, row "yx" favours a strongly.
  const std::string counts = R"("vocab": ["a", "b"], "counts": {"": {"a": 1, "b": 1}, "x": {"b": 98}, "yx": {"a": 1000}})";
  struct Case {
    const char* order;
    std::u32string prefix;
    double pb;
  } cases[] = {
      {"1", U"yx", 0.5},                          // only the empty context
      {"0", U"x", 0.5},                           // likewise
      {"2", U"yx", (0.5 * 1 + 98) / (98 + 1)},    // last character only
      {"2", U"", 0.5},                            // empty prefix: k = 0
      {"3", U"zzyx", (((0.5 * 1 + 98) / 99) * 1 + 0) / (1000 + 1)},
      {"3", U"zx", (0.5 * 1 + 98) / 99},          // "zx" missing: the shorter row still applies
  };
  for (const auto& c : cases) {
    CharLm lm = CharLm::parse(std::string("{\"order\": ") + c.order + ", " + counts + "}");
    EXPECT_DOUBLE_EQ(lm.probability(c.prefix, U'b'), c.pb) << "order " << c.order;
  }
}

TEST(CharLm, EdgeValues) {
  // No rows, no vocabulary: P = 1 and each character scores exactly 1.0.
  CharLm bare = CharLm::parse(R"({"counts": {}, "order": -3})");
  EXPECT_EQ(bare.order(), 6u);
  EXPECT_EQ(bare.probability(U"ab", U'c'), 1.0);
  LmCache cache;
  EXPECT_EQ(cache.score(cache.extend(bare, LmCache::kEmpty, U'c')), 1.0);

  EXPECT_DOUBLE_EQ(CharLm::parse(R"({"vocab": [1, 2, 3, 4], "counts": {}})").probability(U"", U'q'), 0.25);

  // A string value counts 0 but adds its character; only the first character of a key counts.
  CharLm odd = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"": {"a": 2, "bz": "many", "": 9}}})");
  EXPECT_DOUBLE_EQ(odd.probability(U"", U'a'), (0.5 * 2 + 2) / (2 + 2));
  EXPECT_DOUBLE_EQ(odd.probability(U"", U'b'), (0.5 * 2 + 0) / (2 + 2));

  // A vanishing probability is scored as 1e-12.
  CharLm skewed = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"": {"a": 1e20, "b": 0}}})");
  LmCache c2;
  EXPECT_DOUBLE_EQ(c2.score(c2.extend(skewed, LmCache::kEmpty, U'b')), 1.0 + 0.5 * std::log(1e-12));
}

TEST(CharLm, ReadsTheTextAsTheWholeDocumentWould) {
  // A repeated key counts once, with its last value; values nested where a count or a vocabulary
  // entry stands count as one such, and keys nested elsewhere mean nothing.
  struct Case {
    const char* json;
    std::u32string prefix;
    double pa;
  } cases[] = {
      {R"({"vocab": [1, 2], "counts": {"": {"b": 1}}, "counts": {"": {"a": 1}}})", U"", 0.75},
      {R"({"vocab": [1, 2], "counts": {"": {"a": 1, "a": 3}}})", U"", (0.5 + 3) / (3 + 1)},
      {R"({"vocab": [1, 2], "counts": {"x": {"a": 1}, "x": {"b": 1}}})", U"x", 0.25},
      {R"({"vocab": [[1, 2], {"a": 1}], "counts": {"": {"a": {"b": 5}, "b": [1, 2]}}})", U"", 0.5},
      {R"({"vocab": [1, 2], "meta": {"counts": 5, "order": 1}, "order": 1, "order": [2], "counts": {"": {"a": 1}, "xy": {"a": 9}}})",
       U"xy", (0.75 + 9) / (9 + 1)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CharLm::parse(c.json).probability(c.prefix, U'a'), c.pa) << c.json;
  EXPECT_EQ(parseError(R"({"counts": {"": {"a": 1}}, "counts": 3})"), "char_lm: no counts");
  EXPECT_EQ(parseError(R"({"counts": {"": 1, "": {"a": 1}}})"), "");
}
