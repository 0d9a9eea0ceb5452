// The recognition service on the real engine and hub: debounce, passes within the tier's
// limits, rows merged into the page's record, and rows kept to the notebook and page they were
// read from. Readers here are scripted: they answer what each test needs.
#include <glib.h>
#include <gtest/gtest.h>

#include "tests/canvas/recognition/recognition_fixture.h"
#include "velmara/recognition_hookup.h"

namespace plumo::canvas::test {
namespace {

using namespace std::chrono_literals;

// Reads every segment as "w" followed by its first id; can throw, report frames, or wait.
class ScriptedReader : public Recogniser {
 public:
  std::string label = kCtcLabel;
  SegmentKind kind = SegmentKind::text;
  int throwOnId = -1;
  int frames = 0;
  std::chrono::microseconds elapsed{0};
  bool hold = false;
  bool silent = false;  // reads nothing, as a reader without its model
  std::vector<async::Completer<void>> held;
  std::vector<std::vector<int>> reads;

  // The ids are noted before anything can fail, so reads also counts attempts that throw or return
  // nothing.
  async::Task<std::optional<SegmentResult>> recognise(InkSegment s, app::StrokeList) override {
    reads.push_back(s.strokeIds);
    if (hold) {
      auto [task, done] = async::makePending<void>();
      held.push_back(done);
      co_await std::move(task);
    }
    if (!s.strokeIds.empty() && s.strokeIds.front() == throwOnId) throw std::runtime_error("no ink today");
    if (silent) co_return std::nullopt;
    co_return SegmentResult{kind,    s.box, "w" + std::to_string(s.strokeIds.front()), {}, s.strokeIds, label,
                            elapsed, frames};
  }
};

DeviceSignals onHigh() { return {8, 16.0, true}; }
DeviceSignals onLow() { return {8, 16.0, false}; }  // an Arm processor without dot products

class Service : public RecognitionTest {
 protected:
  // Wires a service to the test's state: strokes come from the pages held in memory, time from the
  // state's clock, and each page reported as stored is appended to stored. The router path names
  // no file.
  std::unique_ptr<RecognitionService> make(DeviceSignals signals, std::map<SegmentKind, RecogniserPtr> readers) {
    auto host = std::make_shared<StorageRecognitionHost>();
    host->strokesFor = [this](int page) -> std::optional<app::StrokeList> {
      auto it = state.strokesByPage.find(page);
      if (it == state.strokesByPage.end()) return std::nullopt;
      return it->second;
    };
    host->now = [this] { return state.nowMillis(); };
    auto s = std::make_unique<RecognitionService>(
        host, [this](int page) { stored.push_back(page); }, std::move(readers),
        RecognitionService::Options{.scheduler = &clock, .signals = signals, .routerModel = "/nonexistent.onnx"});
    // The hook holds a bare pointer to the service, so the service must stay alive for as long as
    // the test edits strokes.
    state.strokeHooks.noteEdit = [svc = s.get()](int page, const std::vector<int32_t>& ids) {
      svc->noteEdit(page, std::vector<int>(ids.begin(), ids.end()));
    };
    return s;
  }
  // Reads each id without a check, so the strokes must have been saved first.
  std::vector<int> ids() {
    std::vector<int> out;
    for (const auto& s : strokes()) out.push_back(*s->id);
    return out;
  }
  std::vector<std::vector<int>> rowIds(int page = 0) {
    std::vector<std::vector<int>> out;
    if (auto r = record(page))
      for (const auto& row : r->recognitions)
        out.push_back(std::vector<int>(row.strokeIds.begin(), row.strokeIds.end()));
    return out;
  }
  std::vector<int> stored;
};

// The tenth stroke lands at 900 ms and the loop ends at 1000 ms. Settling 399 ms more reaches 499
// ms after that stroke, and the last 1 ms completes the 500. The strokes start 3 units apart and
// are 30 long, so they overlap and are read as one segment.
TEST_F(Service, QuickStrokesMakeOneDrainHalfASecondAfterTheLast) {
  auto reader = std::make_shared<ScriptedReader>();
  auto service = make(onHigh(), {{SegmentKind::text, reader}});
  for (int i = 0; i < 10; ++i) {
    commit(0, word(100 + i * 3, 100));
    clock.advance(100ms);
  }
  settle(399ms);
  EXPECT_TRUE(reader->reads.empty());
  settle(1ms);
  ASSERT_EQ(reader->reads.size(), 1u);
  EXPECT_EQ(reader->reads[0].size(), 10u);
  EXPECT_EQ(stored, std::vector<int>{0});
  EXPECT_EQ(rowIds(), std::vector<std::vector<int>>{ids()});
  EXPECT_EQ(record()->modelVersion, kCtcLabel);
}

// Words 30 long that start 140 apart leave gaps of 110, so each is a segment of its own. With two
// segments to a pass on the low tier, five words take passes of 2, 2 and 1, and the page is
// reported stored after each.
TEST_F(Service, FiveNewWordsOnTheLowTierTakeThreePassesReadOnceEach) {
  auto reader = std::make_shared<ScriptedReader>();
  auto service = make(onLow(), {{SegmentKind::text, reader}});
  ASSERT_EQ(service->tier(), DeviceTier::low);
  for (int i = 0; i < 5; ++i) commit(0, word(20 + i * 140, 100));
  settle();
  ASSERT_EQ(reader->reads.size(), 5u);
  std::set<std::vector<int>> distinct(reader->reads.begin(), reader->reads.end());
  EXPECT_EQ(distinct.size(), 5u);
  EXPECT_EQ(stored, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(rowIds().size(), 5u);
  EXPECT_TRUE(service->queue().pendingPages().empty());
}

// An edit with no ids stands for the whole page. The first drain reads two words and the second
// reads both again, hence four reads. The first word's old row is gone although its new reading
// failed, which shows that the clear did not wait for a result.
TEST_F(Service, EmptyIdListClearsTheRowsBeforeThePass) {
  auto reader = std::make_shared<ScriptedReader>();
  auto service = make(onHigh(), {{SegmentKind::text, reader}});
  commit(0, word(20, 100));
  commit(0, word(300, 100));
  settle();
  ASSERT_EQ(rowIds().size(), 2u);
  // Everything is planned again; with the reader failing, no row survives the clear.
  reader->throwOnId = ids()[0];
  testing::internal::CaptureStdout();
  service->noteEdit(0, {});
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[recognition] text failed: no ink today\n");
  EXPECT_EQ(reader->reads.size(), 4u);
  EXPECT_EQ(rowIds(), std::vector<std::vector<int>>{{ids()[1]}});
}

// A reader is registered for diagrams on purpose: its empty list shows that the service holds them
// back, not that a reader was lacking. After the second drain only the third stroke is new, so the
// count goes from one read to two.
TEST_F(Service, DiagramsNeverReachAReaderAndUnchangedWordsAreNotReadAgain) {
  auto reader = std::make_shared<ScriptedReader>();
  auto diagrams = std::make_shared<ScriptedReader>();
  auto service = make(onHigh(), {{SegmentKind::text, reader}, {SegmentKind::diagram, diagrams}});
  commit(0, app::test::penStroke({{100, 300, 1}, {190, 390, 1}}));  // 90 high, sparse
  commit(0, word(20, 100));
  settle();
  EXPECT_TRUE(diagrams->reads.empty());
  EXPECT_EQ(reader->reads.size(), 1u);
  commit(0, word(400, 600));
  settle();
  EXPECT_EQ(reader->reads.size(), 2u);
  EXPECT_EQ(reader->reads.back(), std::vector<int>{ids()[2]});
  EXPECT_TRUE(diagrams->reads.empty());
}

// The timing of a pass affects only what follows it: all five words still go through in the first
// pass, and the lower limit of 2 splits the next three words.
TEST_F(Service, SlowReadingsLowerTheTierForTheNextPass) {
  auto reader = std::make_shared<ScriptedReader>();
  reader->frames = 30;
  reader->elapsed = std::chrono::microseconds(30'000);  // 1 ms per frame, above twice 0.1 and 0.3
  auto service = make(onHigh(), {{SegmentKind::text, reader}});
  ASSERT_EQ(service->tier(), DeviceTier::high);
  for (int i = 0; i < 5; ++i) commit(0, word(20 + i * 140, 100));
  settle();
  EXPECT_EQ(stored.size(), 1u);  // all five in one pass of up to 8
  EXPECT_EQ(service->tier(), DeviceTier::low);
  EXPECT_EQ(service->policy().maxPerPass, 2);
  stored.clear();
  for (int i = 0; i < 3; ++i) commit(0, word(20 + i * 140, 400));
  settle();
  EXPECT_EQ(stored.size(), 2u);  // 2 then 1
}

// A word that never reads and a stroke undone meanwhile: the pass ends with nothing left to plan,
// so the drain stops instead of reading the word again and again.
TEST_F(Service, AnUndoneStrokeBesideAnUnreadableWordEndsTheDrain) {
  auto reader = std::make_shared<ScriptedReader>();
  auto service = make(onHigh(), {{SegmentKind::text, reader}});
  commit(0, word(20, 100));
  // The id exists only once the stroke is saved, and the clock has not moved yet, so the reader
  // fails from its first attempt.
  reader->throwOnId = ids()[0];
  commit(0, word(300, 100));
  testing::internal::CaptureStdout();
  settle();
  app::test::run(state.undo());  // the readable word goes
  clock.advance(500ms);
  // settle() would never return if the drain kept going round. Polling with a limit of 3 seconds
  // of real time turns such a loop into failed expectations below.
  const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  while ((service->draining() || !service->queue().pendingPages().empty()) && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(service->draining());
  EXPECT_TRUE(service->queue().pendingPages().empty());
  EXPECT_EQ(reader->reads.size(), 3u);  // both words, then the unreadable one once more
}

// The two short strokes near y = 300 form one maths segment below the word at y = 100, so the text
// label comes first. The plus sign before charlm6 is part of the text label; the next one joins
// the two labels.
TEST_F(Service, VersionJoinsTheLabelsOfThePassInPageOrder) {
  auto text = std::make_shared<ScriptedReader>();
  auto math = std::make_shared<ScriptedReader>();
  math->kind = SegmentKind::math;
  math->label = kMathLabel;
  auto service = make(onHigh(), {{SegmentKind::text, text}, {SegmentKind::math, math}});
  commit(0, word(20, 100));
  commit(0, app::test::penStroke({{20, 300, 0}, {24, 340, 0}}));
  commit(0, app::test::penStroke({{28, 300, 0}, {38, 305, 0}}));
  settle();
  auto r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modelVersion, "tessary-text-ctc-v0.1.0+charlm6+tessary-latin-v0.2.1");
  ASSERT_EQ(r->recognitions.size(), 2u);
  EXPECT_EQ(r->recognitions[1].kind, 1);
  EXPECT_TRUE(r->recognitions[1].words.empty());
}

// Maths reading off (or writing taken for maths): the ink still gets a row, read as text.
TEST_F(Service, InkTheMathsReaderCannotReadIsStoredAsText) {
  // The maths reader is asked once and returns nothing, then the same strokes go to the text
  // reader. The version names only the reader that produced the row.
  auto text = std::make_shared<ScriptedReader>();
  auto math = std::make_shared<ScriptedReader>();
  math->silent = true;
  auto service = make(onHigh(), {{SegmentKind::text, text}, {SegmentKind::math, math}});
  commit(0, app::test::penStroke({{20, 300, 0}, {24, 340, 0}}));
  commit(0, app::test::penStroke({{28, 300, 0}, {38, 305, 0}}));
  settle();
  ASSERT_EQ(math->reads.size(), 1u);
  auto r = record();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->recognitions.size(), 1u);
  EXPECT_EQ(r->recognitions[0].kind, 0);
  EXPECT_EQ(std::vector<int>(r->recognitions[0].strokeIds.begin(), r->recognitions[0].strokeIds.end()), ids());
  EXPECT_EQ(r->modelVersion, kCtcLabel);
}

// A row that shares even one stroke with a new result is removed whole, so stroke 5 ends up in no
// row in both cases. The rows that stay keep their order, and the new result follows them.
TEST(RowMerge, RowsSharingAStrokeWithANewResultGoWhole) {
  auto row = [](std::vector<int32_t> ids) {
    bridge::RecognitionDto d;
    d.strokeIds = std::move(ids);
    return d;
  };
  auto result = [](std::vector<int> ids) {
    SegmentResult r;
    r.strokeIds = std::move(ids);
    return r;
  };
  auto merged = StorageRecognitionHost::mergeItems({row({3, 4, 5})}, {result({3, 4})});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].strokeIds, (std::vector<int32_t>{3, 4}));
  merged = StorageRecognitionHost::mergeItems({row({1}), row({5, 6}), row({2})}, {result({6, 7})});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].strokeIds, std::vector<int32_t>{1});
  EXPECT_EQ(merged[1].strokeIds, std::vector<int32_t>{2});
  EXPECT_EQ(merged[2].strokeIds, (std::vector<int32_t>{6, 7}));
}

