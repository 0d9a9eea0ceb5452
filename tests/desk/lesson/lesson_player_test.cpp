// The narration clock on the fake scheduler: the silent clock, pausing and resuming, beats with
// audio through a recording media player, the watchdog, completions and position reports.
#include "desk/lesson/lesson_player.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/desk/lesson/fake_lesson_media.h"
#include "tests/desk/lesson/lesson_builders.h"

namespace plumo::desk {
namespace {

using async::Millis;
using test::beat;
using test::timed;

// The player and the media double share this clock, so a test decides when time passes, while
// media records the calls, addresses and callbacks. Each test keeps its player in a local
// variable, which is destroyed before the clock and the log it works with.
struct LessonPlayerTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  test::FakeMediaLog media;

  std::unique_ptr<LessonPlayer> make(std::vector<app::DremaBeat> beats, Voice voice = std::nullopt) {
    return std::make_unique<LessonPlayer>(test::lessonOf(std::move(beats)), voice, test::fakeMedia(media, clock), clock);
  }
  // Beats 1 and 3 silent; 2 and 4 with 1 s of audio each.
  std::vector<app::DremaBeat> mixed() {
    // Silent one-word beats last 1200 ms, so the four beats start at 0, 1200, 2200 and 3400 and
    // the lesson ends at 4400. The audio tests below expect positions built on these starts.
    auto b1 = beat("b1", "one"), b2 = beat("b2", "two"), b3 = beat("b3", "three"), b4 = beat("b4", "four");
    timed(b2, 1.0, {}, "http://127.0.0.1/2.wav");
    timed(b4, 1.0, {}, "https://127.0.0.1/4.wav");
    return {b1, b2, b3, b4};
  }
};

TEST_F(LessonPlayerTest, SilentClockRunsToTheEnd) {
  auto p = make({beat("b1", "one"), beat("b2", "two")});
  int notes = 0;
  p->addListener([&] { ++notes; });
  p->play();
  EXPECT_TRUE(p->playing());
  // Two beats of 1200 ms make 2400 ms. After 1000 + 2000 ms of clock time the position has to stop
  // at 2400 and not run on to 3000.
  clock.advance(Millis(1000));
  EXPECT_EQ(p->positionMs(), 1000);
  EXPECT_GE(notes, 20);
  clock.advance(Millis(2000));
  EXPECT_FALSE(p->playing());
  EXPECT_EQ(p->positionMs(), 2400);
  EXPECT_TRUE(media.calls.empty());  // no audio beats: no media player at all

  p->play();  // a finished lesson starts over
  EXPECT_EQ(p->positionMs(), 0);
  EXPECT_TRUE(p->playing());
}

TEST_F(LessonPlayerTest, PauseKeepsThePositionAndPlayWhilePlayingDoesNothing) {
  auto p = make({beat("b1", "one"), beat("b2", "two")});
  p->play();
  // The listener is added after the first play, so the count stays 0 only if the second play tells
  // nobody.
  int notes = 0;
  p->addListener([&] { ++notes; });
  p->play();
  EXPECT_EQ(notes, 0);
  clock.advance(Millis(1234));
  p->pause();
  EXPECT_EQ(p->positionMs(), 1234);
  EXPECT_FALSE(p->state().playing);
  clock.advance(Millis(500));
  EXPECT_EQ(p->positionMs(), 1234);
  p->toggle();
  clock.advance(Millis(100));
  EXPECT_EQ(p->positionMs(), 1334);
}

TEST_F(LessonPlayerTest, ResumeAtBeatAndChecks) {
  auto b3 = beat("b3", "three");
  b3.check = app::DremaBeatCheck{};
  b3.check->ask = "Why?";
  auto p = make({beat("b1", "one"), beat("b2", "two", 1), b3});
  p->resumeAtBeat("b3");
  // 1200 for b1, 1200 for b2 and 1000 for b2's wait of 1 put b3 at 3400. An unknown id leaves the
  // position alone but still starts playing.
  EXPECT_EQ(p->positionMs(), 3400);
  EXPECT_TRUE(p->playing());
  EXPECT_EQ(p->state().beatId, std::nullopt);  // no events in this lesson
  p->pause();
  p->resumeAtBeat("nope");
  EXPECT_EQ(p->positionMs(), 3400);
  EXPECT_TRUE(p->playing());
  ASSERT_TRUE(p->checkForBeat("b3"));
  EXPECT_EQ(p->checkForBeat("b3")->ask, "Why?");
  EXPECT_FALSE(p->checkForBeat("zz"));
}

TEST_F(LessonPlayerTest, AudioBeatsPlayAsAPlaylist) {
  auto p = make(mixed());
  EXPECT_EQ(p->audioBeats(), (std::vector<int>{1, 3}));
  p->play();
  clock.runDue();
  EXPECT_EQ(media.calls, (std::vector<std::string>{"noRepeat", "open 0", "play"}));  // offset 0: no seek
  EXPECT_EQ(media.urls, (std::vector<std::string>{"http://127.0.0.1/2.wav", "https://127.0.0.1/4.wav"}));
  (*media.position)(Millis(300));
  // Media time counts within the current item: item 0 is the second beat, which starts at 1200.
  EXPECT_EQ(p->positionMs(), 1200 + 300);
  clock.advance(Millis(3000));  // the watchdog was cancelled by the report
  EXPECT_TRUE(p->playing());
  EXPECT_EQ(p->positionMs(), 1500);

  // An index without a playlist item has no lesson time, so its report is ignored.
  media.index = 5;  // outside the items
  (*media.position)(Millis(10));
  EXPECT_EQ(p->positionMs(), 1500);

  media.index = 0;
  (*media.completed)(true);  // not the last item: goes on
  EXPECT_TRUE(p->playing());
  media.index = 1;
  (*media.position)(Millis(200));
  // Item 1 is the fourth beat. The silent third beat has no item, so the position jumps past its
  // 1200 ms.
  EXPECT_EQ(p->positionMs(), 3400 + 200);
  (*media.completed)(true);
  EXPECT_FALSE(p->playing());
  EXPECT_EQ(p->positionMs(), p->durationMs());
}

TEST_F(LessonPlayerTest, PlayingAgainSeeksIntoTheItem) {
  auto p = make(mixed());
  p->play();
  clock.runDue();
  (*media.position)(Millis(250));
  p->pause();
  media.calls.clear();
  // The pause came at 1200 + 250 = 1450, inside item 0, so the playlist opens at that item and
  // seeks 250 ms before it plays.
  p->play();
  clock.runDue();
  EXPECT_EQ(media.calls, (std::vector<std::string>{"noRepeat", "open 0", "seek 250", "play"}));
}

TEST_F(LessonPlayerTest, SilentAudioFallsBackToTheClock) {
  auto p = make(mixed());
  p->play();
  // The watchdog allows 2500 ms without a position report; one millisecond earlier the position
  // still stands at 0.
  clock.advance(Millis(2499));
  EXPECT_EQ(p->positionMs(), 0);
  clock.advance(Millis(1));
  EXPECT_EQ(media.calls.back(), "pause");
  clock.advance(Millis(100));
  EXPECT_EQ(p->positionMs(), 100);  // the clock counts from where the audio stood
  (*media.position)(Millis(900));   // late reports no longer move it
  EXPECT_EQ(p->positionMs(), 100);
}

TEST_F(LessonPlayerTest, PauseWhileOpeningStartsNoSound) {
  auto p = make(mixed());
  p->play();
  // Due work has not run yet, so an opening that completes later must respect the pause and not
  // call play.
  p->pause();
  clock.runDue();
  EXPECT_EQ(std::count(media.calls.begin(), media.calls.end(), "play"), 0);
}

TEST_F(LessonPlayerTest, OnlyWebAddressesAreAudio) {
  auto b1 = beat("b1", "one"), b2 = beat("b2", "two"), b3 = beat("b3", "three");
  // The scheme is matched whatever its case, and "httpx" shows that a bare "http" prefix is not
  // enough. A beat with any other address gets no playlist item.
  timed(b1, 1.0, {}, "file:///etc/passwd");
  timed(b2, 1.0, {}, "/local/path.wav");
  timed(b3, 1.0, {}, "HTTPS://example.org/3.wav");
  auto p = make({b1, b2, b3});
  EXPECT_EQ(p->audioBeats(), std::vector<int>{2});
  EXPECT_FALSE(isNetworkAudioAddress("ftp://x"));
  EXPECT_FALSE(isNetworkAudioAddress("httpx://x"));
}

TEST_F(LessonPlayerTest, OpenFailureRunsTheClockAndDisposeStopsEverything) {
  media.failOpen = true;
  auto p = make(mixed());
  p->play();
  // A failed open hands over to the clock at once: 100 ms later the position is 100, with no
  // watchdog wait first.
  clock.advance(Millis(100));
  EXPECT_EQ(p->positionMs(), 100);
  int notes = 0;
  p->addListener([&] { ++notes; });
  p->dispose();
  clock.advance(Millis(500));
  EXPECT_EQ(notes, 0);
  EXPECT_FALSE(p->playing());
}

TEST_F(LessonPlayerTest, ZeroLengthLessonCannotPlay) {
  auto p = make({});
  p->play();
  EXPECT_FALSE(p->playing());
  EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace plumo::desk
