// The writing lab's model against a scripted engine interface on the fake clock: exact values of
// what it sends, when, and what a late reply may still change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/async/fake_scheduler.h"
#include "experiments/handwriting/writing_lab_model.h"

namespace plumo::experiments::handwriting {
namespace {

namespace fs = std::filesystem;
using async::Millis;

// Keeps the completer of each promise handed to the model, in call order, so a test decides when
// and how a call settles. Nothing is taken out after settling, so pending.size() counts the calls
// made so far and pending.back() belongs to the latest.
template <class T>
struct Calls {
  std::vector<async::Completer<T>> pending;
  // The completer stays here while the task goes to the caller. A structured binding is not moved
  // implicitly on return, hence the std::move.
  async::Task<T> next() {
    auto [task, done] = async::makePending<T>();
    pending.push_back(done);
    return std::move(task);
  }
};

// Records what the model sends and leaves each call open until the test answers it.
struct Scripted {
  Calls<void> inkwriteLoad, gemmaLoad, pelmorLoad;
  Calls<bridge::Recognition> recognize;
  std::vector<std::vector<InkPoint>> recognizedPoints;
  std::vector<std::vector<uint32_t>> recognizedLengths;
  Calls<std::string> complete;
  std::vector<std::string> prompts;
  Calls<std::vector<bridge::GhostStroke>> strokes;
  std::vector<std::string> words;

