// The two routers the app ships, through the real engine: the script router ("router.onnx" of the
// store tessary-router-v0.2.1) and the segment router (text, then maths) pass the engine's load
// checks and sort committed held-out ink written in fonts and faces they never saw in training.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "tests/engine/recognition/heldout_ink.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;

namespace {

const std::string kSource = PLUMO_SOURCE_DIR;
const std::string kScriptRouter = kSource + "/assets/models/tessary-router-v0.2.1/router.onnx";
const std::string kSegmentRouter = kSource + "/assets/models/tessary-router-v0.1.0.onnx";

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Share of each label's samples for which `guess` names the label; every label must be there.
std::map<std::string, double> accuracyPerLabel(const std::vector<test::HeldOutInk>& samples,
                                               const std::vector<std::string>& labels,
                                               const std::function<std::string(const test::HeldOutInk&)>& guess) {
  std::map<std::string, std::pair<int, int>> counts;
  for (const auto& s : samples) {
    auto& [right, total] = counts[s.label];
    right += guess(s) == s.label ? 1 : 0;
    ++total;
  }
  std::map<std::string, double> out;
  for (const auto& label : labels) {
    const auto [right, total] = counts[label];
    EXPECT_GE(total, 100) << label;
    out[label] = total ? double(right) / total : 0;
    std::printf("%-10s %3d of %3d right (%.1f %%)\n", label.c_str(), right, total, 100 * out[label]);
  }
  return out;
}

// The segment router's text score (the first of its two) for each sample.
std::vector<float> textScores(const std::vector<test::HeldOutInk>& samples) {
  auto& engine = EngineHost::instance();
  Bytes env = engine.call<Fn::inkroute_load>(readBytes(kSegmentRouter), uint32_t{2});
  EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env);
  std::vector<float> out;
  for (const auto& s : samples) {
    Bytes r = engine.call<Fn::inkroute_classify>(s.points, s.lens);
    EXPECT_EQ(test::statusOf(r), 0) << test::textOf(r);
    const auto scores = test::statusOf(r) == 0 ? test::valueOf<std::vector<float>>(r) : std::vector<float>{};
    EXPECT_EQ(scores.size(), 2u);
    out.push_back(scores.size() == 2 ? scores[0] : 0.5f);
  }
  return out;
}

}  // namespace

TEST(ShippedRouters, ScriptRouterSortsHeldOutFontsByScript) {
  auto& engine = EngineHost::instance();
  Bytes env = engine.call<Fn::inkscript_load>(kScriptRouter);
  ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
  const auto samples = test::readHeldOutInk(kSource + "/tests/engine/recognition/data/heldout-scripts.txt");
  ASSERT_FALSE(samples.empty());
  const auto accuracy = accuracyPerLabel(samples, {"latin", "tamil", "devanagari"}, [&](const test::HeldOutInk& s) {
    Bytes r = engine.call<Fn::inkscript_classify>(s.points, s.lens);
    EXPECT_EQ(test::statusOf(r), 0) << test::textOf(r);
    return test::statusOf(r) == 0 ? test::valueOf<ScriptGuess>(r).script : std::string();
  });
  for (const auto& [script, share] : accuracy) EXPECT_GE(share, 0.95) << script;
}

TEST(ShippedRouters, SegmentRouterTellsHeldOutTextFromMaths) {
  auto& engine = EngineHost::instance();
  Bytes env = engine.call<Fn::inkroute_load>(readBytes(kSegmentRouter), uint32_t{2});
  ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
  const auto samples = test::readHeldOutInk(kSource + "/tests/engine/recognition/data/heldout-segments.txt");
  ASSERT_FALSE(samples.empty());
  int sure = 0;
  const auto accuracy = accuracyPerLabel(samples, {"text", "math"}, [&](const test::HeldOutInk& s) {
    Bytes r = engine.call<Fn::inkroute_classify>(s.points, s.lens);
    EXPECT_EQ(test::statusOf(r), 0) << test::textOf(r);
    if (test::statusOf(r) != 0) return std::string();
    const auto scores = test::valueOf<std::vector<float>>(r);
    EXPECT_EQ(scores.size(), 2u);
    if (scores.size() != 2) return std::string();
    sure += std::max(scores[0], scores[1]) >= 0.6f ? 1 : 0;
    return std::string(scores[0] >= scores[1] ? "text" : "math");
  });
  std::printf("%d of %zu samples scored at least 0.6 (the app's re-route threshold)\n", sure, samples.size());
  for (const auto& [kind, share] : accuracy) EXPECT_GE(share, 0.95) << kind;
}

// Whole lines of words in the five handwriting fonts no training sample uses: the app re-routes a
// segment to maths at a maths score of 0.6, which should take almost none of them; held-out maths
// expressions (faces and fonts) still route to maths.
TEST(ShippedRouters, SegmentRouterKeepsHeldOutHandwrittenLinesAsText) {
  const auto lines = test::readHeldOutInk(kSource + "/tests/canvas/recognition/data/written-lines.txt");
  ASSERT_EQ(lines.size(), 60u);
  const auto lineScores = textScores(lines);
  int toMaths = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (1 - lineScores[i] >= 0.6f) {
      ++toMaths;
      std::printf("  to maths at %.2f: %s\n", 1 - lineScores[i], lines[i].label.c_str());
    }
  std::printf("%d of %zu held-out written lines re-routed to maths\n", toMaths, lines.size());
  EXPECT_LE(toMaths, 2);

  const auto maths = test::readHeldOutInk(kSource + "/tests/engine/recognition/data/heldout-maths.txt");
  ASSERT_GE(maths.size(), 200u);
  const auto mathScores = textScores(maths);
  const auto asMaths = std::count_if(mathScores.begin(), mathScores.end(), [](float p) { return p < 0.5f; });
  std::printf("%td of %zu held-out maths expressions route to maths\n", asMaths, maths.size());
  EXPECT_GE(asMaths, 155);
}
