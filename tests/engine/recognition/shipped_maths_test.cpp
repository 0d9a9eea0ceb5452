// The maths reader the app ships (assets/models/tessary-mathdigits-v0.1.0) through the real engine's
// vision reader, on committed held-out ink in faces and fonts it never saw in training: the four
// named expressions exactly, and (slow) at least 85 % of 200 more read exactly.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/engine/recognition/heldout_ink.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;

namespace {

const std::string kSource = PLUMO_SOURCE_DIR;
const std::string kReader = kSource + "/assets/models/tessary-mathdigits-v0.1.0";
constexpr size_t kNamed = 4;

const std::vector<test::HeldOutInk>& heldOut() {
  static const auto samples = test::readHeldOutInk(kSource + "/tests/engine/recognition/data/heldout-maths.txt");
  return samples;
}

// Loads the shipped reader as the app does (the Latin script) and reads each sample.
std::vector<std::string> readAll(size_t from, size_t to) {
  auto& engine = EngineHost::instance();
  Bytes env = engine.call<Fn::inkvision_load>(kReader, InkScript::latin);
  EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env);
  std::vector<std::string> out;
  for (size_t i = from; i < to && i < heldOut().size(); ++i) {
    Bytes r = engine.call<Fn::inkvision_read>(heldOut()[i].points, heldOut()[i].lens);
    EXPECT_EQ(test::statusOf(r), 0) << test::textOf(r);
    out.push_back(test::statusOf(r) == 0 ? test::valueOf<InkVisionReading>(r).text : std::string());
  }
  return out;
}

}  // namespace

#ifndef PLUMO_SLOW_FIGURES
TEST(ShippedMaths, ReadsTheNamedExpressionsInAHeldOutFont) {
  ASSERT_GE(heldOut().size(), kNamed);
  const std::vector<std::string> want = {"2+3=5", "x^2+1=10", "(a+b)/2", "12\u00d74=48"};
  for (size_t i = 0; i < kNamed; ++i) ASSERT_EQ(heldOut()[i].label, want[i]);
  EXPECT_EQ(readAll(0, kNamed), want);
}
#else
TEST(ShippedMathsSlow, ReadsHeldOutExpressionsExactly) {
  ASSERT_EQ(heldOut().size(), kNamed + 200);
  const auto got = readAll(kNamed, heldOut().size());
  int right = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == heldOut()[kNamed + i].label)
      ++right;
    else
      std::printf("  %-22s read %s\n", heldOut()[kNamed + i].label.c_str(), got[i].c_str());
  }
  std::printf("held-out expressions read exactly: %d of %zu (%.1f %%)\n", right, got.size(), 100.0 * right / got.size());
  EXPECT_GE(right, 170);
}
#endif
