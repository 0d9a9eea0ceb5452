// CTC decoding on given log-probability matrices: best path with word boxes, beam search.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/recognition/ctc_decode.h"

using namespace plumo::recognition;
using plumo::bridge::InkPoint;
using plumo::bridge::WordBox;

namespace {

constexpr float kLow = -30.0f;

// One frame per entry: the given class gets log(0.9), every other class kLow.
std::vector<float> framesOf(const std::vector<size_t>& classes, size_t c) {
  std::vector<float> v;
  for (size_t k : classes) {
    for (size_t i = 0; i < c; ++i) v.push_back(i == k ? std::log(0.9f) : kLow);
  }
  return v;
}

LogProbs view(const std::vector<float>& v, size_t c) { return {v.data(), v.size() / c, c}; }

// One non-empty stroke per frame, each a box from (i*10, 0) to (i*10 + 5, h).
InkLayout strokePerFrame(size_t frames, float h = 8) {
  InkLayout ink;
  for (size_t i = 0; i < frames; ++i) {
    float x = static_cast<float>(i) * 10;
    ink.strokes.push_back({{x, 0, 0}, {x + 5, h, 1}});
    ink.frameGroup.push_back(i);
  }
  return ink;
}

const std::u32string kCharset = U"ab c";  // a=1, b=2, space=3, c=4

}  // namespace

TEST(BestPath, CollapsesRepeatsAndDropsBlanks) {
  struct Case {
    std::vector<size_t> classes;
    const char* text;
  } cases[] = {
      {{1, 1, 0, 1, 2, 2}, "aab"},
      {{1, 1, 1}, "a"},
      {{0, 0}, ""},
      {{7, 1}, "?a"},  // beyond the character set
      {{3, 1, 3, 3, 2, 3}, "a b"},
  };
  for (const auto& c : cases) {
    auto v = framesOf(c.classes, 8);
    EXPECT_EQ(bestPathDecode(view(v, 8), kCharset, strokePerFrame(c.classes.size())).text, c.text);
  }
}

TEST(BestPath, ArgmaxTiesNaNAndAllMinusInfinity) {
  const float nan = std::nanf(""), ninf = -std::numeric_limits<float>::infinity();
  std::vector<float> v = {
      0.0f, -1.0f, -1.0f, -5, -5,    // blank
      -5, -1.0f, -1.0f, -5, -5,      // tie a/b: a
      nan, -5, -3, -5, -5,           // NaN never wins: b
      ninf, ninf, ninf, ninf, ninf,  // nothing above -inf: blank
      -5, -5, -5, -5, -1,            // c
  };
  EXPECT_EQ(bestPathDecode(view(v, 5), kCharset, strokePerFrame(5)).text, "abc");
}

TEST(BestPath, WordBoxesSpanTheWordsStrokes) {
  // "ab c": a and b on strokes 0 and 1, c on stroke 3; the space is frame 2.
  auto v = framesOf({1, 2, 3, 4}, 5);
  BestPath r = bestPathDecode(view(v, 5), kCharset, strokePerFrame(4));
  EXPECT_EQ(r.text, "ab c");
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0], (WordBox{"ab", 0, 0, 15, 8}));
  EXPECT_EQ(r.words[1], (WordBox{"c", 30, 0, 5, 8}));
}

TEST(BestPath, DegenerateWordsGetNoBoxAndSpacesNoEmptyWords) {
  auto v = framesOf({3, 3, 0, 3, 1, 3, 0, 3, 2}, 5);  // "  a  b" with blanks to repeat spaces
  InkLayout flat = strokePerFrame(9, 0);                // horizontal strokes: no height
  BestPath r = bestPathDecode(view(v, 5), kCharset, flat);
  EXPECT_EQ(r.text, "a  b");
  EXPECT_TRUE(r.words.empty());

  InkLayout ink = strokePerFrame(9);
  ink.strokes[4] = {{3, 3, 0}};  // a single dot for "a"
  r = bestPathDecode(view(v, 5), kCharset, ink);
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0].text, "b");
}

TEST(BeamSearch, KeepsAtMostEightCandidatesAndSixteenPrefixes) {
  // 20 equally likely classes per frame: the 8 lowest indices are the candidates.
  const size_t c = 20;
  std::vector<float> v(3 * c, std::log(1.0f / c));
  std::u32string charset = U"abcdefghijklmnopqrs";
  CharLm flat = CharLm::parse(R"({"counts": {}})");
  BeamResult one = beamSearch(view(std::vector<float>(v.begin(), v.begin() + c), c), charset, flat);
  EXPECT_EQ(one.beam.size(), 8u);
  BeamResult r = beamSearch(view(v, c), charset, flat);
  EXPECT_EQ(r.beam.size(), 16u);
  for (const auto& e : r.beam) {
    for (char32_t ch : e.prefix) EXPECT_LE(ch, U'g') << "only classes 1 to 7 are ever candidates";
  }
}

