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

  LmCache cache{{U"", 0.0}};
  lm_score(lm, cache, U"", U'a', U"a");
  EXPECT_DOUBLE_EQ(prefixScore(cache, U"a"), 0.7972674459459178);
  lm_score(lm, cache, U"", U'b', U"a");  // already scored: unchanged
  EXPECT_DOUBLE_EQ(prefixScore(cache, U"a"), 0.7972674459459178);
  lm_score(lm, cache, U"a", U'b', U"ab");
  EXPECT_DOUBLE_EQ(prefixScore(cache, U"ab"), 0.7972674459459178 + 1.0 + 0.5 * std::log(1.0 / 3));
  EXPECT_EQ(prefixScore(cache, U"zz"), 0.0);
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
  LmCache cache{{U"", 0.0}};
  lm_score(bare, cache, U"", U'c', U"c");
  EXPECT_EQ(prefixScore(cache, U"c"), 1.0);

  EXPECT_DOUBLE_EQ(CharLm::parse(R"({"vocab": [1, 2, 3, 4], "counts": {}})").probability(U"", U'q'), 0.25);

  // A string value counts 0 but adds its character; only the first character of a key counts.
  CharLm odd = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"": {"a": 2, "bz": "many", "": 9}}})");
  EXPECT_DOUBLE_EQ(odd.probability(U"", U'a'), (0.5 * 2 + 2) / (2 + 2));
  EXPECT_DOUBLE_EQ(odd.probability(U"", U'b'), (0.5 * 2 + 0) / (2 + 2));

  // A vanishing probability is scored as 1e-12.
  CharLm skewed = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"": {"a": 1e20, "b": 0}}})");
  LmCache c2{{U"", 0.0}};
  lm_score(skewed, c2, U"", U'b', U"b");
  EXPECT_DOUBLE_EQ(prefixScore(c2, U"b"), 1.0 + 0.5 * std::log(1e-12));
}
