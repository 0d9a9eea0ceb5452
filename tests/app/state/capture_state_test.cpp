// Scans into ink and photos for the tutor, on the real engine (its photo pipeline and the
// notebook's SQLite file) and the fake tutor service: where a scan's strokes go when pages move
// or the notebook changes meanwhile, one undo per scan, and which packets reach the tutor.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "app/log/log.h"
#include "capture/photo/capture_hooks.h"
#include "capture/photo/photo_payload.h"
#include "tests/app/state/ruvo_fixture.h"
#include "tests/engine/vision/page_fixtures.h"

namespace plumo::app::test {
namespace {

using async::Millis;
using plumo::vision::RgbImage;

// Follows photos along two paths: scans that become strokes on a page, and pictures sent to the
// tutor as context packets. The image work is done by the real capture hooks, which tests wrap to
// count resets, throw an error or hold a result back. The usual pattern is to start a capture,
// wait until it is stopped at the gate, change pages, notebook or session, then release it and see
// where the result went. Outcomes are read from strokes in memory, stored rows, status text,
// printed lines and received packets. The page drawn here is 800 by 600 with one word on it, which
// gives a scan something to trace.
RgbImage writtenPaper() {
  RgbImage page = plumo::test::vision::filled(800, 600, 240);
  plumo::test::vision::drawWord(page, 100, 100, 400, 80, 3, 4);
  return page;
}
Bytes paperPhoto() { return plumo::vision::encode_jpeg(writtenPaper(), 90); }

// Holds every call of a hook until release(): lets a test act while the work is under way.
struct Gate {
  // The gate starts closed. Once released it stays open, so later calls pass straight through.
  bool held = true;
  std::vector<async::Completer<void>> waiting;
  async::Task<void> pass() {
    if (!held) co_return;
    auto [task, done] = async::makePending<void>();
    // The completer is stored before the coroutine suspends; otherwise release() would have
    // nothing to resolve and the call would wait forever.
    waiting.push_back(done);
    co_await std::move(task);
  }
  void release() {
    // Opened before the waiters are resolved, so a waiter that resumes and calls pass() again does
    // not add to the list while it is being walked.
    held = false;
    for (auto& w : waiting) w.resolve();
    waiting.clear();
  }
};

class CaptureStateTest : public RuvoStateTest {
 protected:
  CaptureStateTest() {
    ::setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    ::setenv("PLUMO_ASSETS_DIR", PLUMO_BUILD_ASSETS, 1);
    testing::internal::CaptureStdout();  // console lines ("[PhotoVector] …") go to standard output
    // An untouched copy of the hooks, so that a replaced hook can still call the real one.
    real = capture::photoCaptureHooks();
    state.captureHooks = real;
    state.captureHooks.vectorReset = [this]() -> async::Task<void> {
      // Counted before the real reset runs, so the count is of attempts.
      ++resets;
      co_await real.vectorReset();
    };
  }
  // GoogleTest allows one capture of standard output at a time, and it has to be ended here;
  // printed() starts a new one each time it ends the last, so there is one to end.
  ~CaptureStateTest() override { testing::internal::GetCapturedStdout(); }

  // Scans go through the gate after the engine has answered.
  void gateScans() {
    state.captureHooks.vectorCapture = [this](Bytes jpeg) -> async::Task<PhotoVectorCaptureResult> {
      auto result = co_await real.vectorCapture(std::move(jpeg));
      // While held here, the strokes are already computed but the state has not received them;
      // tests move or delete pages in this interval.
      co_await gate.pass();
      co_return result;
    };
  }
  // What was printed so far.
  const std::string& printed() {
    // Ending a capture hands over its text once, so it is added to what came before. This lets
    // logged() find a line from any earlier point of the test.
    out += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return out;
  }
  bool logged(const std::string& text) { return printed().find(text) != std::string::npos; }
  // The bound is generous because the real photo pipeline does the work, which the fake clock
  // cannot speed up.
  bool settle(const std::function<bool()>& done) { return pump(done, std::chrono::seconds(60)); }
  // Context packets holding a picture that the fake tutor received, as JSON.
  std::vector<nlohmann::ordered_json> pictures() {
    // This local list hides the member of the same name. The four characters "ctx:" are cut off
    // before parsing, and ordered_json keeps the key order, so a test can compare a packet's exact
    // text.
    std::vector<nlohmann::ordered_json> out;
    for (const auto& p : packets())
      if (p.rfind("ctx:", 0) == 0 && p.find("\"image\"") != std::string::npos)
        out.push_back(nlohmann::ordered_json::parse(p.substr(4)));
    return out;
  }
  // Waits in real time, not on the fake clock, polling every 5 ms. With a short bound it also
  // serves to show that no further packet arrives.
  bool picturesReach(size_t n, Millis bound = Millis(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pictures().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(Millis(5));
    }
    return true;
  }

