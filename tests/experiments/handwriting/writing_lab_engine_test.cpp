// The writing lab on the real engine: recognition I's tiny CTC model in a temporary asset folder,
// the language model's folder missing or broken, and the vision card against a fake model store
// on 127.0.0.1 serving recognition II's tiny models (PLUMO_MODELS_ROOT), all on the fake clock.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/bridge/reply_ports.h"
#include "experiments/handwriting/writing_lab_model.h"
#include "tests/canvas/recognition/recognition_fixture.h"
#include "tests/engine/services/gemma_fixture.h"
#include "tests/support/fake_server.h"

namespace plumo::experiments::handwriting {
namespace {

namespace fs = std::filesystem;
using app::test::run;
using app::test::runUntil;

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WritingLabEngineTest : public canvas::test::RecognitionTest {
 protected:
  ~WritingLabEngineTest() override {
    lab.reset();
    ::unsetenv("PLUMO_MODELS_ROOT");
  }
  // `settled` runs before the log is read, while the loads may still be answering.
  void open(const std::function<void()>& settled = {}) {
    WritingLabSettings settings{assets.string(), dir + "/support"};
    lab = std::make_unique<WritingLabModel>(WritingLabEngine::bridge(), settings, [this] { return micros; }, clock);
    lab->onChange = [this] { cards.push_back(lab->visionCardText()); };
    testing::internal::CaptureStdout();
    lab->open();
    runUntil([&] { return !lab->loading(); });
    if (settled) settled();
    log = testing::internal::GetCapturedStdout();
  }
  // A rightward word at (x, y).
  void word(double x, double y) {
    lab->penDown({x, y});
    for (int i = 1; i <= 4; ++i) {
      micros += 20'000;
      lab->penMove({x + 8.0 * i, y});
    }
    lab->penUp();
  }
  // Serves the router and the Latin family (`step` as its step model).
  void serve(const std::string& router, const std::string& step) {
    const fs::path m = canvas::test::models();
    files = {{"tessary-router-v0.2.1/router.onnx", bytesOf(m / router)},
             {"tessary-latin-v0.2.1/vision.onnx", bytesOf(m / "vision.onnx")},
             {"tessary-latin-v0.2.1/step.onnx", bytesOf(m / step)},
             {"tessary-latin-v0.2.1/vocab.json", bytesOf(m / "vocab.json")}};
    server.http().Get(R"(/models/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = files.find(req.matches[1]);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server.start();
    ::setenv("PLUMO_MODELS_ROOT", server.url().c_str(), 1);
  }
  void fetch() {
    auto t = lab->fetchVision();
    runUntil([&] { return t.done(); });
  }
  // Pen-up, the recognition 200 ms later and the vision reading after it.
  void settle() {
    clock.advance(std::chrono::milliseconds(200));
    runUntil([&] { return lab->busyColour() == std::nullopt && !lab->visionReading(); });
  }

  int64_t micros = 1'000'000;
  std::unique_ptr<WritingLabModel> lab;
  std::vector<std::string> cards;
  std::string log;
  std::map<std::string, std::string> files;
  plumo::test::FakeServer server;
};

TEST_F(WritingLabEngineTest, APenUpIsReadBySmallModelWithYNegated) {
  installCtcAssets();
  open();
  EXPECT_EQ(lab->bannerText().text, "Write a line \u2014 recognition runs on pen-up.");
  EXPECT_NE(log.find("[WritingLab] gemma model not found at " + dir + "/support/models/gemma-3-270m \u2014 ghost text off\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[WritingLab] tarvish model not found at " + dir + "/support/models/tarvish \u2014 ghost ink off\n"),
            std::string::npos);
  word(100, 200);
  settle();
  ASSERT_TRUE(lab->result()) << lab->bannerText().text;
  // What the engine reads of the same ink, flipped into its y-up space, asked directly.
  auto [points, lengths] = flatten(lab->strokes(), {0});
  EXPECT_FLOAT_EQ(points[0].y, -200);
  EXPECT_EQ(lab->result()->text, run(app::inkwriteRecognize(points, lengths)).text);
  EXPECT_FALSE(lab->result()->text.empty());
  EXPECT_EQ(lab->bannerText().text, lab->result()->text);
}

TEST_F(WritingLabEngineTest, ATinyLanguageModelContinuesTheReadingAsGhostText) {
  installCtcAssets();
  // Every word it does not know continues as "ran", and "ran" as itself.
  plumo::test::makeGemma(dir + "/support/models/gemma-3-270m",
                         plumo::test::successorSpec({"<pad>", "<eos>", "<bos>", "<unk>"}, plumo::test::storySuccessors()));
  open([&] { runUntil([&] { return lab->gemmaReady(); }); });
  word(100, 200);
  settle();
  ASSERT_TRUE(lab->result());
  clock.advance(std::chrono::milliseconds(599));
  EXPECT_EQ(lab->busyColour(), std::nullopt);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(lab->busyColour(), "teal");
  runUntil([&] { return !lab->ghostText().empty(); });
  EXPECT_EQ(lab->ghostText().rfind(" ran ran", 0), 0u) << lab->ghostText();
  EXPECT_EQ(lab->bannerText().ghost, lab->ghostText());
  runUntil([&] { return lab->busyColour() == std::nullopt; });
  EXPECT_FALSE(lab->showsAccept());  // no ink generator: no ghost ink
}

TEST_F(WritingLabEngineTest, WithoutItsModelNothingIsRecognisedAndABrokenGemmaIsLogged) {
  const std::string gemma = dir + "/support/models/gemma-3-270m";
  fs::create_directories(gemma);  // present, but empty
  std::string refusal;
  open([&] {
    // The same load asked directly gives the engine's refusal.
    auto again = app::gemmaLoad(gemma);
    runUntil([&] { return again.done(); });
    try {
      again.get();
    } catch (const std::exception& e) {
      refusal = e.what();
    }
  });
  ASSERT_FALSE(refusal.empty());
  EXPECT_EQ(lab->bannerText().text,
            "load: cannot read " + (assets / "models").string() + "/tessary-text-ctc-v0.1.0.onnx");
  // The page's own load runs beside that one on the engine's workers and may answer later.
  const std::string line = "[WritingLab] gemma load failed: " + refusal + "\n";
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (log.find(line) == std::string::npos && g_get_monotonic_time() < deadline) {
    testing::internal::CaptureStdout();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    log += testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(log.find(line), std::string::npos) << log;
  word(100, 200);
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(lab->result());
  EXPECT_FALSE(lab->gemmaReady());
}

TEST_F(WritingLabEngineTest, FetchCountsTheFilesThenTheCardShowsTheReading) {
  installCtcAssets();
  serve("script_latin.onnx", "step_the.onnx");
  open();
  EXPECT_EQ(lab->visionCardText(), "Vision model not downloaded (27 MB)");
  EXPECT_TRUE(lab->showsFetch());
  word(100, 200);
  settle();  // no vision reading before a Fetch
  EXPECT_EQ(lab->visionCardText(), "Vision model not downloaded (27 MB)");

  cards.clear();
  fetch();
  std::vector<std::string> counts;
  for (const auto& c : cards)
    if (c.rfind("Fetching ", 0) == 0 && (counts.empty() || counts.back() != c)) counts.push_back(c);
  EXPECT_EQ(counts, (std::vector<std::string>{"Fetching 27 MB\u2026", "Fetching 0 of 3 files\u2026", "Fetching 1 of 3 files\u2026",
                                              "Fetching 2 of 3 files\u2026", "Fetching 3 of 3 files\u2026"}));
  EXPECT_EQ(lab->visionCardText(), "Loaded \u2014 write something");
  EXPECT_FALSE(lab->showsFetch());

  word(300, 200);  // a second word group, far to the right
  settle();
  const std::string card = lab->visionCardText();
  // Each group reads " theé" (the vocabulary's words carry their space); kept texts join with one more.
  EXPECT_EQ(card.rfind(" the\u00e9  the\u00e9   \u00b7   latin 99%, 2 parts, ", 0), 0u) << card;
  EXPECT_TRUE(card.ends_with(" ms, 4 tok")) << card;
}

TEST_F(WritingLabEngineTest, EmptyReadingsReadNothing) {
  installCtcAssets();
  serve("script_latin.onnx", "step_end.onnx");
  open();
  fetch();
  word(100, 200);
  settle();
  const std::string card = lab->visionCardText();
  EXPECT_EQ(card.rfind("read nothing (latin 99%, 1 part, ", 0), 0u) << card;
  EXPECT_EQ(card.back(), ')');
}

TEST_F(WritingLabEngineTest, AReadingCutOffAtItsTokenCapSaysSo) {
  installCtcAssets();
  serve("script_latin.onnx", "step_never.onnx");
  open();
  fetch();
  word(100, 200);
  settle();
  const std::string card = lab->visionCardText();
  EXPECT_TRUE(card.ends_with(", 96 tok \u00b7 cut off")) << card;
}

TEST_F(WritingLabEngineTest, AGuessedScriptWithoutItsFilesAsksForAFetch) {
  installCtcAssets();
  serve("script_tamil.onnx", "step_the.onnx");
  open();
  fetch();
  ASSERT_EQ(lab->visionCardText(), "Loaded \u2014 write something");
  word(100, 200);
  settle();
  EXPECT_EQ(lab->visionCardText(), "tamil needs its model \u2014 press Fetch");
  EXPECT_TRUE(lab->visionCardIsError());
  EXPECT_TRUE(lab->showsFetch());
  EXPECT_FALSE(lab->visionReady());
  // Fetching now tries the Tamil family, which the store does not serve.
  testing::internal::CaptureStdout();
  fetch();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lab->visionCardText(), "download failed \u2014 see the log for which file");
}

}  // namespace
}  // namespace plumo::experiments::handwriting
