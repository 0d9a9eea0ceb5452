// Routes, readers, the script router and the model stores on the real engine with tiny models.
// The segment router cannot be unloaded, so the tests that load it live in this binary only.
#include <gtest/gtest.h>

#include <fstream>

#include "app/bridge/engine_calls.h"
#include "canvas/recognition/script_text_recogniser.h"
#include "tests/canvas/recognition/recognition_fixture.h"
#include "tests/support/fake_server.h"

namespace plumo::canvas::test {
namespace {

namespace fs = std::filesystem;
using app::test::run;

// Reads a whole model file in binary for the engine call that takes bytes instead of a path. A
// file that cannot be opened gives an empty vector.
std::vector<uint8_t> bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Gives the reader tests numbered pages, a segment made by the real rules and one vision slot,
// which the readers of a test share. GoogleTest builds a new fixture for each test, so the slot
// starts empty every time.
class Readers : public RecognitionTest {
 protected:
  // Ids run from 1 in list order, so a stroke's id is its index plus one. The expected strokeIds
  // in the tests count on this.
  app::StrokeList page(std::vector<app::CommittedStroke> list) {
    app::StrokeList out;
    int32_t id = 1;
    for (auto& s : list) {
      s.id = id++;
      out.push_back(app::makeStroke(std::move(s)));
    }
    return out;
  }
  // The expectation does not stop the test, so an empty page returns a blank segment instead of
  // reading past the end of the vector.
  InkSegment textSegment(const app::StrokeList& strokes) {
    auto segments = segmentPage(strokes);
    EXPECT_EQ(segments.size(), 1u);
    return segments.empty() ? InkSegment{} : segments[0];
  }
  VisionSlotPtr slot = std::make_shared<VisionSlot>();
};

TEST_F(Readers, RouterAnswersMoveASegmentOnlyWhenConfident) {
  const app::StrokeList strokes = page({word(20, 100)});
  const InkSegment text = textSegment(strokes);
  // The first two models leave the segment as text at 0.5. The third moves it to maths, and the
  // segment then carries the router's 0.7 as its confidence.
  struct Case {
    const char* model;
    SegmentKind kind;
    double confidence;
  } cases[] = {{"route_text55.onnx", SegmentKind::text, 0.5},
               {"route_even.onnx", SegmentKind::text, 0.5},
               {"route_math70.onnx", SegmentKind::math, 0.7}};
  // The path leads nowhere on purpose: the loop loads each model into the engine itself, and the
  // router asks whichever one is there.
  ModelSegmentRouter router("/nonexistent.onnx");
  for (const Case& c : cases) {
    // Loading replaces the model of the case before, so it has to come ahead of refineRoutes.
    run(app::inkrouteLoad(bytesOf(models() / c.model), uint32_t{2}));
    auto routed = run(refineRoutes({text}, strokes, router));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].kind, c.kind) << c.model;
    EXPECT_NEAR(routed[0].confidence, c.confidence, 1e-6) << c.model;
  }
  // A diagram keeps its route whatever the router says.
  const app::StrokeList sparse = page({app::test::penStroke({{0, 0, 1}, {88, 88, 1}})});
  // The stroke spans 88 and its width of 1 widens the box to 90 by 90, with little ink in it. The
  // last model of the table is still loaded, the one that moved text to maths, so an unprotected
  // diagram would be at risk here.
  auto diagram = run(refineRoutes(segmentPage(sparse), sparse, router));
  EXPECT_EQ(diagram[0].kind, SegmentKind::diagram);
  EXPECT_DOUBLE_EQ(diagram[0].confidence, 0.6);
}

