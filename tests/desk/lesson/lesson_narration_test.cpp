// Voices, the edition question, beat checks, the tutor's summary and the first press of play.
#include "desk/lesson/lesson_narration.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/desk/lesson/fake_lesson_media.h"
#include "tests/desk/lesson/lesson_builders.h"

namespace plumo::desk {
namespace {

using async::Millis;
using test::beat;

TEST(LessonNarrationRules, VoiceForLanguage) {
  struct Case {
    std::vector<std::string> voices;
    const char* lang;
    std::optional<std::string> voice;
  };
  // A voice that fits the language wins, also when its name is not in the short "ta_m" form, like
  // "Hindi voice". Without a fit some voice is still chosen, so French gets en_f from the first
  // list and ta_m where that is the only one. Only a lesson with no voices gives none.
  const Case cases[] = {
      {{"en_f", "ta_m"}, "ta", "ta_m"}, {{"en_f", "ta_m"}, "fr", "en_f"}, {{"ta_m"}, "fr", "ta_m"},
      {{"EN_F", "Hindi voice"}, "hi", "Hindi voice"}, {{}, "en", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(voiceForLanguage(c.voices, c.lang), c.voice);
  }
}

TEST(LessonNarrationRules, EditionQuestionTexts) {
  // The book's language comes first and the student's second. Swapping them would turn the whole
  // question around.
  LanguagePrompt p = languagePrompt("en", "ta");
  EXPECT_EQ(p.title, "View in Tamil?");
  EXPECT_EQ(p.noLabel, "Continue in English");
  EXPECT_EQ(p.yesLabel, "View Tamil");
  EXPECT_EQ(p.text,
            "This textbook is in English, so the lesson — including the narration — plays in English. You've set "
            "your language to Tamil. Open the Tamil edition of this book instead?");
  EXPECT_EQ(noEditionText("en", "ta"), "No Tamil edition available — continuing in English.");
  // A code without a known name is shown as it is.
  EXPECT_EQ(langName("fr"), "fr");
  EXPECT_FALSE(isLangMismatch("", "ta"));
  EXPECT_FALSE(isLangMismatch("ta", "ta"));
  EXPECT_TRUE(isLangMismatch("en", "ta"));
}

TEST(LessonNarrationRules, ChecksRunOncePastTheirBeat) {
  async::FakeScheduler clock;
  std::vector<app::DremaBeat> beats{beat("b1", "one"), beat("b2", "two"), beat("b3", "three")};
  // Each check asks about its own beat, so the question text tells which beat's check came back.
  for (auto& b : beats) {
    b.check = app::DremaBeatCheck{};
    b.check->ask = "About " + b.beatId + "?";
  }
  LessonPlayer player(test::lessonOf(beats), std::nullopt, {}, clock);
  BeatChecks checks;
  // onBeat is told which beat has begun and hands back the check of the beat before it. The first
  // beat has none before it, so nothing comes back.
  EXPECT_FALSE(checks.onBeat("b1", player));
  auto c = checks.onBeat("b2", player);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ask, "About b1?");
  EXPECT_FALSE(checks.onBeat("b1", player));  // the check's resume goes back: b2 was not heard, nothing starts
  EXPECT_FALSE(checks.onBeat("b2", player));  // b1's check already ran
  // Going back to b1 and on to b2 again did not use up b2's check; it is due now that b3 begins.
  EXPECT_EQ(checks.onBeat("b3", player)->ask, "About b2?");
  EXPECT_FALSE(checks.onBeat("b3", player));  // the last beat's check never starts
  // b3 is missing because no beat follows it.
  EXPECT_EQ(checks.checked(), (std::set<std::string>{"b1", "b2"}));
}

TEST(LessonNarrationRules, SummaryAndSentences) {
  auto lesson = test::lessonOf({beat("b1", "First."), beat("b2", "Second."), beat("b3", "Third."), beat("b4", "Fourth.")});
  // Index 3 is b4. Its focus leads to the anchor a1 added below, and that is where the section
  // title comes from.
  lesson.sections[0].beats[3].focus = "a1";
  lesson.sections[0].beats[3].concept_ = "energy";
  app::DremaAnchor a;
  a.text = "One. Two.";
  a.sectionTitle = "  Heat  ";
  a.start = 100;
  // Sentence ranges count from the same origin as a.start, not from the anchor's text: 105 to 109
  // less 100 is 5 to 9, which is "Two."
  a.sentences = {{100, 104}, {105, 109}};
  lesson.anchors.anchors.emplace_back("a1", a);
  // At most the two beats before the current one are listed, so b1 is left out. The section title
  // loses its outer spaces.
  EXPECT_EQ(narrationContext(&lesson, "b4"),
            "[Live Textbook — currently narrating]\nSection: Heat\n  Second.\n  Third.\n→ Fourth.\n(concept: energy)");
  // b1 has neither focus nor concept, so both of those lines are dropped.
  EXPECT_EQ(narrationContext(&lesson, "b1"), "[Live Textbook — currently narrating]\n→ First.");
  EXPECT_EQ(narrationContext(&lesson, "zz"), "");
  EXPECT_EQ(narrationContext(nullptr, "b1"), "");
  // Sentences are numbered from 1, so 2 picks the second. Anchors the lesson does not have are
  // skipped.
  auto s = resolveSentenceHighlights(lesson, {{"a1", 2}, {"nope", 1}, {"a1x", 1}});
  EXPECT_EQ(s, (std::map<std::string, std::string>{{"a1", "Two."}}));
}

// The first press of play against scripted hub answers.
struct LessonNarrationStart : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  test::FakeMediaLog media;
  std::optional<app::DremaLesson> track;
  std::string tutorLang = "ta";
  int asks = 0, loads = 0, rebuilds = 0;
  bool answer = true, editionExists = false;
  std::vector<std::string> snacks;
  std::optional<std::string> voice;
  // Belongs to the latest loadTrack call. A test resolves it to decide when the load ends.
  std::optional<async::Completer<void>> pendingLoad;

