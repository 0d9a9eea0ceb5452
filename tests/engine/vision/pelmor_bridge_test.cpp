// Functions 27 and 28 through the real engine, on the scripted model made at build time. Each test
// runs in a fresh process, so the generator slot starts empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;
namespace fs = std::filesystem;

namespace {

const fs::path kModels = PLUMO_TARVISH_MODELS;

Bytes load(const fs::path& dir) { return EngineHost::instance().call<Fn::pelmor_load>(dir.string()); }
Bytes strokes(const std::string& text, const std::string& lang = "en", float fraction = 0.6f) {
  return EngineHost::instance().call<Fn::pelmor_strokes>(text, lang, fraction);
}

TEST(PelmorBridge, StrokesBeforeAnyLoad) {
  Bytes out = strokes("hi");
  ASSERT_EQ(test::statusOf(out), 1);
  EXPECT_EQ(test::textOf(out), "tarvish model not loaded");
}

TEST(PelmorBridge, WireFormOfTheStrokes) {
  ASSERT_EQ(test::statusOf(load(kModels / "scripted")), 0);
  Bytes out = strokes("hi");
  ASSERT_EQ(test::statusOf(out), 0) << test::textOf(out);
  // Status, i32 1 stroke, i32 21 points, 42 floats.
  ASSERT_EQ(out.size(), 1u + 4 + 4 + 42 * 4);
  int32_t count = 0, points = 0;
  std::memcpy(&count, out.data() + 1, 4);
  std::memcpy(&points, out.data() + 5, 4);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(points, 21);
  float first[2], last[2];
  std::memcpy(first, out.data() + 9, 8);
  std::memcpy(last, out.data() + out.size() - 8, 8);
  EXPECT_FLOAT_EQ(first[0], 100.0f / 999);
  EXPECT_FLOAT_EQ(first[1], 200.0f / 999);
  EXPECT_FLOAT_EQ(last[0], 200.0f / 999);
  EXPECT_FLOAT_EQ(last[1], 300.0f / 999);
}

TEST(PelmorBridge, FailuresLeaveTheSlotAnswering) {
  ASSERT_EQ(test::statusOf(load(kModels / "scripted")), 0);
  Bytes out = strokes("hi", "xx");
  ASSERT_EQ(test::statusOf(out), 1);
  EXPECT_EQ(test::textOf(out), "unknown lang xx (expected en/ta/hi/bn/gu/pn/kn/ma/od/te/ur)");
  out = strokes("   ");
  ASSERT_EQ(test::statusOf(out), 1);
  EXPECT_EQ(test::textOf(out), "nothing rendered (empty ink)");
  // A text of 100,000 characters is refused before any canvas is made.
  out = strokes(std::string(100000, 'a'));
  ASSERT_EQ(test::statusOf(out), 1);
  EXPECT_EQ(test::textOf(out), "text too long: 100000 characters (at most 256)");
  EXPECT_EQ(test::statusOf(strokes("hi")), 0);

  // A failed load keeps the model that was there.
  out = load(kModels / "no such model");
  ASSERT_EQ(test::statusOf(out), 1);
  EXPECT_TRUE(test::textOf(out).starts_with("tokenizer: ")) << test::textOf(out);
  EXPECT_EQ(test::statusOf(strokes("hi")), 0);

  // A later good load replaces it: this one ends at once.
  ASSERT_EQ(test::statusOf(load(kModels / "scripted_eos")), 0);
  out = strokes("hi");
  ASSERT_EQ(test::statusOf(out), 0);
  EXPECT_TRUE(test::valueOf<std::vector<GhostStroke>>(out).empty());
}

TEST(PelmorBridge, LoadsWhileAGenerationRuns) {
  ASSERT_EQ(test::statusOf(load(kModels / "scripted")), 0);
  auto& host = EngineHost::instance();
  // Both are on the pool at once; the generation sees one whole model or the other.
  int64_t generation = host.callPrimary(static_cast<int32_t>(Fn::pelmor_strokes),
                                        EngineHost::encode(std::string("hi"), std::string("en"), 0.6f));
  int64_t swap =
      host.callPrimary(static_cast<int32_t>(Fn::pelmor_load), EngineHost::encode((kModels / "scripted_eos").string()));
  auto generated = host.wait(generation), loaded = host.wait(swap);
  ASSERT_TRUE(generated && loaded);
  ASSERT_EQ(test::statusOf(*loaded), 0);
  ASSERT_EQ(test::statusOf(*generated), 0);
  size_t n = test::valueOf<std::vector<GhostStroke>>(*generated).size();
  EXPECT_TRUE(n == 0 || n == 1) << n;
  EXPECT_TRUE(test::valueOf<std::vector<GhostStroke>>(strokes("hi")).empty());
}

}  // namespace
