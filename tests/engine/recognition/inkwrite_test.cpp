// The CTC text reader through the real engine, with tiny models generated at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;

namespace {

// Both model files are held as bytes, so the directory they were generated in need not outlive the
// setup.
struct Models {
  Bytes ctc, shortOutput;
};

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The static initialiser runs the Python generator once per process, and later calls return the
// same bytes. The process id in the directory name keeps test processes running side by side from
// overwriting each other's files.
const Models& models() {
  static const Models m = [] {
    auto dir = std::filesystem::temp_directory_path() / ("inkwrite_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string cmd = std::string("/usr/bin/python3 ") + PLUMO_SOURCE_DIR +
                      "/tests/engine/recognition/make_ctc_model.py " + dir.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Models out{readFile(dir / "ctc.onnx"), readFile(dir / "short.onnx")};
    std::filesystem::remove_all(dir);
    return out;
  }();
  return m;
}

Bytes load(const Bytes& model, const std::string& charset, const std::string& lm = "") {
  return EngineHost::instance().call<Fn::inkwrite_load>(model, charset, lm);
}

Bytes recognize(const std::vector<InkPoint>& points, const std::vector<uint32_t>& lens) {
  return EngineHost::instance().call<Fn::inkwrite_recognize>(points, lens);
}

// Right, up, left, right, up: with the test model and charset "hi " that spells "hi hi".
struct Ink {
  std::vector<InkPoint> points;
  std::vector<uint32_t> lens;
  // Points lie in one flat array and lens splits it, so both must grow together. An empty stroke
  // adds a length of 0 and no points.
  void stroke(std::vector<InkPoint> pts) {
    lens.push_back(static_cast<uint32_t>(pts.size()));
    points.insert(points.end(), pts.begin(), pts.end());
  }
};

// Eleven points in strokes of 3, 2, 2, 2 and 2. The edge-case test below counts on that total.
Ink hiHi() {
  Ink ink;
  ink.stroke({{0, 0, 0}, {5, 0, 5}, {10, 0, 10}});
  ink.stroke({{12, 0, 0}, {12, 10, 10}});
  ink.stroke({{30, 5, 0}, {20, 5, 10}});
  ink.stroke({{40, 0, 0}, {50, 0, 10}});
  ink.stroke({{52, 0, 0}, {52, 10, 10}});
  return ink;
}

// On an error status the envelope holds a message, not a Recognition, so a default value is
// returned. The failure is already recorded and the caller's own checks can still run.
Recognition recognized(const Ink& ink) {
  Bytes env = recognize(ink.points, ink.lens);
  EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env);
  return test::statusOf(env) == 0 ? test::valueOf<Recognition>(env) : Recognition{};
}

const std::string kLm = R"({"order": 3, "vocab": ["h", "i", " "], "counts": {"": {"h": 2, "i": 2, " ": 1}, "h": {"i": 4}}})";

}  // namespace

// First in the file: a fresh engine has nothing loaded.
TEST(Inkwrite, NothingLoaded) {
  // The empty ink must fail too: the check for a loaded model comes before any shortcut for ink
  // without points.
  for (const Ink& ink : {hiHi(), Ink{}}) {
    Bytes env = recognize(ink.points, ink.lens);
    EXPECT_EQ(test::statusOf(env), 1);
    EXPECT_EQ(test::textOf(env), "inkwrite model not loaded");
  }
}

// The language model with one empty row, which is skipped.
const std::string kLmWithAnEmptyRow =
    R"({"order": 3, "vocab": ["h", "i", " "], "counts": {"": {"h": 2, "i": 2, " ": 1}, "x": {}, "h": {"i": 4}}})";

TEST(Inkwrite, ReadsTheTextTheWeightsSpellWithWordBoxes) {
  // A language model of nothing but white space, including the Unicode spaces U+3000 and U+00A0,
  // counts as none given and loads, although it is not JSON.
  for (const std::string& lm : {std::string(""), std::string(" \n\t"), std::string("\u3000\u00a0\n"), kLm, kLmWithAnEmptyRow}) {
    ASSERT_EQ(test::statusOf(load(models().ctc, "hi ", lm)), 0);
    Recognition r = recognized(hiHi());
    EXPECT_EQ(r.text, "hi hi") << "lm: " << lm;
    EXPECT_EQ(r.frames, 5u);
    ASSERT_EQ(r.words.size(), 2u);
    // A box is left, top, width and height. Strokes 0 and 1 span x 0 to 12, and strokes 3 and 4
    // span x 40 to 52, so both are 12 wide. The middle stroke, read as the space, belongs to
    // neither box.
    EXPECT_EQ(r.words[0], (WordBox{"hi", 0, 0, 12, 10}));
    EXPECT_EQ(r.words[1], (WordBox{"hi", 40, 0, 12, 10}));
  }
}

