// Ink geometry, segmentation rules, the device tier and the queue's planning: pure code.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "canvas/recognition/device_tier.h"
#include "canvas/recognition/ink_input.h"
#include "canvas/recognition/recognisers.h"
#include "canvas/recognition/recognition_queue.h"
#include "canvas/recognition/segmentation.h"

namespace plumo::canvas {
namespace {

using app::CommittedStroke;
using app::SP;

// Builds committed ink from bare points, each given as x, y and pen width. Without an id the
// stroke carries none, which suits the tests that look at geometry alone.
app::StrokeRef stroke(std::vector<SP> points, std::optional<int32_t> id = std::nullopt) {
  CommittedStroke s;
  s.points = std::move(points);
  s.id = id;
  return app::makeStroke(std::move(s));
}
// A stroke whose box is exactly (x, y, w, h).
app::StrokeRef boxStroke(double x, double y, double w, double h, std::optional<int32_t> id = std::nullopt) {
  // Two opposite corners of width 0 are enough: the box is widened by the pen width, so any other
  // width would push the edges past (x, y, w, h) and spoil the exact gaps the tests rely on.
  return stroke({{x, y, 0}, {x + w, y + h, 0}}, id);
}

TEST(InkGeometry, PointBoxIsWidenedByItsWidth) {
  // The width is added in full on each side, not halved: x runs from 100 - 2 to 100 + 2, so a
  // single point of width 2 has a box 4 across.
  auto box = strokeBox(*stroke({{100, 50, 2}}));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->toString(), "InkBox(98.0, 48.0, 4.0x4.0)");
  EXPECT_FALSE(strokeBox(*stroke({})));
}

TEST(InkGeometry, NonFinitePointsGiveNoBoxAndNoSegment) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // One bad value in x, y or the width is enough to void the whole stroke, even though its first
  // point is finite.
  for (SP bad : {SP{nan, 10, 1}, SP{10, inf, 1}, SP{10, 10, nan}}) {
    auto s = stroke({{0, 0, 1}, bad});
    EXPECT_FALSE(strokeBox(*s));
    EXPECT_TRUE(segmentPage({s}).empty());
    // The bad stroke drops out alone: a sound stroke on the same page still gives its segment.
    EXPECT_EQ(segmentPage({s, boxStroke(0, 0, 10, 10, 1)}).size(), 1u);
  }
}

TEST(InkGeometry, StrokesLinkBelowFortyAcrossAndEightDown) {
  // Both limits are exclusive: 39.9 across with 7.9 down links, while exactly 40 across or exactly
  // 8 down does not.
  struct Case {
    double dx, dy;
    size_t clusters;
  } cases[] = {{39.9, 7.9, 1}, {40, 0, 2}, {0, 8, 2}, {39.9, -15, 1}};
  for (const Case& c : cases) {
    // A dy of zero or more is the gap below the first box, which ends at 10. A negative dy is used
    // directly as the top of the second box: -15 puts it at -15 to -5, a gap of 5 above the first,
    // so the two still link.
    app::StrokeList page{boxStroke(0, 0, 10, 10), boxStroke(10 + c.dx, c.dy >= 0 ? 10 + c.dy : c.dy, 10, 10)};
    EXPECT_EQ(clusterStrokes(page).size(), c.clusters) << c.dx << " " << c.dy;
  }
  // Single link: a chain 30 apart is one cluster although its ends are 60 apart.
  EXPECT_EQ(clusterStrokes({boxStroke(0, 0, 10, 10), boxStroke(40, 0, 10, 10), boxStroke(80, 0, 10, 10)}).size(), 1u);
  CommittedStroke eraser;
  // This point has a width and would have a box, so it is the tool alone that keeps the stroke out
  // of the clusters.
  eraser.points = {{0, 0, 5}};
  eraser.tool = app::BrushTool::eraser;
  EXPECT_TRUE(clusterStrokes({app::makeStroke(eraser)}).empty());
}