  CaptureHooks real;
  Gate gate;
  int resets = 0;
  std::string out;
};

TEST_F(CaptureStateTest, AScanAddsItsStrokesAsOneUndoableEdit) {
  openLibrary();
  auto scan = state.capturePhotoVector(paperPhoto());
  // The flag is set before the call returns, which is how the second call below can be turned away
  // at once.
  EXPECT_TRUE(state.photoVectorBusy);
  auto ignored = state.capturePhotoVector(paperPhoto());
  EXPECT_TRUE(ignored.done()) << "a scan during a scan is ignored";
  ASSERT_TRUE(settle([&] { return scan.done(); }));
  scan.get();
  EXPECT_FALSE(state.photoVectorBusy);
  ASSERT_TRUE(state.photoVectorStatus);
  const size_t n = strokes(0).size();
  ASSERT_GT(n, 0u);
  std::smatch m;
  // The number in the status text is compared with the strokes on the page, so the message cannot
  // drift from what was added.
  ASSERT_TRUE(std::regex_match(*state.photoVectorStatus, m, std::regex("step 0: (\\d+) strokes \xE2\x80\x94 baseline; .*")))
      << *state.photoVectorStatus;
  EXPECT_EQ(std::stoul(m[1]), n);
  EXPECT_EQ(rows(0).size(), n) << "stored";
  EXPECT_EQ(resets, 1) << "the first scan resets the pipeline";
  EXPECT_TRUE(logged("[PhotoVector] step=0 cubic-strokes="));
  EXPECT_TRUE(logged("[PhotoVector]   cubics="));

  // A single undo has to remove the whole scan, from memory and from storage.
  run(state.undo());
  EXPECT_TRUE(strokes(0).empty());
  EXPECT_TRUE(rows(0).empty());
}

TEST_F(CaptureStateTest, ScanningAnotherPageResetsThePipelineOnce) {
  openLibrary();
  run(state.addPage());
  // Goes back to page 0, because adding a page leaves the new one open and a scan belongs to the
  // open page.
  run(state.loadPage(0));
  auto scanOf = [&] {
    auto t = state.capturePhotoVector(paperPhoto());
    // A failed ASSERT inside a lambda leaves just the lambda, so the test goes on to the checks
    // after it.
    ASSERT_TRUE(settle([&] { return t.done(); }));
  };
  scanOf();
  EXPECT_EQ(resets, 1);
  run(state.loadPage(1));
  scanOf();
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(state.photoVectorPage, 1);
  // The pipeline already belongs to page 1, so this third scan builds on it without another reset.
  scanOf();
  EXPECT_EQ(resets, 2) << "the same page again";
}

TEST_F(CaptureStateTest, AScanFollowsItsPageWhenPagesMoveOrGo) {
  openLibrary();
  while (state.pageCount < 3) run(state.addPage());
  run(state.loadPage(2));
  gateScans();
  auto scan = state.capturePhotoVector(paperPhoto());
  // From here the scan is known to be held, so the page moves below happen in the middle of it.
  ASSERT_TRUE(settle([&] { return !gate.waiting.empty(); }));
  run(state.reorderPage(2, 0));  // the scanned page is now the first
  // Opens a different page, so strokes added to whichever page is open would land on page 1 and
  // fail the check.
  run(state.loadPage(1));
  gate.release();
  ASSERT_TRUE(settle([&] { return scan.done(); }));
  EXPECT_EQ(state.photoVectorPage, 0);
  EXPECT_FALSE(strokes(0).empty()) << *state.photoVectorStatus;
  EXPECT_TRUE(strokes(1).empty());
  EXPECT_TRUE(strokes(2).empty());

  // Deleting an earlier page renumbers the pipeline's page: the next scan of it does not reset.
  run(state.reorderPage(0, 2));
  // With the pages as A, B, C and the scan on C, the reorder puts C back at 2, and deleting A
  // moves it to 1.
  run(state.deletePage(0));
  EXPECT_EQ(state.photoVectorPage, 1);
  run(state.loadPage(1));
  const int before = resets;
  // The gate was released above, so this scan is not held.
  auto again = state.capturePhotoVector(paperPhoto());
  ASSERT_TRUE(settle([&] { return again.done(); }));
  EXPECT_EQ(resets, before);

  // Deleting the page itself forgets it.
  run(state.deletePage(1));
  // With the page gone, the remembered number must not pass to some other page.
  EXPECT_FALSE(state.photoVectorPage);
}

TEST_F(CaptureStateTest, AScanWhosePageWasDeletedMeanwhileAddsNothing) {
  openLibrary();
  run(state.addPage());  // the scan is of page 1
  gateScans();
  auto scan = state.capturePhotoVector(paperPhoto());
  ASSERT_TRUE(settle([&] { return !gate.waiting.empty(); }));
  // The scanned page was the last one, so page 0 is what remains and must not receive the strokes.
  run(state.deletePage(1));
  gate.release();
  ASSERT_TRUE(settle([&] { return scan.done(); }));
  EXPECT_EQ(state.photoVectorStatus, "error: the page was deleted during the scan");
  EXPECT_TRUE(strokes(0).empty()) << "not on the page that took its place";
  EXPECT_TRUE(rows(0).empty());
}

TEST_F(CaptureStateTest, ANotebookSwitchDuringAScanAddsNothing) {
  openLibrary();
  gateScans();
  auto scan = state.capturePhotoVector(paperPhoto());
  ASSERT_TRUE(settle([&] { return !gate.waiting.empty(); }));
  // Kept so that the first notebook can be opened again and its storage checked at the end.
  const auto first = *state.currentNotebook;
  // The new notebook also has a page 0, so a page number alone would still look valid; the scan
  // has to notice that the notebook is a different one.
  run(state.createNotebook(0xFF00FF00, "Other", ""));
  EXPECT_FALSE(state.photoVectorPage) << "cleared at the switch";
  gate.release();
  ASSERT_TRUE(settle([&] { return scan.done(); }));
  EXPECT_EQ(state.photoVectorStatus, "error: the notebook changed during the scan");
  EXPECT_TRUE(logged("[PhotoVector] the notebook changed during the scan"));
  EXPECT_TRUE(strokes(0).empty());
  EXPECT_TRUE(rows(0).empty());
  run(state.openNotebook(first));
  EXPECT_TRUE(rows(0).empty()) << "nor in the notebook the scan started in";
}

TEST_F(CaptureStateTest, AFailingScanShowsTheEngineError) {
  openLibrary();
  // Four letters are not a JPEG, so the error comes from the real engine. The status shows it
  // after "error: ", the log after "[PhotoVector] ", and the busy flag is cleared so another scan
  // can start.
  auto scan = state.capturePhotoVector({'n', 'o', 'p', 'e'});
  ASSERT_TRUE(settle([&] { return scan.done(); }));
  EXPECT_EQ(state.photoVectorStatus, "error: pv_capture: decode JPEG");
  EXPECT_TRUE(logged("[PhotoVector] pv_capture: decode JPEG"));
  EXPECT_FALSE(state.photoVectorBusy);
}

TEST_F(CaptureStateTest, AFailedResetIsTriedAgainByTheNextScan) {
  openLibrary();
  bool fail = true;
  // Replaces the fixture's counting hook, so it counts for itself, and before it may throw. It
  // captures fail by reference, which lets the same hook succeed the second time.
  state.captureHooks.vectorReset = [&]() -> async::Task<void> {
    ++resets;
    if (fail) throw std::runtime_error("pv_reset: busy");
    co_await real.vectorReset();
  };
  auto first = state.capturePhotoVector(paperPhoto());
  ASSERT_TRUE(settle([&] { return first.done(); }));
  EXPECT_EQ(state.photoVectorStatus, "error: pv_reset: busy");
  // The page is not recorded when the reset fails; that is what makes the next scan reset again.
  EXPECT_FALSE(state.photoVectorPage);
  EXPECT_TRUE(strokes(0).empty());

  fail = false;
  auto second = state.capturePhotoVector(paperPhoto());
  ASSERT_TRUE(settle([&] { return second.done(); }));
  // One failed attempt and one that succeeded.
  EXPECT_EQ(resets, 2) << "the reset is tried again";
  EXPECT_EQ(state.photoVectorPage, 0);
  EXPECT_FALSE(strokes(0).empty());
}

TEST_F(CaptureStateTest, TutorPhotosSendOnlyWhatChangedOnTheirPage) {
  openLibrary();
  // No session has been opened yet, so the returned task is already finished.
  auto idle = state.capturePhotoForRuvo(paperPhoto());
  EXPECT_TRUE(idle.done());
  EXPECT_FALSE(state.photoCapturing) << "never connected: nothing happens";
  ASSERT_NO_FATAL_FAILURE(openSession());

  auto photo = state.capturePhotoForRuvo(paperPhoto());
  EXPECT_TRUE(state.photoCapturing);
  ASSERT_TRUE(settle([&] { return photo.done(); }));
  ASSERT_TRUE(picturesReach(1));
  // With no baseline for the page, the first photo is sent as one region covering all 800 by 600
  // pixels.
  EXPECT_EQ(pictures()[0]["regions"].dump(), R"([{"x":0,"y":0,"w":800,"h":600}])");
  ASSERT_EQ(state.photoBaselines.count(0), 1u);
  const PhotoBaseline kept = state.photoBaselines[0];

  // The same picture is now compared with the baseline kept above; nothing differs, so there is
  // nothing to send.
  auto same = state.capturePhotoForRuvo(paperPhoto());
  ASSERT_TRUE(settle([&] { return same.done(); }));
  EXPECT_FALSE(picturesReach(2, Millis(300))) << "the same page twice sends one packet";
  EXPECT_EQ(state.photoBaselines[0], kept);
  EXPECT_FALSE(state.photoCapturing);
}

TEST_F(CaptureStateTest, ATutorPhotosBaselineGoesToThePageItWasTakenOf) {
  openLibrary();
  run(state.addPage());
  run(state.loadPage(0));
  ASSERT_NO_FATAL_FAILURE(openSession());
  state.captureHooks.buildPhotoPayload = [this](Bytes photo, std::optional<PhotoBaseline> prior)
      -> async::Task<std::optional<PhotoPayloadResult>> {
    auto result = co_await real.buildPhotoPayload(std::move(photo), std::move(prior));
    // The payload is built but not yet handed to the state, so the page can move before its
    // baseline is stored.
    co_await gate.pass();
    co_return result;
  };
  auto photo = state.capturePhotoForRuvo(paperPhoto());
  ASSERT_TRUE(settle([&] { return !gate.waiting.empty(); }));
  // The photographed page moves from 0 to 1, and its baseline has to be stored under 1.
  run(state.reorderPage(0, 1));
  gate.release();
  ASSERT_TRUE(settle([&] { return photo.done(); }));
  EXPECT_EQ(state.photoBaselines.count(0), 0u);
  EXPECT_EQ(state.photoBaselines.count(1), 1u);

  run(state.deletePage(0));
  EXPECT_EQ(state.photoBaselines.count(0), 1u) << "follows the delete of an earlier page";
  // Baselines are keyed by page number, and in another notebook the same numbers mean other pages.
  run(state.createNotebook(0xFF00FF00, "Other", ""));
  EXPECT_TRUE(state.photoBaselines.empty());
}

TEST_F(CaptureStateTest, AChatPhotoIsNotSentWhenTheSessionEndsWhileItIsPrepared) {
  openLibrary();
  ASSERT_NO_FATAL_FAILURE(openSession());
  gate.held = true;
  state.captureHooks.buildPhotoPayload = [this](Bytes jpeg, std::optional<PhotoBaseline> prior)
      -> async::Task<std::optional<PhotoPayloadResult>> {
    auto result = co_await real.buildPhotoPayload(std::move(jpeg), std::move(prior));
    co_await gate.pass();
    co_return result;
  };
  auto chat = state.attachPhotoToChat(paperPhoto());
  ASSERT_TRUE(settle([&] { return !gate.waiting.empty(); }));
  state.ruvoDisconnect();
  // The state has to have seen the disconnect before the gate opens, or the photo could still go
  // out on the old session.
  ASSERT_TRUE(pump([&] { return !state.ruvoConnected; }));
  gate.release();
  ASSERT_TRUE(settle([&] { return chat.done(); }));
  // An unsent chat photo is reported as false, not as an exception.
  EXPECT_FALSE(chat.get());
  EXPECT_TRUE(pictures().empty());
  EXPECT_FALSE(state.photoCapturing);
}

TEST_F(CaptureStateTest, AnEndedSessionReconnectsForAPhotoOrDropsItAfter10s) {
  openLibrary();
  ASSERT_NO_FATAL_FAILURE(openSession());
  state.ruvoDisconnect();
  ASSERT_TRUE(pump([&] { return !state.ruvoConnected; }));
  SilentListener silent;
  ServiceBases b = serviceBases();
  b.tutorService = silent.url();
  // Set after the first session has ended, so it affects just the reconnect that the photo starts.
  setServiceBases(b);
  auto photo = state.capturePhotoForRuvo(paperPhoto());
  // Once the second connection has been started, the wait for it runs on the fake clock.
  auto connects = [&] {
    const std::string& text = printed();
    int n = 0;
    // The printed text covers the whole test, so the first session counts as one and the reconnect
    // makes two.
    for (size_t at = text.find("[Ruvo] connect addr="); at != std::string::npos; at = text.find("[Ruvo] connect addr=", at + 1)) ++n;
    return n;
  };
  // Waiting for both conditions makes sure the ten-second wait has begun; advancing the clock
  // earlier would not count toward it.
  ASSERT_TRUE(settle([&] { return connects() == 2 && !state.ruvoConnecting; }));
  clock.advance(Millis(9999));
  pump([] { return true; });
  EXPECT_FALSE(photo.done());
  // This completes 10000 ms, at which point the photo is dropped and its task ends.
  clock.advance(Millis(1));
  ASSERT_TRUE(settle([&] { return photo.done(); }));
  EXPECT_TRUE(logged("[Ruvo] photo: reconnect timed out, dropping payload"));
  EXPECT_TRUE(state.photoBaselines.empty()) << "the baseline stays as it was";
  EXPECT_FALSE(state.photoCapturing);
}

TEST_F(CaptureStateTest, ChatPhotosAndTheScratchPad) {
  openLibrary();
  auto offline = state.attachPhotoToChat(paperPhoto());
  ASSERT_TRUE(offline.done());
  // Without a session the answer is false straight away.
  EXPECT_FALSE(offline.get());
  ASSERT_NO_FATAL_FAILURE(openSession());

  auto chat = state.attachPhotoToChat(paperPhoto());
  ASSERT_TRUE(settle([&] { return chat.done(); }));
  EXPECT_TRUE(chat.get());
  ASSERT_TRUE(picturesReach(1));
  EXPECT_EQ(pictures()[0]["crop_x"], 0);
  EXPECT_TRUE(state.photoBaselines.empty()) << "a chat photo keeps no baseline";

  // A single byte cannot be decoded as a picture; the result is false and the session stays usable
  // for the next call.
  auto junk = state.attachPhotoToChat({'x'});
  ASSERT_TRUE(settle([&] { return junk.done(); }));
  EXPECT_FALSE(junk.get());

  state.sendLessonContext(320, 200, "What is 2+2?", {1, 2, 3});
  ASSERT_TRUE(picturesReach(2));
  // "AQID" is Base64 for the bytes 1, 2, 3. The given 320 and 200 become one region at the origin,
  // and the question travels in the same packet.
  EXPECT_EQ(pictures()[1].dump(),
            R"({"image":"AQID","crop_x":0,"crop_y":0,"regions":[{"x":0,"y":0,"w":320,"h":200}],"text":"What is 2+2?"})");
}

}  // namespace
}  // namespace plumo::app::test