TEST(BeamSearch, ProbabilitiesOfOneFrame) {
  std::vector<float> v = {std::log(0.6f), std::log(0.4f)};
  CharLm lm = CharLm::parse(R"({"counts": {}})");  // every character scores exactly 1.0
  BeamResult r = beamSearch(view(v, 2), U"a", lm);
  ASSERT_EQ(r.beam.size(), 2u);
  EXPECT_EQ(r.best, U"a");  // ln 0.4 + 1 beats ln 0.6
  EXPECT_DOUBLE_EQ(r.beam[0].pnb, std::log(0.4f));
  EXPECT_EQ(r.beam[1].prefix, U"");
  EXPECT_DOUBLE_EQ(r.beam[1].pb, std::log(0.6f));
}

TEST(BeamSearch, TheLanguageModelReranksAndRepeatsNeedABlank) {
  // Acoustically b is a little more likely than a; the model knows only a.
  std::vector<float> v = {std::log(0.1f), std::log(0.44f), std::log(0.46f)};
  CharLm likesA = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"": {"a": 100}}})");
  CharLm flat = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {}})");
  EXPECT_EQ(beamSearch(view(v, 3), U"ab", likesA).best, U"a");
  EXPECT_EQ(beamSearch(view(v, 3), U"ab", flat).best, U"b");

  auto aa = framesOf({1, 1, 0, 1}, 3);
  EXPECT_EQ(beamSearch(view(aa, 3), U"ab", flat).best, U"aa");
}

TEST(BeamSearch, ABlankOnlyFrameUpdatesTheBeamInPlace) {
  // Frame 2 has nothing above ln(1e-4) but the blank is its best class.
  std::vector<float> v = {std::log(0.3f), std::log(0.7f), -20, -21};
  BeamResult r = beamSearch(view(v, 2), U"a", CharLm::parse(R"({"counts": {}})"));
  ASSERT_EQ(r.beam.size(), 2u);
  for (const auto& e : r.beam) EXPECT_EQ(e.pnb, -std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(r.beam[0].pb, std::log(0.7f) - 20.0);
}

TEST(BeamSearch, BuffersKeptFromAnEarlierSearchChangeNothing) {
  CharLm likesA = CharLm::parse(R"({"vocab": ["a", "b"], "counts": {"": {"a": 100}, "a": {"b": 50}}})");
  auto first = framesOf({1, 1, 0, 2, 0, 1, 2, 2, 0, 1}, 3);
  auto second = framesOf({2, 0, 2, 1, 1}, 3);
  BeamBuffers buffers;
  beamSearch(view(first, 3), U"ab", likesA, buffers);
  buffers.trim();
  BeamResult reused = beamSearch(view(second, 3), U"ab", likesA, buffers);
  BeamResult fresh = beamSearch(view(second, 3), U"ab", likesA);
  EXPECT_EQ(reused.best, U"bba");
  EXPECT_EQ(reused.best, fresh.best);
  ASSERT_EQ(reused.beam.size(), fresh.beam.size());
  for (size_t i = 0; i < fresh.beam.size(); ++i) {
    EXPECT_EQ(reused.beam[i].prefix, fresh.beam[i].prefix);
    EXPECT_EQ(reused.beam[i].lm, fresh.beam[i].lm);
  }
}

TEST(BeamText, RenamesBoxesOnlyWhenTheWordsMatchOneToOne) {
  auto bestOf = [] {
    BestPath b;
    b.text = "ab c";
    b.words = {{"ab", 0, 0, 1, 1}, {"c", 2, 0, 1, 1}};
    return b;
  };
  struct Case {
    std::u32string beam;
    const char* text;
    const char* first;
  } cases[] = {
      {U" ad  e ", "ad  e", "ad"},
      {U"ad e f", "ad e f", "ab"},
      {U" \t", "ab c", "ab"},
      {U"", "ab c", "ab"},
  };
  for (const auto& c : cases) {
    BestPath b = bestOf();
    applyBeamText(c.beam, b);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.words[0].text, c.first);
    EXPECT_EQ(b.words[0].x, 0.0f);
  }
}

TEST(LogAdd, ExactAtMinusInfinity) {
  const double ninf = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(logAdd(ninf, -2.5), -2.5);
  EXPECT_EQ(logAdd(-2.5, ninf), -2.5);
  EXPECT_EQ(logAdd(ninf, ninf), ninf);
  EXPECT_DOUBLE_EQ(logAdd(std::log(0.25), std::log(0.5)), std::log(0.75));
}