TEST(InkGeometry, TallClustersSplitByRuledRow) {
  // Two rows 21 high whose bottoms sit on consecutive rules (26 and 52).
  app::StrokeList twoRows{boxStroke(0, 5, 60, 21, 1), boxStroke(0, 31, 60, 21, 2)};
  // The rows lie 5 apart (26 to 31), below the limit of 8, so clustering joins them and the split
  // by rule has to part them again. The cluster runs from 5 to 52, which makes 47.
  auto cluster = clusterStrokes(twoRows);
  ASSERT_EQ(cluster.size(), 1u);
  EXPECT_DOUBLE_EQ(cluster[0].box.h, 47);
  auto rows = splitByRuleBand(cluster[0], twoRows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].strokeIds, std::vector<int>{1});
  EXPECT_EQ(rows[1].strokeIds, std::vector<int>{2});

  // A line with a tall letter and a deep tail (a "g" starting inside the line): one row.
  app::StrokeList tail{boxStroke(0, 5, 60, 21, 1), boxStroke(40, -4, 4, 30, 2), boxStroke(20, 22, 8, 26, 3)};
  auto tailed = clusterStrokes(tail);
  ASSERT_EQ(tailed.size(), 1u);
  // The cluster reaches from -4 to 48, so it is 52 high and past the height where splitting
  // starts. Without this check the single row below could come from a cluster that was too low to
  // be split at all.
  ASSERT_GT(tailed[0].box.h, 46.8);
  EXPECT_EQ(splitByRuleBand(tailed[0], tail).size(), 1u);

  // The bottoms sit on 26 and 52 as in the first case, but the top at 5.2 makes the cluster
  // exactly 46.8 high. That height is still left whole, whereas 47 was split.
  app::StrokeList lower{boxStroke(0, 5.2, 60, 20.8), boxStroke(0, 31, 60, 21)};
  auto low = clusterStrokes(lower);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_DOUBLE_EQ(low[0].box.h, 46.8);
  EXPECT_EQ(splitByRuleBand(low[0], lower).size(), 1u);
}

TEST(InkGeometry, WordsSplitPastTwelveUnits) {
  // The gap is 22 - 10 = 12, and a gap of exactly 12 still belongs to one word.
  EXPECT_EQ(wordGroups({{0, 0, 10, 10}, {22, 0, 10, 10}}).size(), 1u);
  // The right-hand box comes first and the gap is 12.1. The groups hold positions in the input, so
  // the leftmost word is {1}.
  auto two = wordGroups({{22.1, 0, 10, 10}, {0, 0, 10, 10}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], std::vector<int>{1});  // left to right
  EXPECT_TRUE(wordGroups({}).empty());
}

// Letters of a line 26 high; each case's gaps between them (past the first letter), and the
// words they make. Word gaps narrower than 12 still split when the line's gaps jump to them.
TEST(InkGeometry, WordGapsFollowTheLinesOwnSpacing) {
  struct Case {
    std::vector<double> gaps;
    size_t words;
  } cases[] = {
      {{2, 3, 10, 2, 2, 11, 3}, 3},   // words closer than 12, letters closer still
      {{2, 3, 2.5, 4, 2, 3}, 1},      // uneven letters, one word
      {{5, 7}, 1},                    // a short word with a wide letter gap
      {{1, 1, 5, 1, 1, 1, 14, 1}, 3}, // past 12 always, and the line's own jump
  };
  for (const auto& c : cases) {
    // Each gap adds one letter 8 wide, measured from the right edge of the one before, so n gaps
    // make n + 1 letters. In the first case eight letters are cut at the gaps of 10 and 11; in the
    // last, nine are cut at 5 and 14 into words of three, four and two.
    std::vector<InkBox> boxes{{0, 0, 8, 26}};
    for (double g : c.gaps) boxes.push_back({boxes.back().right() + g, 0, 8, 26});
    EXPECT_EQ(wordGroups(boxes).size(), c.words) << ::testing::PrintToString(c.gaps);
  }
  // The dot of an "i" set to its right joins the word instead of standing as one.
  auto dotted = wordGroups({{0, 0, 8, 26}, {10, 0, 8, 26}, {32, 4, 3, 3}, {50, 0, 8, 26}, {60, 0, 8, 26}});
  // The gaps are 2, 14, 15 and 2. The dot lies 14 past the second letter, which would split by
  // width alone, yet it goes with the word on its left; the gap of 15 after it makes the only cut.
  ASSERT_EQ(dotted.size(), 2u);
  EXPECT_EQ(dotted[0], (std::vector<int>{0, 1, 2}));
}

// Each word's strokes come in the order they were written, not left to right: a "d" written
// bowl first and then the stem keeps that order although the stem sits further left.
TEST(InkInputTest, WordStrokesKeepTheWritingOrder) {
  app::StrokeList strokes{boxStroke(4, 0, 8, 10, 1), boxStroke(0, 0, 2, 20, 2), boxStroke(60, 0, 8, 10, 3)};
  auto words = wordStrokes({0, 1, 2}, strokes);
  ASSERT_EQ(words.size(), 2u);
  // The values are indices into the page, not stroke ids, which run from 1 here. The stem starts
  // at 0 and the bowl at 4, so sorting by position would give {1, 0}.
  EXPECT_EQ(words[0], (std::vector<int>{0, 1}));
  EXPECT_EQ(words[1], std::vector<int>{2});
}

