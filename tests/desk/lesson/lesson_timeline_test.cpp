// Beat lengths, cue times and the narration state at an instant.
#include "desk/lesson/lesson_timeline.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/desk/lesson/lesson_builders.h"

namespace plumo::desk {
namespace {

using test::beat;
using test::cue;
using test::timed;

TEST(LessonTimeline, BeatLengths) {
  struct Case {
    const char* name;
    app::DremaBeat b;
    int64_t ms;
  };
  auto b1 = beat("b", "");
  auto b2 = beat("b", "one");
  auto b3 = beat("b", "  four words  are here ");
  auto b4 = beat("b", "one");
  timed(b4, 2.4);
  auto b5 = beat("b", "a b c d e");
  timed(b5, 0, {0.0, 0.41, 0.8});
  auto b6 = beat("b", "one");
  timed(b6, 1e300);
  auto b7 = beat("b", "one");
  timed(b7, std::numeric_limits<double>::quiet_NaN());
  const Case cases[] = {
      {"empty text", b1, 1200},  {"one word", b2, 1200},       {"four words", b3, 1332},
      {"dur 2.4", b4, 2400},     {"dur 0 → by words", b5, 1665}, {"huge dur saturates", b6, std::numeric_limits<int64_t>::max()},
      {"NaN dur is no timing", b7, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(beatDurationMs(c.b, std::nullopt), c.ms);
  }
}

TEST(LessonTimeline, CueTimesAndWaits) {
  // A cue at the second word of five: 333 ms without timing, the word's time with one.
  auto plain = beat("b1", "the heat flows in here");
  plain.cues = {cue("highlight", "a1", "heat")};
  EXPECT_EQ(buildTimeline({plain}, std::nullopt).at(0).atMs, 333);
  auto withWords = plain;
  timed(withWords, 0, {0.0, 0.41, 0.8});
  EXPECT_EQ(buildTimeline({withWords}, std::nullopt).at(0).atMs, 410);
  // A phrase not in the text fires at word 0.
  auto missing = plain;
  missing.cues = {cue("point", "a1", "absent")};
  EXPECT_EQ(buildTimeline({missing}, std::nullopt).at(0).atMs, 0);

  // 1200 ms beats, "wait" 1 on the first: the second starts at 2200.
  auto first = beat("b1", "one", 1);
  auto second = beat("b2", "two");
  second.focus = "a2";
  auto events = buildTimeline({first, second}, std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].atMs, 2200);
  EXPECT_EQ(lessonDurationMs(app::DremaLesson{}, std::nullopt), 0);
  EXPECT_EQ(lessonDurationMs({first, second}, std::nullopt), 3400);

  // A huge wait saturates instead of wrapping round.
  auto forever = beat("b1", "one", std::numeric_limits<int64_t>::max() / 10);
  EXPECT_EQ(lessonDurationMs({forever, second}, std::nullopt), std::numeric_limits<int64_t>::max());
}

TEST(LessonTimeline, EventsInOrderAndUnknownActionsDropped) {
  auto b = beat("b1", "alpha beta gamma");
  b.focus = "a1";
  b.cues = {cue("clear", std::nullopt, "gamma"), cue("Highlight", "x"), cue("", "y"), cue("point", "a2")};
  auto empty = beat("b2", "x");
  empty.focus = "";
  auto events = buildTimeline({b, empty}, std::nullopt);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].toString(), "LessonEvent(0, focus, a1, b1, s=null)");
  EXPECT_EQ(events[1].kind, "point");  // same time as the focus, listed after it
  EXPECT_EQ(events[2].toString(), "LessonEvent(666, clear, null, b1, s=null)");
}

TEST(LessonTimeline, StateAt) {
  std::vector<LessonEvent> ev{{100, "highlight", "A", "b1", 2}, {200, "point", "B", "b2", std::nullopt},
                              {300, "highlight", std::nullopt, "b3", std::nullopt}, {400, "clear", std::nullopt, "b4", std::nullopt}};
  EXPECT_EQ(stateAt(ev, 99), NarrationState{});
  NarrationState at100 = stateAt(ev, 100);
  EXPECT_EQ(at100.highlights, std::set<std::string>{"A"});
  EXPECT_EQ(at100.sentences, (std::map<std::string, int64_t>{{"A", 2}}));
  NarrationState at200 = stateAt(ev, 200);
  EXPECT_EQ(at200.highlights, std::set<std::string>{"B"});
  EXPECT_TRUE(at200.sentences.empty());
  EXPECT_EQ(at200.focus, "B");
  NarrationState at300 = stateAt(ev, 300);  // a highlight without an anchor moves only the beat id
  EXPECT_EQ(at300.beatId, "b3");
  EXPECT_EQ(at300.highlights, std::set<std::string>{"B"});
  NarrationState at400 = stateAt(ev, 450);
  EXPECT_TRUE(at400.highlights.empty());
  EXPECT_EQ(at400.focus, "B");
  EXPECT_EQ(at400.beatId, "b4");
}

}  // namespace
}  // namespace plumo::desk
