// The script router, segment router, vision reader and mathematics reader through the real engine,
// with tiny constant-table models generated at test time.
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
namespace fs = std::filesystem;

namespace {

// The generated models live as long as the test process.
struct ModelDir {
  fs::path path;
  // Runs when the static in modelDir() is destroyed at process exit, so tests may load from these
  // paths at any time before that.
  ~ModelDir() { fs::remove_all(path); }
};

// The generator runs on the first call only. Other helpers build their directories below this
// path, so they are removed along with it.
const fs::path& modelDir() {
  static const ModelDir dir = [] {
    auto d = fs::temp_directory_path() / ("readers_test_" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::string cmd = std::string("/usr/bin/python3 ") + PLUMO_SOURCE_DIR +
                      "/tests/engine/recognition/make_reader_models.py " + d.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Returned as a temporary, this initialises the static directly without a copy. A second
    // ModelDir object would delete the directory as soon as it was destroyed.
    return ModelDir{d};
  }();
  return dir.path;
}

// A file that cannot be opened yields empty bytes rather than an error, so a wrong name shows up
// only in the load that uses it.
Bytes file(const std::string& name) {
  std::ifstream in(modelDir() / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string text(const std::string& name) {
  Bytes b = file(name);
  return std::string(b.begin(), b.end());
}

void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// F is named by the caller and the argument types are deduced, so a literal arrives with its own
// type. That is why calls spell out uint32_t{2} or std::string(...).
template <Fn F, class... A>
Bytes call(const A&... a) {
  return EngineHost::instance().call<F>(a...);
}

#define EXPECT_OK(env) EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env)
// The envelope is stored first because it is looked at twice and env is usually an engine call,
// which must run once. The do-while makes the macro a single statement, so it can be the body of a
// one-line loop.
#define EXPECT_ERROR(env, msg)              \
  do {                                      \
    Bytes e_ = (env);                       \
    EXPECT_EQ(test::statusOf(e_), 1);       \
    EXPECT_EQ(test::textOf(e_), msg);       \
  } while (0)

struct Ink {
  std::vector<InkPoint> points;
  std::vector<uint32_t> lens;
};

// Three strokes of six points, 18 in all; the tests on stroke lengths count on that total. Within
// a stroke y runs 0, 2, 4, 1, 3, 0.
Ink scribble() {
  Ink ink;
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < 6; ++i) ink.points.push_back({float(s * 10 + i), float((i * 7) % 5), double(i)});
    ink.lens.push_back(6);
  }
  return ink;
}

}  // namespace

// First in the file: a fresh engine has nothing loaded.
TEST(Readers, NothingLoadedAtStart) {
  EXPECT_FALSE(test::valueOf<bool>(call<Fn::inkscript_is_loaded>()));
  EXPECT_FALSE(test::valueOf<bool>(call<Fn::inkroute_is_loaded>()));
  EXPECT_FALSE(test::valueOf<bool>(call<Fn::inkvision_is_loaded>()));
  EXPECT_FALSE(test::valueOf<bool>(call<Fn::inkmath_is_loaded>()));
  Ink ink = scribble();
  EXPECT_ERROR(call<Fn::inkscript_classify>(ink.points, ink.lens), "script router not loaded");
  EXPECT_ERROR(call<Fn::inkroute_classify>(ink.points, ink.lens), "inkroute model not loaded");
  EXPECT_ERROR(call<Fn::inkvision_read>(ink.points, ink.lens), "inkvision model not loaded");
  EXPECT_ERROR(call<Fn::inkvision_render_png>(ink.points, ink.lens), "inkvision model not loaded");
  // Even empty ink is refused here, although it gives an empty result once a model is loaded.
  EXPECT_ERROR(call<Fn::inkmath_recognize>(std::vector<InkPoint>{}, std::vector<uint32_t>{}), "math model not loaded");
  // These two queries answer with an empty optional when nothing is loaded, where the reading
  // calls give an error.
  EXPECT_FALSE(test::valueOf<std::optional<Text>>(call<Fn::inkvision_loaded_script>()).has_value());
  EXPECT_FALSE(test::valueOf<std::optional<uint32_t>>(call<Fn::inkvision_memory_positions>()).has_value());
}

// The first two classes tie at 0.42232 and the earlier one, latin, is chosen. Empty ink gets the
// same answer as the scribble, since it is still put through the model.
TEST(ScriptRouter, ClassifiesWithTieToLatin) {
  ASSERT_EQ(test::statusOf(call<Fn::inkscript_load>((modelDir() / "router.onnx").string())), 0);
  ASSERT_TRUE(test::valueOf<bool>(call<Fn::inkscript_is_loaded>()));
  for (const Ink& ink : {scribble(), Ink{}}) {
    Bytes env = call<Fn::inkscript_classify>(ink.points, ink.lens);
    ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
    auto guess = test::valueOf<ScriptGuess>(env);
    EXPECT_EQ(guess.script, "latin");
    ASSERT_EQ(guess.probabilities.size(), 3u);
    EXPECT_NEAR(guess.probabilities[0], 0.42232, 1e-5);
    EXPECT_NEAR(guess.probabilities[1], 0.42232, 1e-5);
    EXPECT_NEAR(guess.probabilities[2], 0.15536, 1e-5);
    EXPECT_NEAR(guess.confidence, 0.42232, 1e-5);
  }
  Ink bad = scribble();
  // The lengths cover 4 of 5 points. This router wants an exact match, unlike the segment router,
  // which ignores points left over.
  bad.lens = {3, 1};
  bad.points.resize(5);
  EXPECT_ERROR(call<Fn::inkscript_classify>(bad.points, bad.lens), "stroke_lens sum to 4 but 5 points were given");
}

TEST(ScriptRouter, RejectedModelsKeepTheLoadedOne) {
  // The starting model answers devanagari, not latin, which is also the answer on a tie or on NaN.
  // A lost or replaced model would therefore be noticed below.
  ASSERT_EQ(test::statusOf(call<Fn::inkscript_load_bytes>(file("router_deva.onnx"))), 0);
  struct Case {
    Bytes model;
    std::string error;
  } cases[] = {
      {file("router_narrow.onnx"), "router.onnx wants [1, 1, 64, 64], expected (1, 3, H, W)"},
      {file("router_four.onnx"), "router.onnx emits 4 classes, expected 3 (latin, tamil, devanagari)"},
      {file("router_huge.onnx"), "router.onnx wants [1, 3, 100000, 100000], expected (1, 3, H, W)"},
  };
  for (const Case& c : cases) EXPECT_ERROR(call<Fn::inkscript_load_bytes>(c.model), c.error);
  Bytes garbage{1, 2, 3};
  // Models given as bytes are named "router.onnx" in errors, and those loaded from disk by their
  // full path. The text after that prefix is not compared.
  Bytes env = call<Fn::inkscript_load_bytes>(garbage);
  EXPECT_EQ(test::statusOf(env), 1);
  EXPECT_EQ(test::textOf(env).rfind("router.onnx: ", 0), 0u) << test::textOf(env);
  env = call<Fn::inkscript_load>(std::string("/nonexistent/router.onnx"));
  EXPECT_EQ(test::textOf(env).rfind("/nonexistent/router.onnx: ", 0), 0u) << test::textOf(env);

  Ink ink = scribble();
  auto guess = test::valueOf<ScriptGuess>(call<Fn::inkscript_classify>(ink.points, ink.lens));
  EXPECT_EQ(guess.script, "devanagari");
  // NaN scores are no error: the guess falls back to latin, and the confidence is reported as 0
  // rather than NaN.
  ASSERT_EQ(test::statusOf(call<Fn::inkscript_load_bytes>(file("router_nan.onnx"))), 0);
  guess = test::valueOf<ScriptGuess>(call<Fn::inkscript_classify>(ink.points, ink.lens));
  EXPECT_EQ(guess.script, "latin");  // every probability is NaN
  EXPECT_EQ(guess.confidence, 0.0);
  EXPECT_OK(call<Fn::inkscript_unload>());
  // Unloading twice must succeed, so callers need not ask first whether anything is loaded.
  EXPECT_OK(call<Fn::inkscript_unload>());
  EXPECT_FALSE(test::valueOf<bool>(call<Fn::inkscript_is_loaded>()));
  EXPECT_ERROR(call<Fn::inkscript_classify>(ink.points, ink.lens), "script router not loaded");
}

TEST(SegmentRouter, SoftmaxOverEveryValueAveragedOverClasses) {
  ASSERT_EQ(test::statusOf(call<Fn::inkroute_load>(file("route.onnx"), uint32_t{2})), 0);
  EXPECT_TRUE(test::valueOf<bool>(call<Fn::inkroute_is_loaded>()));
  Ink ink = scribble();
  auto scores = test::valueOf<std::vector<float>>(call<Fn::inkroute_classify>(ink.points, ink.lens));
  ASSERT_EQ(scores.size(), 2u);
  // The model gives three values for two classes. Softmax runs over all three, so the two scores
  // add up to 2/3 and not to 1.
  EXPECT_NEAR(scores[0], 1.0 / 3, 1e-6);
  EXPECT_NEAR(scores[1], 1.0 / 3, 1e-6);
  // No feature rows: zeros without a model run; extra points are ignored, too few fail.
  EXPECT_EQ(test::valueOf<std::vector<float>>(call<Fn::inkroute_classify>(std::vector<InkPoint>{}, std::vector<uint32_t>{})),
            (std::vector<float>{0, 0}));
  // Covers 12 of the 18 points, and the other six are ignored.
  std::vector<uint32_t> fewer{6, 6};
  auto partial = test::valueOf<std::vector<float>>(call<Fn::inkroute_classify>(ink.points, fewer));
  EXPECT_EQ(partial.size(), 2u);
  std::vector<uint32_t> more{6, 6, 7};
  EXPECT_ERROR(call<Fn::inkroute_classify>(ink.points, more), "stroke_lens sum to 19 but 18 points were given");
  // A class count of 0 is accepted and gives an empty result.
  ASSERT_EQ(test::statusOf(call<Fn::inkroute_load>(file("route.onnx"), uint32_t{0})), 0);
  EXPECT_TRUE(test::valueOf<std::vector<float>>(call<Fn::inkroute_classify>(ink.points, ink.lens)).empty());
  // The count is not compared with the model's output at load. Asking for 4 classes fails only
  // when classification finds 3 values.
  ASSERT_EQ(test::statusOf(call<Fn::inkroute_load>(file("route.onnx"), uint32_t{4})), 0);
  EXPECT_EQ(test::statusOf(call<Fn::inkroute_classify>(ink.points, ink.lens)), 1);
  EXPECT_EQ(test::statusOf(call<Fn::inkroute_load>(file("router.onnx"), uint32_t{2})), 1);
}

// The class count sizes every classification's result: a hostile one is refused at load, and the
// router loaded before it keeps classifying.
TEST(SegmentRouter, ClassCountsAbove1024AreRefused) {
  ASSERT_EQ(test::statusOf(call<Fn::inkroute_load>(file("route.onnx"), uint32_t{2})), 0);
  // The first count above the limit, and the largest one the type can hold.
  for (uint32_t classes : {1025u, 0xFFFFFFFFu}) {
    Bytes env = call<Fn::inkroute_load>(file("route.onnx"), classes);
    ASSERT_EQ(test::statusOf(env), 1) << classes;
    EXPECT_EQ(test::textOf(env), "class count " + std::to_string(classes) + " is above 1024");
  }
  Ink ink = scribble();
  EXPECT_EQ(test::valueOf<std::vector<float>>(call<Fn::inkroute_classify>(ink.points, ink.lens)).size(), 2u);
  // The limit itself is allowed, so the load succeeds and replaces the working router. The next
  // load puts a usable one back.
  ASSERT_EQ(test::statusOf(call<Fn::inkroute_load>(file("route.onnx"), uint32_t{1024})), 0);
  EXPECT_EQ(test::statusOf(call<Fn::inkroute_classify>(ink.points, ink.lens)), 1);  // the model gives 3 values
  ASSERT_EQ(test::statusOf(call<Fn::inkroute_load>(file("route.onnx"), uint32_t{2})), 0);
  EXPECT_EQ(test::valueOf<std::vector<float>>(call<Fn::inkroute_classify>(ink.points, ink.lens)).size(), 2u);
}

namespace {

// Lays out the three files under the names that a directory load looks for, with the chosen step
// model as step.onnx. The directory is named after the step alone, so a second call with the same
// step overwrites the first one's files.
fs::path visionDir(const std::string& step, const std::string& vocab) {
  fs::path d = modelDir() / ("vision_" + step);
  fs::create_directories(d);
  fs::copy_file(modelDir() / "vision.onnx", d / "vision.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(modelDir() / step, d / "step.onnx", fs::copy_options::overwrite_existing);
  write(d / "vocab.json", vocab);
  return d;
}

// Returns an empty reading on an error status, since the envelope then holds a message that cannot
// be decoded as a reading.
InkVisionReading read(const Ink& ink) {
  Bytes env = call<Fn::inkvision_read>(ink.points, ink.lens);
  EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env);
  return test::statusOf(env) == 0 ? test::valueOf<InkVisionReading>(env) : InkVisionReading{};
}

}  // namespace

TEST(VisionReader, ReadsDecodesAndReorders) {
  ASSERT_EQ(test::statusOf(call<Fn::inkvision_load>(visionDir("step_the.onnx", text("vocab.json")).string(), InkScript::latin)), 0);
  EXPECT_EQ(test::valueOf<std::optional<Text>>(call<Fn::inkvision_loaded_script>()), std::optional<Text>("latin"));
  // The same 24 appears as the middle dimension of the memory that vision.onnx returns, [1, 24,
  // 16], in the mismatch message further down.
  EXPECT_EQ(test::valueOf<std::optional<uint32_t>>(call<Fn::inkvision_memory_positions>()), std::optional<uint32_t>(24));
  InkVisionReading r = read(scribble());
  EXPECT_EQ(r.text, " the\u00e9");
  // Ids are one above the vocabulary's own, so 1 and 2 are its first two entries. The end token is
  // not part of the list.
  EXPECT_EQ(r.tokens, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r.tokenCount, 2u);
  EXPECT_FALSE(r.hitTokenCap);
  EXPECT_EQ(r.script, "latin");

  // The two step_deva cases use the same models and differ only in the script. The sign is moved
  // behind its consonant for devanagari and left in model order for latin.
  struct Case {
    std::string step;
    InkScript script;
    std::string text;
    size_t tokens;
    bool hitTokenCap;
  } cases[] = {
      {"step_never.onnx", InkScript::latin, std::string(96 * 4, ' '), 96, true},
      {"step_end.onnx", InkScript::tamil, "", 0, false},
      {"step_pad.onnx", InkScript::latin, "", 2, false},  // pad and start add no text
      {"step_deva.onnx", InkScript::devanagari, "\u0915\u093f", 2, false},
      {"step_deva.onnx", InkScript::latin, "\u093f\u0915", 2, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(test::statusOf(call<Fn::inkvision_load_bytes>(file("vision.onnx"), file(c.step), text("vocab.json"), c.script)), 0);
    // An empty page still goes through the models: step_never fills all 96 tokens from it.
    InkVisionReading got = read(Ink{});
    // This case never reaches its end token and stops at the cap. Its expected text is only a
    // filler of the right length, as " the" is 4 bytes and 96 x 4 = 384, so the start and the size
    // are checked instead.
    if (c.tokens == 96) {
      EXPECT_EQ(got.text.substr(0, 8), " the the");
      EXPECT_EQ(got.text.size(), 96u * 4) << c.step;
    } else {
      EXPECT_EQ(got.text, c.text) << c.step;
    }
    EXPECT_EQ(got.tokens.size(), c.tokens) << c.step;
    EXPECT_EQ(got.hitTokenCap, c.hitTokenCap) << c.step;
  }
  Ink bad = scribble();
  bad.lens = {3, 1};
  bad.points.resize(5);
  EXPECT_ERROR(call<Fn::inkvision_read>(bad.points, bad.lens), "stroke_lens sum to 4 but 5 points were given");
}

TEST(VisionReader, RendersPng) {
  ASSERT_EQ(test::statusOf(call<Fn::inkvision_load_bytes>(file("vision.onnx"), file("step_end.onnx"), text("vocab.json"),
                                                          InkScript::latin)), 0);
  Ink ink = scribble();
  Bytes env = call<Fn::inkvision_render_png>(ink.points, ink.lens);
  ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
  Bytes png = test::valueOf<Bytes>(env);
  ASSERT_GT(png.size(), 24u);
  // The fixed eight-byte PNG signature. The IHDR chunk follows with four bytes of length and four
  // of type, so its data starts at byte 16.
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  // IHDR: width 16, height 8, bit depth 8, colour type 2 (RGB).
  EXPECT_EQ(Bytes(png.begin() + 16, png.begin() + 26), (Bytes{0, 0, 0, 16, 0, 0, 0, 8, 8, 2}));
  // Rendering needs a loaded model even though its result is only an image, so it must fail after
  // the unload.
  EXPECT_OK(call<Fn::inkvision_unload>());
  EXPECT_ERROR(call<Fn::inkvision_render_png>(ink.points, ink.lens), "inkvision model not loaded");
}

TEST(VisionReader, MismatchedFilesAreRefusedAndTheLoadedModelStays) {
  const std::string vocab = text("vocab.json");
  // Tamil is loaded first and the refused loads ask for latin, so the script query at the end
  // shows whether any of them got through.
  ASSERT_EQ(test::statusOf(call<Fn::inkvision_load_bytes>(file("vision.onnx"), file("step_end.onnx"), vocab, InkScript::tamil)), 0);
  // Builds 97 dense entries, "t0": 0 to "t96": 96. With pad, bos and eos that implies 100 logits,
  // one more than step_99.onnx emits.
  std::string vocab97 = R"({"model": {"vocab": {)";
  for (int i = 0; i < 97; ++i) {
    if (i) vocab97 += ",";
    vocab97 += "\"t" + std::to_string(i) + "\": " + std::to_string(i);
  }
  vocab97 += "}}}";
  struct Case {
    std::string step, vocab, error;
  } cases[] = {
      {"step_99.onnx", vocab97,
       "step.onnx emits 99 logits but vocab.json implies 100 (97 tokens + pad + bos + eos) \u2014 they are from different models"},
      {"step_h.onnx", vocab, "step.onnx h_in is [2, 4, 256], expected (layers, 1, hidden)"},
      {"step_mem.onnx", vocab,
       "step.onnx expects memory [1, 48, 16] but vision.onnx returns [1, 24, 16] \u2014 they are from different models"},
      {"step_end.onnx", R"({"model": {"vocab": {"a": 0, "b": 2}}})",
       "id 2 is outside a 2-token vocabulary \u2014 ids must be dense from 0"},
  };
  for (const Case& c : cases) {
    EXPECT_ERROR(call<Fn::inkvision_load_bytes>(file("vision.onnx"), file(c.step), c.vocab, InkScript::latin), c.error);
  }
  // The vision model's input is checked by the same shape rules as the script router's, with its
  // own file name in the message.
  EXPECT_ERROR(call<Fn::inkvision_load_bytes>(file("router_narrow.onnx"), file("step_end.onnx"), vocab, InkScript::latin),
               "vision.onnx wants [1, 1, 64, 64], expected (1, 3, H, W)");
  EXPECT_ERROR(call<Fn::inkvision_load_bytes>(file("router_huge.onnx"), file("step_end.onnx"), vocab, InkScript::latin),
               "vision.onnx wants [1, 3, 100000, 100000], expected (1, 3, H, W)");
  fs::path empty = modelDir() / "empty_dir";
  fs::create_directories(empty);
  // None of the files exist here, and the error names vocab.json.
  EXPECT_ERROR(call<Fn::inkvision_load>(empty.string(), InkScript::latin),
               empty.string() + "/vocab.json: No such file or directory");
  EXPECT_EQ(test::valueOf<std::optional<Text>>(call<Fn::inkvision_loaded_script>()), std::optional<Text>("tamil"));
}

namespace {

// Three plain tokens, so ids 2 and 0 spell "zx". The end id 4 set in settings() lies outside this
// vocabulary.
const char* kTokenizer = R"({"model": {"type": "BPE", "vocab": {"x": 0, "y": 1, "z": 2}}, "added_tokens": [],
                            "decoder": {"type": "ByteLevel"}})";

// The name is a hash of step and settings, which gives each combination its own directory. The two
// models are copied and the two JSON files written under the fixed names that the loader expects.
fs::path mathDir(const std::string& step, const std::string& settings) {
  fs::path d = modelDir() / ("math_" + std::to_string(std::hash<std::string>{}(step + settings)));
  fs::create_directories(d);
  fs::copy_file(modelDir() / "math_encoder.onnx", d / "math_encoder.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(modelDir() / step, d / "math_step.onnx", fs::copy_options::overwrite_existing);
  write(d / "math_vocab.json", settings);
  write(d / "math_tokenizer.json", kTokenizer);
  return d;
}

// maxLen and extra are pasted in as raw JSON, so a case can pass a negative number or leave out a
// member. A case that passes its own extra must repeat d_model and bos if it wants them present.
std::string settings(const std::string& maxLen, const std::string& extra = R"("d_model": 8, "bos": -1)") {
  return R"({"dec_layers": 1, "nhead": 1, "head_dim": 1, "max_target_len": )" + maxLen + ", \"eos\": 4, " + extra + "}";
}

}  // namespace

TEST(MathReader, GreedyDecodingWithLaterTies) {
  ASSERT_EQ(test::statusOf(call<Fn::inkmath_load>(mathDir("math_step.onnx", settings("10")).string())), 0);
  EXPECT_TRUE(test::valueOf<bool>(call<Fn::inkmath_is_loaded>()));
  Ink ink = scribble();
  Bytes env = call<Fn::inkmath_recognize>(ink.points, ink.lens);
  ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
  auto r = test::valueOf<MathRecognition>(env);
  EXPECT_EQ(r.text, "zx");  // row 0 ties classes 2 and 3: the later one, id 2
  // Decoding ends well before the limit of 10, and the count matches the two letters, so the end
  // token is not counted.
  EXPECT_EQ(r.tokens, 2u);
  EXPECT_GT(r.frames, 0u);
  ink.points.push_back({99, 99, 9});  // points beyond the lengths change nothing
  EXPECT_EQ(test::valueOf<MathRecognition>(call<Fn::inkmath_recognize>(ink.points, ink.lens)).text, "zx");
  // 6 + 6 + 8 = 20 points are claimed and 18 are given. Surplus points are ignored, but missing
  // ones are an error.
  std::vector<uint32_t> tooMany{6, 6, 8};
  EXPECT_ERROR(call<Fn::inkmath_recognize>(scribble().points, tooMany), "stroke_lens sum to 20 but 18 points were given");
  auto none = test::valueOf<MathRecognition>(call<Fn::inkmath_recognize>(std::vector<InkPoint>{}, std::vector<uint32_t>{}));
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(none.frames, 0u);

  struct Case {
    std::string step, settings;
    uint32_t tokens;
  } cases[] = {{"math_step.onnx", settings("0"), 0}, {"math_step_blank.onnx", settings("5"), 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(test::statusOf(call<Fn::inkmath_load>(mathDir(c.step, c.settings).string())), 0);
    // Points and lengths come from two separate scribble() calls, which agree because the function
    // gives the same ink each time.
    auto got = test::valueOf<MathRecognition>(call<Fn::inkmath_recognize>(scribble().points, scribble().lens));
    EXPECT_EQ(got.tokens, c.tokens);
    EXPECT_EQ(got.text, "");
  }
}

// A member of the wrong kind is reported as missing: a bos of 1.5 or a max_target_len of -3 gets
// the same message as an absent one. A bos of -1 is accepted, as the default settings show.
TEST(MathReader, SettingsAreChecked) {
  struct Case {
    std::string settings, error;
  } cases[] = {
      {settings("10", R"("bos": 1)"), "math_vocab.json: missing d_model"},
      {settings("10", R"("d_model": 8, "bos": 1.5)"), "math_vocab.json: missing bos"},
      {R"({"dec_layers": 1, "head_dim": 1})", "math_vocab.json: missing nhead"},
      {settings("-3"), "math_vocab.json: missing max_target_len"},
  };
  ASSERT_EQ(test::statusOf(call<Fn::inkmath_load>(mathDir("math_step.onnx", settings("10")).string())), 0);
  for (const Case& c : cases) EXPECT_ERROR(call<Fn::inkmath_load>(mathDir("math_step.onnx", c.settings).string()), c.error);
  // The valid model loaded before the loop must still be there after every refused one.
  EXPECT_TRUE(test::valueOf<bool>(call<Fn::inkmath_is_loaded>()));
}