  // The hooks capture the fixture and read its fields when called, so a test can change the
  // answers between presses.
  NarrationHooks hooks() {
    NarrationHooks h;
    h.itemId = [] { return std::optional<int64_t>(12); };
    h.track = [this] { return track ? &*track : nullptr; };
    // Resolving the load does not supply a track. A test that wants one must set `track` first.
    h.loadTrack = [this](std::optional<int64_t>) -> async::Task<void> {
      ++loads;
      auto [task, done] = async::makePending<void>();
      pendingLoad = done;
      return std::move(task);
    };
    h.tutorLanguage = [this] { return tutorLang; };
    h.ask = [this](LanguagePrompt) -> async::Task<bool> {
      ++asks;
      co_return answer;
    };
    h.openEdition = [this](std::string) -> async::Task<bool> { co_return editionExists; };
    // Text and duration in milliseconds are joined, so one comparison checks both.
    h.snack = [this](std::string t, Millis d) { snacks.push_back(t + " " + std::to_string(d.count())); };
    h.setVoice = [this](std::optional<std::string> v) { voice = v; };
    h.rebuild = [this] { ++rebuilds; };
    h.media = test::fakeMedia(media, clock);
    h.scheduler = &clock;
    return h;
  }
  // An English lesson with a Tamil voice as well: against the tutor language "ta" it raises the
  // edition question, and it can still be read in a Tamil voice.
  app::DremaLesson enTrack() { return test::lessonOf({beat("b1", "one"), beat("b2", "two")}, "en", {"en_f", "ta_m"}); }
};

TEST_F(LessonNarrationStart, AsksOnceThenPlaysInTheTrackLanguage) {
  LessonNarration n(hooks());
  auto first = n.toggle();
  auto second = n.toggle();  // pressed again while the track loads: nothing
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(n.preparing());
  track = enTrack();
  // The waiting press carries on inside this call, which is why `track` is set beforehand and the
  // results are checked at once.
  pendingLoad->resolve();
  EXPECT_EQ(asks, 1);
  // The student said yes, but no Tamil edition exists, so the notice appears and play goes on with
  // the English lesson.
  EXPECT_EQ(snacks, std::vector<std::string>{"No Tamil edition available — continuing in English. 3000"});
  ASSERT_NE(n.player(), nullptr);
  EXPECT_EQ(voice, "ta_m");
  EXPECT_TRUE(n.player()->playing());
  LessonPlayer* p = n.player();
  // This press pauses and the next one resumes. The same player is kept and the question is not
  // asked again.
  auto pause = n.toggle();
  auto again = n.toggle();
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(n.player(), p);
  EXPECT_TRUE(p->playing());
}

TEST_F(LessonNarrationStart, EditionSwitchStartsNothingAndMissingTrackLeavesPlay) {
  {
    // The track is already there, so this press goes straight to the question. The edition opens,
    // and playing the old book's lesson would be wrong.
    editionExists = true;
    track = enTrack();
    LessonNarration n(hooks());
    auto t = n.toggle();
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(n.player(), nullptr);
    EXPECT_FALSE(n.preparing());
    EXPECT_TRUE(snacks.empty());
  }
  {
    track.reset();
    LessonNarration n(hooks());
    auto t = n.toggle();
    // The load ends with `track` still empty. Preparing must end too, or later presses would be
    // ignored as they are during a load.
    pendingLoad->resolve();  // still no track
    EXPECT_EQ(n.player(), nullptr);
    EXPECT_FALSE(n.preparing());
    EXPECT_GE(rebuilds, 1);
  }
}

TEST_F(LessonNarrationStart, ScreenGoneDuringLoadCreatesNoPlayer) {
  auto n = std::make_unique<LessonNarration>(hooks());
  auto t = n->toggle();
  // The narration is destroyed while its press still waits for the load. Resolving that load
  // afterwards must not touch the media or choose a voice.
  n.reset();
  track = enTrack();
  pendingLoad->resolve();
  EXPECT_TRUE(media.calls.empty());
  EXPECT_FALSE(voice);
}

}  // namespace
}  // namespace plumo::desk