// The five strokes give classes 1, 2, 3, 1, 2, and class n is the n-th character of the set. With
// " hi" that spells " hi h", whose leading space is missing from the result. In "hi \r\n\r\n" the
// space must survive the trimming, or class 3 would read as "?".
TEST(Inkwrite, CharacterSetsAreReplacedWholeAndLoseOnlyTheirTrailingLineBreaks) {
  struct Case {
    const char* charset;
    const char* text;
  } cases[] = {
      {"xy-", "xy-xy"},
      {"hi \r\n\r\n", "hi hi"},
      {" hi", "hi h"},  // a leading space is class 1
      {"h", "h??h?"},   // classes beyond the set
  };
  for (const auto& c : cases) {
    ASSERT_EQ(test::statusOf(load(models().ctc, c.charset)), 0);
    EXPECT_EQ(recognized(hiHi()).text, c.text) << c.charset;
  }
  // One word over all five strokes.
  ASSERT_EQ(test::statusOf(load(models().ctc, "xy-")), 0);
  // Class 3 is now "-" instead of a space, so nothing splits the text and the box also takes in
  // the middle stroke.
  Recognition r = recognized(hiHi());
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0], (WordBox{"xy-xy", 0, 0, 52, 10}));
}

// The failing loads pass "xy-" as their set, so a partly applied load would show up as "xy-xy"
// instead of "hi hi". A row that is empty is refused when it is the only one, although the model
// above with an empty row among filled ones loads.
TEST(Inkwrite, FailedLoadsKeepThePreviousRecogniser) {
  ASSERT_EQ(test::statusOf(load(models().ctc, "hi ")), 0);
  struct Case {
    Bytes model;
    std::string lm;
    const char* error;  // nullptr: the runtime's or the JSON reader's own text
  } cases[] = {
      {Bytes{1, 2, 3, 4, 5}, "", nullptr},
      {models().ctc, "{}", "char_lm: no counts"},
      {models().ctc, "[1]", "char_lm: no counts"},
      {models().ctc, R"({"counts": {"a": 3}})", "char_lm: bad row"},
      {models().ctc, R"({"counts": {"a": {}}})", "char_lm: bad row"},
      {models().ctc, "{\"counts\": ", nullptr},
  };
  for (const auto& c : cases) {
    Bytes env = load(c.model, "xy-", c.lm);
    EXPECT_EQ(test::statusOf(env), 1);
    if (c.error) {
      EXPECT_EQ(test::textOf(env), c.error);
    } else {
      EXPECT_FALSE(test::textOf(env).empty());
    }
    EXPECT_EQ(recognized(hiHi()).text, "hi hi") << "still the first recogniser";
  }
}

TEST(Inkwrite, InkEdgeCases) {
  ASSERT_EQ(test::statusOf(load(models().ctc, "hi ", kLm)), 0);

  Recognition none = recognized(Ink{{}, {0, 0}});
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.words.empty());
  EXPECT_EQ(none.frames, 0u);

  // Empty strokes and points after the last stroke change nothing.
  Ink padded;
  Ink plain = hiHi();
  // Offset of the current stroke in the flat array: 0, 3, 5, 7, 9. The padded ink ends up with ten
  // lengths, but still five frames.
  size_t at = 0;
  for (size_t s = 0; s < plain.lens.size(); ++s) {
    padded.stroke({});
    padded.stroke({plain.points.begin() + at, plain.points.begin() + at + plain.lens[s]});
    at += plain.lens[s];
  }
  // No length covers this point. If it were counted, the last word's box would stretch to 60 by
  // 100.
  padded.points.push_back({100, 100, 0});
  Recognition r = recognized(padded);
  EXPECT_EQ(r.text, "hi hi");
  EXPECT_EQ(r.frames, 5u);
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[1], (WordBox{"hi", 40, 0, 12, 10}));

  // The lengths now claim 3 + 2 + 2 + 2 + 3 = 12 points. Too many points are tolerated, too few
  // are an error.
  Ink overrun = hiHi();
  overrun.lens.back() += 1;
  Bytes env = recognize(overrun.points, overrun.lens);
  EXPECT_EQ(test::statusOf(env), 1);
  EXPECT_EQ(test::textOf(env), "stroke_lens sum to 12 but 11 points were given");
  EXPECT_EQ(recognized(hiHi()).text, "hi hi");
}

TEST(Inkwrite, AModelGivingFewerFramesThanItWasFedIsAnError) {
  // The load succeeds because the mismatch only appears once the model has run: five strokes need
  // 5 x 4 = 20 values and it returns 4.
  ASSERT_EQ(test::statusOf(load(models().shortOutput, "hi ")), 0) << "the test model needs ReduceSum";
  Bytes env = recognize(hiHi().points, hiHi().lens);
  EXPECT_EQ(test::statusOf(env), 1);
  EXPECT_EQ(test::textOf(env), "log_probs holds 4 values, fewer than 5 frames of 4 classes");
}