  // The lambdas capture this, so the Scripted object must stay in place and outlive any engine
  // made from it. Arguments are recorded before the promise is handed out, so a test can inspect
  // them while the call is still open.
  WritingLabEngine engine() {
    WritingLabEngine e;
    e.inkwriteLoad = [this](std::vector<uint8_t>, std::string, std::string) { return inkwriteLoad.next(); };
    e.inkwriteRecognize = [this](std::vector<InkPoint> p, std::vector<uint32_t> l) {
      recognizedPoints.push_back(p);
      recognizedLengths.push_back(l);
      return recognize.next();
    };
    e.gemmaLoad = [this](std::string) { return gemmaLoad.next(); };
    e.gemmaComplete = [this](std::string prompt) {
      prompts.push_back(prompt);
      return complete.next();
    };
    e.pelmorLoad = [this](std::string) { return pelmorLoad.next(); };
    e.pelmorStrokes = [this](std::string word) {
      words.push_back(word);
      return strokes.next();
    };
    return e;
  }
};

// Only the text matters to these tests; the other parts of the reading are left empty or zero.
bridge::Recognition reading(const std::string& text) { return {text, {}, 0}; }

// Generated ink 0…10 wide and 0…5 high.
std::vector<bridge::GhostStroke> generatedWord() {
  // The height comes from the two strokes together: y starts at 0 in the first and reaches 5 in
  // both. Ink of height h therefore scales this word by h / 5, the factor behind the exact figures
  // in the placement checks.
  return {{{{0, 0}, {4, 5}}}, {{{6, 1}, {10, 5}}}};
}

// Gives each test a folder of model files, a scripted engine and two separate notions of time:
// clock runs the model's waits, micros stamps the pen points. Advancing one does not move the
// other.
class WritingLab : public ::testing::Test {
 protected:
  // The process id and test name in the folder's name keep tests run in parallel from sharing
  // files. The scripted loads ignore what they are given, so one byte of content per file is
  // enough.
  WritingLab() {
    root = fs::temp_directory_path() / ("plumo_writing_lab_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "assets" / "models");
    for (const char* f : {"tessary-text-ctc-v0.1.0.onnx", "tessary-text-ctc-v0.1.0.charset.txt",
                          "tessary-charlm-order6-v0.1.0.json"})
      std::ofstream(root / "assets" / "models" / f) << "x";
    fs::create_directories(root / "support" / "models" / "gemma-3-270m");
    fs::create_directories(root / "support" / "models" / "tarvish");
  }
  // The lab goes first, while the engine and the clock it was built with are still alive and its
  // files still exist.
  ~WritingLab() override {
    lab.reset();
    fs::remove_all(root);
  }
  // Builds and opens the lab, keeping what it prints in log. With ready set, the loads that were
  // started are resolved too; pass false to look at the state while they are open, or to make one
  // fail.
  void open(bool ready = true) {
    WritingLabSettings settings{(root / "assets").string(), (root / "support").string()};
    settings.routerStore = settings.latinStore = [] { return std::make_shared<canvas::ModelStore>("none", "none"); };
    lab = std::make_unique<WritingLabModel>(engine.engine(), settings, [this] { return micros; }, clock);
    testing::internal::CaptureStdout();
    lab->open();
    log = testing::internal::GetCapturedStdout();
    if (!ready) return;
    // A load that open() did not start has no completer, and back() on an empty vector is
    // undefined.
    for (auto* c : {&engine.inkwriteLoad, &engine.gemmaLoad, &engine.pelmorLoad})
      if (!c->pending.empty()) c->pending.back().resolve();
  }
  // A rightward stroke at height y; the clock moves 10 ms a point.
  void write(double x, double y, int points = 3) {
    // The pen-down takes no time, so three points from (100, 100) are (100, 100), (110, 101) and
    // (120, 102), with micros 20 ms further on at the end. The scheduler stays where it is, so the
    // wait after pen-up starts at its current time.
    lab->penDown({x, y});
    for (int i = 1; i < points; ++i) {
      micros += 10'000;
      lab->penMove({x + 10.0 * i, y + i});
    }
    lab->penUp();
  }
  // Write, read "text" and complete it with `completion`.
  void writeAndComplete(const std::string& text, const std::string& completion) {
    // Two strokes give ink of x 100…120 and y 100…152. The 200 ms let the reading start, and the
    // 600 ms after its answer let the completion be asked for.
    write(100, 100);
    write(100, 150);
    clock.advance(Millis(200));
    engine.recognize.pending.back().resolve(reading(text));
    clock.advance(Millis(600));
    // A failed ASSERT leaves only this helper, not the test that called it; it is here to keep
    // back() off an empty vector.
    ASSERT_FALSE(engine.complete.pending.empty());
    engine.complete.pending.back().resolve(completion);
  }

  fs::path root;
  // Members are destroyed in reverse order, so the clock and the engine must stay declared before
  // the lab.
  async::FakeScheduler clock;
  // Microseconds, read by the lab through a lambda. The start is not zero, so a first point at
  // time 0 shows that times are sent relative to the ink's beginning.
  int64_t micros = 5'000'000;
  Scripted engine;
  std::unique_ptr<WritingLabModel> lab;
  std::string log;
};

// Pieces are split at spaces and stripped of whatever is not an ASCII letter, then the first with
// at least two letters wins. "a" is too short, so "big" is taken; "don't" loses its apostrophe;
// fifteen letters are cut to twelve; the two bytes of é drop out of "élan" and leave "lan"; "42,"
// has no letters at all, so "ok" follows.
TEST(GhostWord, TheFirstPieceOfTwoAsciiLettersAtMostTwelve) {
  struct Case {
    const char* completion;
    std::optional<std::string> word;
  } cases[] = {{"a big dog", "big"},          {"don't", "dont"},         {" abcdefghijklmno", "abcdefghijkl"},
               {"  x 1 ?", std::nullopt},     {"x \xc3\xa9lan", "lan"},   {"", std::nullopt},
               {"\t42, ok!", "ok"}};
  for (const auto& c : cases) EXPECT_EQ(ghostWord(c.completion), c.word) << c.completion;
}

// The ink spans x 100…300 and y 100…150, so it is 50 high and the generated 5 scale by 10. The
// word starts 0.45 × 50 = 22.5 right of 300, at 322.5. Its last point (10, 5) lands at 322.5 + 100
// and 100 + 50.
TEST(GhostWord, PlacedAtTheInksHeightToItsRight) {
  std::vector<CapStroke> ink{{{{100, 100}, {300, 120}}, {0, 1}}, {{{150, 150}}, {2}}};
  auto placed = placeGhost(generatedWord(), ink);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1][1], (Pt{422.5, 150}));
  EXPECT_EQ(placed[0][0], (Pt{322.5, 100}));
  // Flat ink or flat generated ink: nothing.
  EXPECT_TRUE(placeGhost(generatedWord(), {{{{0, 100}, {50, 100}}, {0, 1}}}).empty());
  // Both generated points have y 2, so there is no height to divide by.
  EXPECT_TRUE(placeGhost({{{{0, 2}, {9, 2}}}}, ink).empty());
  EXPECT_TRUE(placeGhost({}, ink).empty());
}

// The box is x 10, y -50, 30 wide and 20 high with y upwards. Negating y turns its upper edge, -50
// + 20 = -30, into top 30 and its lower edge into bottom 50; x simply runs 10…40.
TEST(GhostWord, WordBoxesFlipIntoTheSurface) {
  EXPECT_EQ(boxToScreen({"hi", 10, -50, 30, 20}), (ScreenRect{10, 30, 40, 50}));
}

TEST_F(WritingLab, APenUpIsReadOnce200MsLaterWithYNegated) {
  open(false);
  EXPECT_EQ(lab->bannerText().text, "Loading recognizer\u2026");
  engine.inkwriteLoad.pending.back().resolve();
  EXPECT_EQ(lab->bannerText().text, "Write a line \u2014 recognition runs on pen-up.");
  write(100, 100);
  clock.advance(Millis(100));
  write(140, 100, 2);  // a second pen-up restarts the wait
  // The second pen-up came at 100 ms, so the reading is due at 300 ms. This stops at 299, past the
  // moment the first pen-up alone would have asked for.
  clock.advance(Millis(199));
  EXPECT_TRUE(engine.recognizedPoints.empty());
  clock.advance(Millis(1));
  ASSERT_EQ(engine.recognizedPoints.size(), 1u);
  EXPECT_EQ(engine.recognizedLengths[0], (std::vector<uint32_t>{3, 2}));
  // The points of all strokes come in one flat list, and the lengths {3, 2} split it: indexes 0 to
  // 2 are the first stroke, 3 and 4 the second.
  const auto& p = engine.recognizedPoints[0];
  EXPECT_FLOAT_EQ(p[0].y, -100);
  EXPECT_FLOAT_EQ(p[2].x, 120);
  EXPECT_FLOAT_EQ(p[2].y, -102);
  // Times are milliseconds from the first point. The second stroke's pen-down adds nothing to
  // micros, so it shares the 20 ms of the first stroke's last point.
  EXPECT_DOUBLE_EQ(p[0].t, 0);
  EXPECT_DOUBLE_EQ(p[1].t, 10);
  EXPECT_DOUBLE_EQ(p[3].t, 20);  // the clock ran on between the strokes
  EXPECT_EQ(lab->busyColour(), "accent");
  // A pen-up while the pass runs: its pass is dropped.
  write(200, 100);
  clock.advance(Millis(200));
  EXPECT_EQ(engine.recognizedPoints.size(), 1u);
  // The banner has to change within resolve() itself: the clock is not advanced before the next
  // check.
  engine.recognize.pending[0].resolve(reading("hi"));
  EXPECT_EQ(lab->bannerText().text, "hi");
  EXPECT_EQ(lab->busyColour(), std::nullopt);
}

// The files go after the fixture has made them and before open() looks for them. A missing
// recognizer takes over the banner, whereas a missing gemma is only logged.
TEST_F(WritingLab, MissingModelsAreReportedAndTurnTheirPartOff) {
  fs::remove(root / "assets" / "models" / "tessary-text-ctc-v0.1.0.onnx");
  // fs::remove deletes a folder only when it is empty, which this one is.
  fs::remove(root / "support" / "models" / "gemma-3-270m");
  open(false);
  EXPECT_EQ(lab->bannerText().kind, WritingLabModel::BannerText::error);
  EXPECT_EQ(lab->bannerText().text,
            "load: cannot read " + (root / "assets" / "models").string() + "/tessary-text-ctc-v0.1.0.onnx");
  EXPECT_FALSE(lab->loading());
  EXPECT_NE(log.find("[WritingLab] gemma model not found at " + (root / "support").string() +
                     "/models/gemma-3-270m \u2014 ghost text off\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(engine.gemmaLoad.pending.empty());
  write(100, 100);
  // Far beyond the 200 ms wait, so an empty list means that no reading was asked for, not that it
  // is still due.
  clock.advance(Millis(1000));
  EXPECT_TRUE(engine.recognizedPoints.empty());

  // gtest allows one stdout capture at a time; the one in open() has already ended.
  testing::internal::CaptureStdout();
  engine.pelmorLoad.pending.back().reject(std::make_exception_ptr(std::runtime_error("pelmor: bad weights")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WritingLab] pelmor load failed: pelmor: bad weights\n");
  EXPECT_FALSE(lab->pelmorReady());
}

// Here the folder exists and the load itself fails, unlike the missing folder, where no load is
// started.
TEST_F(WritingLab, AGemmaLoadFailureIsLogged) {
  open(false);
  testing::internal::CaptureStdout();
  engine.gemmaLoad.pending.back().reject(std::make_exception_ptr(std::runtime_error("gemma: no config.json")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WritingLab] gemma load failed: gemma: no config.json\n");
  EXPECT_FALSE(lab->gemmaReady());
}

TEST_F(WritingLab, AReadingIsContinuedAndItsFirstWordWrittenAsGhostInk) {
  open();
  writeAndComplete("a big", " big dog");
  EXPECT_EQ(engine.prompts, (std::vector<std::string>{"a big"}));
  EXPECT_EQ(lab->bannerText().text, "a big");
  EXPECT_EQ(lab->bannerText().ghost, " big dog");
  EXPECT_EQ(lab->busyColour(), "accent");  // ghost ink is being generated
  // The word is cut from the completion " big dog", not from the text that was read.
  ASSERT_EQ(engine.words, (std::vector<std::string>{"big"}));
  engine.strokes.pending.back().resolve(generatedWord());
  ASSERT_TRUE(lab->showsAccept());
  // Ink x 100…120, y 100…152: 52 high, so 10.4 times the generated 5, from x 120 + 0.45 × 52.
  EXPECT_NEAR(lab->ghostStrokes()[1][1].x, 120 + 0.45 * 52 + 10 * 10.4, 1e-4);
  // 100 + 5 × 10.4 = 152: the ghost word ends level with the ink's lowest point.
  EXPECT_NEAR(lab->ghostStrokes()[1][1].y, 152, 1e-4);
  EXPECT_EQ(lab->busyColour(), std::nullopt);

  const double t = lab->strokes().back().times.back() + 0;  // the clock has not moved since
  lab->accept();
  EXPECT_FALSE(lab->showsAccept());
  EXPECT_EQ(lab->ghostText(), "");
  // The two written strokes stay in front and the two ghost strokes are appended after them.
  ASSERT_EQ(lab->strokes().size(), 4u);
  // Accepted points are given times 8 ms apart, starting at the last written point and running on
  // from one stroke into the next: t, t + 8, then t + 16, t + 24.
  EXPECT_EQ(lab->strokes()[2].times, (std::vector<double>{t, t + 8}));
  EXPECT_EQ(lab->strokes()[3].times, (std::vector<double>{t + 16, t + 24}));
  // Accepting counts as new ink: it is read after the same 200 ms, with the ghost strokes
  // included.
  clock.advance(Millis(200));
  EXPECT_EQ(engine.recognizedLengths.back(), (std::vector<uint32_t>{3, 3, 2, 2}));
}

// Each of the three scenes leaves a call open, makes it stale with a pen-down or a Clear, and only
// then answers it.
TEST_F(WritingLab, WorkBegunBeforeAPenDownOrAClearChangesNothing) {
  open();
  // A completion landing after a pen-down.
  write(100, 100);
  write(100, 150);
  clock.advance(Millis(200));
  engine.recognize.pending.back().resolve(reading("a big"));
  clock.advance(Millis(600));
  // Must fall between the completion being asked for and its answer; that order is what makes the
  // answer stale.
  lab->penDown({300, 120});
  engine.complete.pending.back().resolve(" big dog");
  EXPECT_EQ(lab->ghostText(), "");
  EXPECT_TRUE(engine.words.empty());
  EXPECT_EQ(lab->busyColour(), "teal");  // the stale completion leaves the flag to newer work
  // Ends the stroke, and so starts the wait for the reading used in the next scene.
  lab->penUp();

  // Ghost ink landing after a Clear.
  clock.advance(Millis(200));
  engine.recognize.pending.back().resolve(reading("a big"));
  clock.advance(Millis(600));
  engine.complete.pending.back().resolve("big");
  // This is the first word asked for in the whole test, since the stale completion above asked for
  // none.
  ASSERT_EQ(engine.words.size(), 1u);
  lab->clear();
  engine.strokes.pending.back().resolve(generatedWord());
  EXPECT_FALSE(lab->showsAccept());
  EXPECT_TRUE(lab->strokes().empty());

  // A recognition landing after a Clear.
  write(100, 100);
  clock.advance(Millis(200));
  // The reading was already under way after the 200 ms, so Clear cannot cancel it by stopping a
  // timer; its answer has to be ignored.
  lab->clear();
  engine.recognize.pending.back().resolve(reading("late"));
  EXPECT_FALSE(lab->result());
  EXPECT_EQ(lab->bannerText().text, "Write a line \u2014 recognition runs on pen-up.");
  clock.advance(Millis(1000));
  EXPECT_EQ(engine.prompts.size(), 2u);  // no prediction of the late reading
}

// The engine and the clock outlive the lab here, so late answers and leftover timers still fire.
// None of them may reach the destroyed model or ask the engine for more.
TEST_F(WritingLab, WorkLandingAfterThePageClosedTouchesNothing) {
  open();
  writeAndComplete("a big", "big");
  ASSERT_EQ(engine.strokes.pending.size(), 1u);
  write(300, 100);
  clock.advance(Millis(200));
  lab.reset();  // the page closes with ghost ink and a recognition in flight
  engine.strokes.pending.back().resolve(generatedWord());
  engine.recognize.pending.back().resolve(reading("late"));
  // Runs any timer the closed page could have left on the clock; a further prompt would show in
  // the count.
  clock.advance(Millis(1000));
  EXPECT_EQ(engine.prompts.size(), 1u);
}

TEST_F(WritingLab, ARecognitionFailureStopsReadingUntilClear) {
  open();
  write(100, 100);
  clock.advance(Millis(200));
  engine.recognize.pending.back().reject(std::make_exception_ptr(std::runtime_error("inkwrite: no model")));
  EXPECT_EQ(lab->bannerText().text, "recognize: inkwrite: no model");
  write(100, 100);
  clock.advance(Millis(200));
  // The rejected call is still in the list, so a size of 1 means the second pen-up made no call.
  // After clear() the same stroke makes the second one.
  EXPECT_EQ(engine.recognize.pending.size(), 1u);
  lab->clear();
  write(100, 100);
  clock.advance(Millis(200));
  EXPECT_EQ(engine.recognize.pending.size(), 2u);
}

TEST_F(WritingLab, ACompletionWithoutAWordWritesNoInkAndAFailedOneEmptiesTheText) {
  open();
  writeAndComplete("a big", "big");
  engine.strokes.pending.back().resolve(generatedWord());
  ASSERT_TRUE(lab->showsAccept());
  // The next reading's completion has no word: the ghost ink goes, the text stays.
  clock.advance(Millis(0));
  lab->accept();
  // No pen is needed for this reading: accept() above started the wait.
  clock.advance(Millis(200));
  engine.recognize.pending.back().resolve(reading("a big big"));
  clock.advance(Millis(600));
  // Neither "4" nor "!" holds two letters, so no word is asked for and the count of words stays at
  // 1 while the text is still shown.
  engine.complete.pending.back().resolve(" 4 !");
  EXPECT_EQ(lab->ghostText(), " 4 !");
  EXPECT_FALSE(lab->showsAccept());
  EXPECT_EQ(engine.words.size(), 1u);
  // A completion that fails.
  write(300, 100);
  clock.advance(Millis(200));
  engine.recognize.pending.back().resolve(reading("more"));
  clock.advance(Millis(600));
  engine.complete.pending.back().reject(std::make_exception_ptr(std::runtime_error("gemma: busy")));
  EXPECT_EQ(lab->ghostText(), "");
  EXPECT_EQ(lab->busyColour(), std::nullopt);
}

// A model family already on disk: nothing to download.
canvas::ModelStorePtr presentStore(const std::string& id) {
  // An empty list from missing means that no file has to be fetched. Both lambdas take their
  // strings by value, so a coroutine holds its own copies.
  canvas::ModelCalls calls;
  calls.missing = [](std::string, std::string) -> async::Task<std::vector<std::string>> { co_return std::vector<std::string>{}; };
  calls.baseUrl = [](std::string) -> async::Task<std::string> { co_return std::string(); };
  return std::make_shared<canvas::ModelStore>(id, id, calls);
}

// The script and vision calls are coroutines that finish without waiting, so only the calls taken
// from the scripted engine need answering by hand. They refer to this test's locals.
TEST_F(WritingLab, TheVisionCardSumsTheGroupsAndAReadingClearsAnEarlierFailure) {
  std::vector<std::string> loads;
  std::vector<std::vector<uint32_t>> readLengths;
  int reads = 0;
  WritingLabEngine e = engine.engine();
  e.inkscriptLoad = [&](std::string file) -> async::Task<void> {
    loads.push_back(file);
    co_return;
  };
  e.inkscriptClassify = [](std::vector<InkPoint>, std::vector<uint32_t>) -> async::Task<bridge::ScriptGuess> {
    co_return bridge::ScriptGuess{"latin", 0.456, {}, 1.0};
  };
  e.inkvisionLoad = [&](std::string dir, bridge::InkScript) -> async::Task<void> {
    loads.push_back(dir);
    co_return;
  };
  e.inkvisionRead = [&](std::vector<InkPoint>, std::vector<uint32_t> l) -> async::Task<bridge::InkVisionReading> {
    readLengths.push_back(l);
    // Only the first read throws; later ones return the reading, which lets the test see the error
    // and then its disappearance.
    if (++reads == 1) throw std::runtime_error("inkvision: busy");
    co_return bridge::InkVisionReading{"hi", 5, {}, 3.4, 4.4, false, "latin"};
  };
  WritingLabSettings settings{(root / "assets").string(), (root / "support").string()};
  settings.routerStore = [] { return presentStore("router"); };
  settings.latinStore = [] { return presentStore("latin"); };
  lab = std::make_unique<WritingLabModel>(e, settings, [this] { return micros; }, clock);
  testing::internal::CaptureStdout();
  lab->open();
  testing::internal::GetCapturedStdout();
  // The gemma and pelmor loads stay open throughout; the vision card does not depend on them.
  engine.inkwriteLoad.pending.back().resolve();
  EXPECT_EQ(lab->visionCardText(), "Vision model not downloaded (27 MB)");
  auto fetched = lab->fetchVision();
  // With nothing to download the fetch must be finished on return, as nothing here advances the
  // clock for it.
  ASSERT_TRUE(fetched.done());
  // The order matters too: the router's model file comes first, then the latin family's folder.
  EXPECT_EQ(loads, (std::vector<std::string>{canvas::ModelStore("router", "router").directory() + "/router.onnx",
                                             canvas::ModelStore("latin", "latin").directory()}));
  EXPECT_EQ(lab->visionCardText(), "Loaded \u2014 write something");

  write(100, 100);
  clock.advance(Millis(200));
  engine.recognize.pending.back().resolve(reading("hi"));
  EXPECT_EQ(lab->visionCardText(), "inkvision: busy");
  EXPECT_TRUE(lab->visionCardIsError());
  // Starts 10 to the right of the first stroke's end at x 120, so the two are read together as one
  // part with lengths {3, 2}.
  lab->penDown({130, 100});  // a second stroke of the same word
  lab->penMove({140, 100});
  lab->penUp();
  clock.advance(Millis(200));
  engine.recognize.pending.back().resolve(reading("hi"));
  EXPECT_EQ(readLengths.back(), (std::vector<uint32_t>{3, 2}));
  // 0.456 is shown as 46%, and 3.4 and 4.4 ms as 3 and 4.
  EXPECT_EQ(lab->visionCardText(), "hi   \u00b7   latin 46%, 1 part, 3 + 4 ms, 5 tok");
  EXPECT_FALSE(lab->visionCardIsError());
  EXPECT_FALSE(lab->showsFetch());
}

}  // namespace
}  // namespace plumo::experiments::handwriting