// The first two strokes span 20 to 50 and 52 to 82, and the gap of 2 keeps them in one word. A row
// is dropped only when none of its strokes is left, so after the first removal it still lists the
// erased id. The count of two reads shows that the shortened word was not read again.
TEST_F(Service, RowsOfErasedWritingAreDroppedAndPartlyErasedRowsStay) {
  auto reader = std::make_shared<ScriptedReader>();
  auto service = make(onHigh(), {{SegmentKind::text, reader}});
  commit(0, word(20, 100));
  commit(0, word(52, 100));  // same word as the first
  commit(0, word(400, 100));
  settle();
  const std::vector<int> all = ids();
  ASSERT_EQ(rowIds(), (std::vector<std::vector<int>>{{all[0], all[1]}, {all[2]}}));
  app::test::run(state.removeStrokesAt(0, {1}));  // part of the first word
  settle();
  EXPECT_EQ(rowIds(), (std::vector<std::vector<int>>{{all[0], all[1]}, {all[2]}}));
  // Removal goes by position: with the second stroke gone, index 1 is now the stroke at x = 400.
  app::test::run(state.removeStrokesAt(0, {1}));  // the whole second word
  settle();
  EXPECT_EQ(rowIds(), (std::vector<std::vector<int>>{{all[0], all[1]}}));
  EXPECT_EQ(reader->reads.size(), 2u);
}

// The store is closed after the stroke is saved but before the debounce ends, so the edit is
// already queued when the drain meets the failure. The page has to stay in the queue, or its ink
// would go unread until another edit.
TEST_F(Service, AStorageFailureEndsTheDrainAndKeepsThePagePending) {
  auto reader = std::make_shared<ScriptedReader>();
  auto service = make(onHigh(), {{SegmentKind::text, reader}});
  commit(0, word(20, 100));
  app::storageClose();
  testing::internal::CaptureStdout();
  settle();
  const std::string out = testing::internal::GetCapturedStdout();
  // Other readers of the closed store may log their own failure first.
  EXPECT_TRUE(out.rfind("[recognition] drain failed: ", 0) == 0 ||
              out.find("\n[recognition] drain failed: ") != std::string::npos)
      << out;
  EXPECT_FALSE(service->draining());
  EXPECT_EQ(service->queue().pendingPages(), std::vector<int>{0});
}

}  // namespace
}  // namespace plumo::canvas::test