TEST_F(Readers, CtcReaderReadsWordsAndTurnsOffWithoutItsAssets) {
  installCtcAssets();
  CtcTextRecogniser ctc(ctcAssets());
  // Right, up, left, right, up: the tiny model spells "hi hi".
  const app::StrokeList strokes =
      page({app::test::penStroke({{0, 100, 1}, {5, 100, 1}, {10, 100, 1}}),
            app::test::penStroke({{12, 100, 1}, {12, 90, 1}}), app::test::penStroke({{30, 95, 1}, {20, 95, 1}}),
            app::test::penStroke({{40, 100, 1}, {50, 100, 1}}), app::test::penStroke({{52, 100, 1}, {52, 90, 1}})});
  auto r = run(ctc.recognise(textSegment(strokes), strokes));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "hi hi");
  EXPECT_EQ(r->modelVersion, "tessary-text-ctc-v0.1.0+charlm6");
  EXPECT_EQ(r->strokeIds, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(r->frames, 5);
  ASSERT_EQ(r->words.size(), 2u);
  // The engine's box (y-up, lower edge -100, 10 high) back in page units.
  EXPECT_EQ(r->words[1].text, "hi");
  // The second word is strokes 4 and 5, which span 40 to 52 across and 90 to 100 down. The
  // engine's upper edge is -100 + 10 = -90, which flips to a top of 90; flipping the lower edge
  // instead would put the box at 100.
  EXPECT_EQ(r->words[1].box, (InkBox{40, 90, 12, 10}));

  CtcTextRecogniser missing({"/nonexistent/m.onnx", "/nonexistent/c.txt", "/nonexistent/l.json"});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(run(missing.recognise(textSegment(strokes), strokes)));
  // The second try gives nothing and prints nothing: the reader remembers that its assets failed,
  // so a page full of writing does not repeat the line. The line names the first of the three
  // missing files.
  EXPECT_FALSE(run(missing.recognise(textSegment(strokes), strokes)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[recognition] text model unavailable on this platform: /nonexistent/m.onnx: no such asset\n");
  // No points: nothing read, nothing loaded.
  app::StrokeList empty = page({app::test::penStroke({})});
  // The segment is written out by hand because a stroke without points has no box, and segmentPage
  // would return nothing to pass on.
  EXPECT_FALSE(run(ctc.recognise(InkSegment{SegmentKind::text, {}, 0.5, {0}, {1}}, empty)));
}

TEST_F(Readers, MathReaderFlagsTheTokenCapAndKeepsTheText) {
  const app::StrokeList strokes = page({word(20, 100)});
  const InkSegment segment = textSegment(strokes).routed(SegmentKind::math, 0.45);
  // With this step model the decoding does not end by itself and runs until the cap. The reading
  // is kept and flagged in the output, not thrown away.
  installVisionStore("tessary-mathdigits", "step_never.onnx");
  VisionMathRecogniser never(mathVisionStore(), slot);
  testing::internal::CaptureStdout();
  auto r = run(never.recognise(segment, strokes));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SegmentKind::math);
  EXPECT_EQ(r->text.substr(0, 7), "the the");
  EXPECT_EQ(out, "[recognition] math reading hit the token cap: " + r->text + "\n");
  // The label is that of the Latin model even though the files sit in the maths directory, and it
  // is what gets stored with the reading.
  EXPECT_EQ(r->modelVersion, "tessary-latin-v0.2.1");

  // The directory is the same, but the files changed: a fresh slot loads them.
  installVisionStore("tessary-mathdigits", "step_the.onnx");
  VisionMathRecogniser ends(mathVisionStore(), std::make_shared<VisionSlot>());
  testing::internal::CaptureStdout();
  r = run(ends.recognise(segment, strokes));
  // This model ends its text itself, so the line about the cap must not appear.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "the\u00e9");
}

TEST_F(Readers, MathReaderWithoutWeightsTurnsOffForTheRun) {
  const app::StrokeList strokes = page({word(20, 100)});
  const InkSegment segment = textSegment(strokes).routed(SegmentKind::math, 0.45);
  VisionMathRecogniser math(mathVisionStore(), slot);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(run(math.recognise(segment, strokes)));
  // The weights arrive between the two tries, yet the same reader still gives nothing and adds no
  // second line. It settled the matter on its first try, unlike the script reader, which takes up
  // a model installed later.
  installVisionStore("tessary-mathdigits", "step_the.onnx");
  EXPECT_FALSE(run(math.recognise(segment, strokes)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[recognition] vision weights not present at " + (support / "tessary-mathdigits").string() + "\n");
}

TEST_F(Readers, NonLatinWritingIsTakenOffTheMathsRoute) {
  const app::StrokeList strokes = page({word(20, 100)});
  const InkSegment math = textSegment(strokes).routed(SegmentKind::math, 0.45);
  // The first router is sure enough of Devanagari to overrule maths. The second falls short and
  // the third answers Latin, so both leave the segment on maths and print nothing.
  struct Case {
    const char* router;
    SegmentKind kind;
    std::string line;
  } cases[] = {
      {"script_deva96.onnx", SegmentKind::text,
       "[recognition] devanagari p=0.960 overrules math p=0.450 — sent to text\n"},
      {"script_deva949.onnx", SegmentKind::math, ""},
      {"script_latin.onnx", SegmentKind::math, ""},
  };
  for (const Case& c : cases) {
    // The engine holds on to its script router between cases, so it is unloaded to make the file
    // installed next the one that answers.
    run(app::EngineLib::instance().api().call<bridge::Fn::inkscript_unload>());
    installScriptRouter(c.router);
    ScriptTextRecogniser reader(slot, ctcAssets());
    testing::internal::CaptureStdout();
    // Both segments cover the same ink, but the second is already text and passes through
    // unchanged. That is why the Devanagari case expects one line and not two.
    auto out = run(nonLatinIsText({math, math.routed(SegmentKind::text, 0.5)}, strokes, reader));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.router;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, c.kind) << c.router;
    // Moving a segment to another route must not lose its strokes, since the stored reading is
    // tied to their ids.
    EXPECT_EQ(out[0].strokeIds, math.strokeIds);
    EXPECT_EQ(out[1].kind, SegmentKind::text);
  }
}

TEST_F(Readers, InkTheMathsCheckSentToTextIsNotClassifiedAgainForItsReading) {
  installCtcAssets();
  installScriptRouter("script_deva96.onnx");
  // The Devanagari model has to be complete: otherwise the reading would fall back to CTC, and its
  // version could no longer show which script was assumed.
  installVisionStore("tessary-hindi", "step_the.onnx");
  const app::StrokeList strokes = page({word(20, 100), word(20, 300)});
  const std::vector<InkSegment> segments = segmentPage(strokes);
  ASSERT_EQ(segments.size(), 2u);
  ScriptTextRecogniser reader(slot, ctcAssets());
  testing::internal::CaptureStdout();
  auto routed = run(nonLatinIsText({segments[0].routed(SegmentKind::math, 0.45)}, strokes, reader));
  // The line about overruling maths is expected here and checked in the test above; capturing it
  // just keeps it out of the test output.
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(routed[0].kind, SegmentKind::text);
  // A router that answers Latin now shows whether the reading asked again.
  run(app::inkscriptLoad((models() / "script_latin.onnx").string()));
  auto r = run(reader.recognise(routed[0], strokes));
  ASSERT_TRUE(r);
  // The Latin router is loaded by now, so this version can come only from the answer kept by the
  // maths check.
  EXPECT_EQ(r->modelVersion, "tessary-devanagari-v0.2.1");
  // The check's answer serves that one reading; other ink, and the same ink read again, are
  // classified afresh.
  for (const InkSegment& again : {segments[1], routed[0]}) {
    r = run(reader.recognise(again, strokes));
    ASSERT_TRUE(r);
    // Asked again, the router says Latin, which goes to the CTC reader. For routed[0] this shows
    // that the kept answer was used up by the first reading.
    EXPECT_EQ(r->modelVersion, kCtcLabel);
  }
}

TEST_F(Readers, TamilWordsUseTheirModelOrFallBackToCtcWithOneLine) {
  installCtcAssets();
  installScriptRouter("script_tamil.onnx");
  const app::StrokeList strokes = page({word(20, 100), word(200, 100)});  // two words, one line
  // The words start 180 apart and strokes link only below 40 across, so segmentPage would part
  // them. Building the segment by hand keeps both words in one line.
  const InkSegment line{SegmentKind::text, InkBox{19, 99, 212, 2}, 0.5, {0, 1}, {1, 2}};
  {
    // The directory alone is enough for the router to be asked, while the missing files make the
    // Tamil reading fail. Both are needed to reach the fallback.
    fs::create_directories(support / "tessary-tamil");  // a download begun, not finished
    ScriptTextRecogniser reader(slot, ctcAssets());
    testing::internal::CaptureStdout();
    auto first = run(reader.recognise(line, strokes));
    // The second reading falls back to CTC as well but must not print the line again.
    auto second = run(reader.recognise(line, strokes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[recognition] tamil weights not downloaded\n");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->modelVersion, kCtcLabel);
  }
  installVisionStore("tessary-tamil", "step_the.onnx");
  ScriptTextRecogniser reader(slot, ctcAssets());
  auto r = run(reader.recognise(line, strokes));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modelVersion, "tessary-tamil-v0.2.1");
  // Each word goes through the model by itself and the results are joined with a space, so the
  // tiny model's one answer appears twice.
  EXPECT_EQ(r->text, "the\u00e9 the\u00e9");
  ASSERT_EQ(r->words.size(), 2u);
  EXPECT_LT(r->words[0].box.x, r->words[1].box.x);
  // The slot still names the loaded model after the reading is over, so the next reading with the
  // same directory can find it there.
  EXPECT_EQ(slot->loadedDir(), (support / "tessary-tamil").string());
}

TEST_F(Readers, WritingIsNotClassifiedUntilAnotherScriptsReaderIsInstalled) {
  installCtcAssets();
  installScriptRouter("script_tamil.onnx");  // takes everything for Tamil
  const app::StrokeList strokes = page({word(20, 100)});
  // No Tamil directory exists yet, unlike in the test above. Had the router been asked, its answer
  // would have led to the line about missing weights, so silence shows that it was not.
  ScriptTextRecogniser reader(slot, ctcAssets());
  testing::internal::CaptureStdout();
  auto r = run(reader.recognise(textSegment(strokes), strokes));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no Tamil reading was tried
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modelVersion, kCtcLabel);
  // Installed later, the same reader takes it up.
  installVisionStore("tessary-tamil", "step_the.onnx");
  // The reader is the same object as before, so it must look for installed models at each reading
  // and not just once.
  r = run(reader.recognise(textSegment(strokes), strokes));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modelVersion, "tessary-tamil-v0.2.1");
}

TEST_F(Readers, AFreshInstallUsesTheShippedScriptRouterUntilOneIsDownloaded) {
  installCtcAssets();
  const app::StrokeList strokes = page({word(20, 100)});
  const fs::path shipped = assets / "models" / "tessary-router-v0.2.1";
  // Each case sets up the shipped and the downloaded router separately. The printed line tells
  // which one answered, as a Tamil answer leads to missing weights and a Latin one prints nothing.
  struct Case {
    const char* shipped;     // router in the app's assets ("" none, "-" an empty file)
    const char* downloaded;  // router in the store's directory ("" none)
    std::string line;
  } cases[] = {
      {"", "", "[recognition] script router unavailable: router weights not downloaded\n"},
      {"-", "", "[recognition] script router unavailable: router weights not downloaded\n"},
      {"script_tamil.onnx", "", "[recognition] tamil weights not downloaded\n"},
      {"script_tamil.onnx", "script_latin.onnx", ""},
  };
  fs::create_directories(support / "tessary-tamil");  // a Tamil download begun, so the router is asked
  for (const Case& c : cases) {
    // The loaded model and both copies on disk go before each case, or a router from the case
    // before could answer.
    run(app::EngineLib::instance().api().call<bridge::Fn::inkscript_unload>());
    fs::remove_all(shipped);
    fs::remove_all(support / "tessary-router");
    if (*c.shipped) {
      fs::create_directories(shipped);
      // The temporary stream creates a file of no bytes. An empty shipped router counts as none,
      // so the expected line is the same as in the first case.
      if (std::string(c.shipped) == "-")
        std::ofstream(shipped / "router.onnx");
      else
        fs::copy_file(models() / c.shipped, shipped / "router.onnx");
    }
    // In the last case both copies exist. The shipped one would answer Tamil and print a line, so
    // silence shows that the downloaded one comes first.
    if (*c.downloaded) installScriptRouter(c.downloaded);
    ScriptTextRecogniser reader(slot, ctcAssets());
    testing::internal::CaptureStdout();
    auto r = run(reader.recognise(textSegment(strokes), strokes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.shipped << " " << c.downloaded;
    ASSERT_TRUE(r);
    // Every case ends in a CTC reading: neither a missing router nor missing Tamil weights may
    // cost the student the text.
    EXPECT_EQ(r->modelVersion, kCtcLabel);
  }
  EXPECT_EQ(scriptRouterStore()->shippedCopy("router.onnx"), (shipped / "router.onnx").string());
  // The last case left router.onnx as the one shipped file, so any other name has no copy to
  // offer.
  EXPECT_EQ(scriptRouterStore()->shippedCopy("vision.onnx"), std::nullopt);
}

TEST_F(Readers, StoreFunctionsNameTheirDirectoriesUnderTheSupportDirectory) {
  // The lookup goes by script name. "hindi" is part of the directory name, while the script it
  // belongs to is "devanagari".
  EXPECT_EQ(storeForScript("hindi"), nullptr);
  EXPECT_EQ(storeForScript("devanagari")->dirName, "tessary-hindi");
  EXPECT_EQ(storeForScript("devanagari")->id, "tessary-hindi-v0.2.1");
  // A data-directory override (set by the fixture) does not move the models.
  EXPECT_EQ(mathVisionStore()->directory(), (support / "tessary-mathdigits").string());
}

TEST_F(Readers, FetchReportsProgressAndStopsAtTheFirstFailedFile) {
  plumo::test::FakeServer server;
  // The captured group is the file name, which lets the handler fail one file of the model and
  // serve the others.
  server.http().Get(R"(/models/tessary-latin-v0.2.1/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    server.record(req);
    if (req.matches[1] == "step.onnx") {
      res.status = 500;
      return;
    }
    res.set_content("model bytes", "application/octet-stream");
  });
  server.start();
  ::setenv("PLUMO_MODELS_ROOT", server.url().c_str(), 1);
  auto store = latinVisionStore();
  std::vector<std::pair<int, int>> progress;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(run(store->fetch([&](int done, int total) { progress.push_back({done, total}); })));
  const std::string out = testing::internal::GetCapturedStdout();
  // Progress starts at 0 of 3 and moves on after a finished file. Only vision.onnx gets that far,
  // so no {2, 3} follows the failure.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
  EXPECT_EQ(out, "[models] step.onnx failed: step.onnx: HTTP 500 Internal Server Error\n") << out;
  EXPECT_TRUE(fs::exists(support / "tessary-latin" / "vision.onnx"));
  // The finished file stays and is not listed. vocab.json is missing because the fetch stopped
  // before reaching it, although the server would have served it.
  EXPECT_EQ(run(store->missing()), (std::vector<std::string>{"step.onnx", "vocab.json"}));
  ::unsetenv("PLUMO_MODELS_ROOT");
}

TEST_F(Readers, ApproximateBytesAsksTheEngineOnce) {
  int calls = 0;
  ModelCalls counting = ModelCalls::engine();
  // The real call is copied out before the member is replaced; a wrapper that went through the
  // member would call itself without end.
  auto real = counting.approxBytes;
  counting.approxBytes = [&calls, real](std::string id) {
    ++calls;
    return real(std::move(id));
  };
  ModelStore store("tessary-latin-v0.2.1", "tessary-latin", counting);
  EXPECT_EQ(run(store.approximateBytes()), 28311552);
  // The store keeps the first answer, so the size can be shown repeatedly at the cost of one
  // engine call.
  EXPECT_EQ(run(store.approximateBytes()), 28311552);
  EXPECT_EQ(calls, 1);
  // A complete model: ready, and fetching downloads nothing and reports no progress.
  installVisionStore("tessary-latin", "step_the.onnx");
  bool reported = false;
  EXPECT_TRUE(run(store.isReady()));
  // Fetching a complete model succeeds at once. The callback stays silent, so a caller must take
  // the result, and not a last progress report, as the sign that it is done.
  EXPECT_TRUE(run(store.fetch([&](int, int) { reported = true; })));
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace plumo::canvas::test