TEST(Segmentation, RuleRoutes) {
  // 90 high with sparse ink: a diagram.
  app::StrokeList sparse{boxStroke(0, 0, 90, 90, 1)};
  auto d = segmentPage(sparse);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, SegmentKind::diagram);
  EXPECT_DOUBLE_EQ(d[0].confidence, 0.6);
  // 40 high, bottoms far apart: maths.
  auto m = segmentPage({boxStroke(0, 0, 4, 40, 1), boxStroke(8, 0, 10, 5, 2)});
  // The bottoms are at 40 and 5, so 35 apart, and the strokes are 4 apart across, which keeps them
  // in one segment.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].kind, SegmentKind::math);
  EXPECT_DOUBLE_EQ(m[0].confidence, 0.45);
  EXPECT_EQ(m[0].toString(), "InkSegment(math, InkBox(0.0, 0.0, 18.0x40.0), 2 strokes, conf 0.45)");
  auto t = segmentPage({boxStroke(0, 0, 40, 10, 1)});
  EXPECT_EQ(t[0].kind, SegmentKind::text);
}

TEST(InkInputTest, DistanceRunsOnAcrossStrokesAndYFlips) {
  // The empty stroke in the middle adds neither a sample nor a length, so the lengths are {3, 2}
  // and not {3, 0, 2}.
  app::StrokeList page{stroke({{0, 0, 1}, {5, 0, 1}, {10, 0, 1}}), stroke({}), stroke({{50, 7, 1}, {50, 12, 1}})};
  InkInput in = inkInputForIndices({0, 1, 2}, page);
  ASSERT_EQ(in.samples.size(), 5u);
  std::vector<double> t;
  for (const auto& s : in.samples) t.push_back(s.t);
  // The distance counts drawn ink only: the last stroke starts at 10, where the first one ended,
  // although the pen moved 40 across in between. Its own 5 units then lead to 15.
  EXPECT_EQ(t, (std::vector<double>{0, 5, 10, 10, 15}));
  EXPECT_EQ(in.strokeLengths, (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(in.samples[3].y, -7);
  EXPECT_TRUE(inkInputForIndices({1}, page).empty());
}

// Stands in for the system's proc directory with a temporary one that goes away with the object.
// Files a test does not write are absent, which is how a missing source is tried.
class Proc {
 public:
  Proc() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/plumo_proc_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Proc() { std::filesystem::remove_all(dir); }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before anything reads it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
  std::string dir;
};

TEST(DeviceTierTest, InitialTierFromProcFiles) {
  // A missing or unreadable source does not lower the tier. Memory of 3670016 kB is 3.5 GiB and
  // gives mid, while 4194304 kB is 4 GiB and stays high. A Features line without asimddp gives
  // low, but without its colon the line does not count.
  struct Case {
    const char* cpuinfo;  // nullptr: no file
    const char* meminfo;
    int cores;
    DeviceTier tier;
  } cases[] = {
      {"processor\t: 0\nflags\t\t: fpu sse\n", "MemTotal:       16777216 kB\n", 8, DeviceTier::high},
      {nullptr, nullptr, 8, DeviceTier::high},
      {nullptr, "MemTotal:        3670016 kB\n", 8, DeviceTier::mid},
      {nullptr, "MemTotal:        4194304 kB\n", 8, DeviceTier::high},
      {nullptr, "MemTotal:       16777216 kB\n", 4, DeviceTier::mid},
      {"Features\t: fp asimd evtstrm aes\n", "MemTotal: 16777216 kB\n", 8, DeviceTier::low},
      {"Features\t: fp asimd asimddp\n", "MemTotal: 16777216 kB\n", 8, DeviceTier::high},
      {"Features fp asimd\n", "MemTotal: 16777216 kB\n", 8, DeviceTier::high},
      {nullptr, "MemTotal: lots\n", 8, DeviceTier::high},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one case's files from being read by the next.
    Proc proc;
    if (c.cpuinfo) proc.write("cpuinfo", c.cpuinfo);
    if (c.meminfo) proc.write("meminfo", c.meminfo);
    EXPECT_EQ(DeviceSignals::read(proc.dir, c.cores).initialTier(), c.tier)
        << (c.cpuinfo ? c.cpuinfo : "-") << (c.meminfo ? c.meminfo : "-") << c.cores;
  }
  Proc proc;
  proc.write("meminfo", "MemTotal:        4194304 kB\n");
  EXPECT_EQ(DeviceSignals::read(proc.dir, 8).memoryGiB, 4.0);
}

TEST(DeviceTierTest, RefinementOnlyLowers) {
  // The limits depend on the starting tier: 0.25 already takes high down to mid, while mid holds
  // until just past 0.6. One slow measurement can skip a tier, as 0.7 takes high straight to low.
  struct Case {
    DeviceTier from;
    double ms;
    DeviceTier to;
  } cases[] = {{DeviceTier::high, 0.2, DeviceTier::high}, {DeviceTier::high, 0.25, DeviceTier::mid},
               {DeviceTier::high, 0.7, DeviceTier::low},  {DeviceTier::mid, 0.6, DeviceTier::mid},
               {DeviceTier::mid, 0.61, DeviceTier::low},  {DeviceTier::low, 50, DeviceTier::low}};
  for (const Case& c : cases) EXPECT_EQ(refineTier(c.from, c.ms), c.to) << tierText(c.from) << " " << c.ms;
  EXPECT_EQ(policyFor(DeviceTier::high).maxPerPass, 8);
  EXPECT_EQ(policyFor(DeviceTier::high).concurrency, 2);
  EXPECT_EQ(policyFor(DeviceTier::low).maxPerPass, 2);
}

// The same numbers serve as stroke indices and stroke ids, and the box stays empty, as the plan is
// made from kinds and ids.
InkSegment seg(SegmentKind kind, std::vector<int> ids) { return {kind, {}, 0.5, ids, ids}; }

TEST(Queue, PlansChangedAndNewSegmentsWithinTheCap) {
  RecognitionQueue q(policyFor(DeviceTier::low));
  // Stroke 7 was changed after it had been read, so {6, 7} is due again although both ids are in
  // the recognised set passed below.
  q.markDirty(3, {7});
  std::vector<InkSegment> segments{seg(SegmentKind::diagram, {9}), seg(SegmentKind::text, {}),
                                   seg(SegmentKind::text, {1, 2}), seg(SegmentKind::text, {6, 7}),
                                   seg(SegmentKind::math, {11}),   seg(SegmentKind::text, {12})};
  // The low tier allows two readings per pass. The changed {6, 7} and the new {11} use them up, so
  // {12} is capped; the diagram, the segment without ids and the finished {1, 2} take no place.
  auto plan = q.planWithReasons(3, segments, {1, 2, 6, 7});
  std::vector<std::string> got;
  for (const auto& e : plan) got.push_back(outcomeText(e.outcome));
  EXPECT_EQ(got,
            (std::vector<std::string>{"PlanOutcome.notRecognisable", "PlanOutcome.unsaved", "PlanOutcome.alreadyDone",
                                      "PlanOutcome.planned", "PlanOutcome.planned", "PlanOutcome.capped"}));
}

TEST(Queue, PendingPagesAndClearing) {
  RecognitionQueue q(policyFor(DeviceTier::mid));
  q.markDirty(5, {1, 2});
  // A page marked with no strokes is still pending, because its stored reading has to be cleared.
  q.markDirty(2, {});
  EXPECT_EQ(q.pendingPages(), (std::vector<int>{2, 5}));
  EXPECT_TRUE(q.needsClear(2));
  // Clearing with ids takes off just those strokes, so page 5 stays pending until stroke 2 is
  // cleared too.
  q.clearPage(5, {1});
  EXPECT_EQ(q.changedOn(5), std::vector<int>{2});
  q.clearPage(5, {2});
  q.clearPage(2);
  EXPECT_TRUE(q.pendingPages().empty());
  q.markDirty(1, {4});
  q.markDirty(3, {5});
  // A page mapped to -1 leaves the queue with its changes, and the rest take their new numbers:
  // page 3 becomes 2, as when page 1 is deleted.
  q.remapPages([](int p) { return p == 1 ? -1 : p - 1; });
  EXPECT_EQ(q.pendingPages(), std::vector<int>{2});
}

TEST(VisionSlotTest, ALeaseIsHeldUntilItGoesAndThenHandedOnInOrder) {
  VisionSlot slot;
  auto first = slot.acquire();
  ASSERT_TRUE(first.done());
  // The optional lets the test pick the moment of release, since reset() destroys the lease.
  std::optional<VisionSlot::Lease> held(first.get());
  auto second = slot.acquire();
  auto third = slot.acquire();
  EXPECT_FALSE(second.done());
  held.reset();
  // The next waiter is done as soon as the lease goes, without running an event loop, and it
  // alone: the third waits for the second lease to end.
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(third.done());
  { VisionSlot::Lease lease = second.get(); }
  EXPECT_TRUE(third.done());
  { VisionSlot::Lease lease = third.get(); }
  // With no one left waiting the slot is free again, so a new request is met at once.
  EXPECT_TRUE(slot.acquire().done());
}

}  // namespace
}  // namespace plumo::canvas
