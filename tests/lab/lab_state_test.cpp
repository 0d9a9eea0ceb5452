// The hub's lab share: recordings as real files in a temporary data directory, the recording of
// whiteboard steps, and the simulated student against a fake hosted model on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "tests/app/state/state_fixture.h"
#include "tests/support/fake_hosted_model.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;
using lab::LessonRecording;
using lab::WbStepRec;
using plumo::test::FakeHostedModel;

// Puts files on disk without going through the state's own save, so a test can plant content that
// save would refuse.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class LabState : public StateTest {
 protected:
  LabState() {
    state.dataDir = dir;
    ServiceBases b = serviceBases();
    // Only the hosted model's address changes; the other service bases keep their current values.
    b.hostedModel = model.url();
    setServiceBases(b);
    unsetenv("PLUMO_HOSTED_MODEL_URL");
    // A key has to be present, since a recording begun without one gets no simulated student.
    setenv("GEMINI_API_KEY", "s3cr3t-key", 1);
  }
  ~LabState() override {
    // The fake model is a member and is destroyed after this body, while the state belongs to the
    // base class and goes later still. Dropping the student here keeps the state from holding it
    // after its server is gone.
    state.labStudent.reset();
    unsetenv("GEMINI_API_KEY");
    setServiceBases({});
  }
  LessonRecording recording(std::string id, int64_t at) { return {std::move(id), "t", at, {{1, 1, "", "", 0, {9}}}}; }
  // Keeps the order the state returns and doesn't sort, so comparisons with it check the order as
  // well.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : run(state.loadLabRecordings())) out.push_back(r.id);
    return out;
  }
  std::vector<std::string> sentByStudent() {
    std::vector<std::string> out;
    for (const auto& m : state.chat)
      if (m.isUser) out.push_back(m.text);
    return out;
  }
  FakeHostedModel model;
};

TEST_F(LabState, RecordingsAreListedNewestFirstAndBadFilesSkipped) {
  EXPECT_TRUE(ids().empty());  // no directory yet
  // Saved with times 100, 300 and 200, so neither the order of saving nor the order of names gives
  // the expected 300, 200, 100.
  run(state.saveLabRecording(recording("lesson_1", 100)));
  run(state.saveLabRecording(recording("lesson_3", 300)));
  run(state.saveLabRecording(recording("unknown", 200)));
  const fs::path d = state.labRecordingsDir();
  EXPECT_EQ(d, fs::path(dir) / "lab" / "recordings");
  // Where the planted files carry a time it is 900, later than the good ones, so one let through
  // would head the list. They cover broken JSON, an id that isn't valid, bad base64, a wrong
  // extension and a directory with a .json name.
  writeText(d / "broken.json", "{not json");
  writeText(d / "badid.json", R"({"id":"../../x","createdAtMs":900})");
  writeText(d / "badwbc.json", R"({"id":"w","createdAtMs":900,"steps":[{"wbc":"A==="}]})");
  writeText(d / "notes.txt", R"({"id":"txt","createdAtMs":900})");
  fs::create_directories(d / "folder.json");
  EXPECT_EQ(ids(), (std::vector<std::string>{"lesson_3", "unknown", "lesson_1"}));
  std::ifstream saved(d / "lesson_3.json");
  EXPECT_EQ(LessonRecording::tryParse(std::string(std::istreambuf_iterator<char>(saved), {})), recording("lesson_3", 300));
  // With no data directory the list is empty and nothing is thrown.
  state.dataDir.clear();
  EXPECT_TRUE(ids().empty());
}

TEST_F(LabState, OnlyValidIdsNameAFile) {
  // From the recordings folder, "../x" would reach exactly this file, so its survival shows that
  // the id was not used as a path.
  writeText(fs::path(dir) / "lab" / "x.json", "keep");
  EXPECT_THROW(run(state.saveLabRecording(recording("../x", 1))), lab::RecordingFormatError);
  // Deleting with a bad id is quietly ignored, while saving with one throws.
  run(state.deleteLabRecording("../x"));
  run(state.deleteLabRecording(""));
  EXPECT_TRUE(fs::exists(fs::path(dir) / "lab" / "x.json"));
  EXPECT_FALSE(fs::exists(state.labRecordingsDir()));
  run(state.saveLabRecording(recording("lesson_1712345678901", 1)));
  run(state.deleteLabRecording("lesson_1712345678901"));
  EXPECT_TRUE(fs::is_empty(state.labRecordingsDir()));
}

TEST_F(LabState, WhiteboardStepsAreRecordedWhileARecordingRuns) {
  // This step comes before any recording has begun, so it is dropped.
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 2, "a", "", 0, {}});
  EXPECT_TRUE(state.labSteps.empty());
  state.beginLabRecording("T");
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 2, "snip", "", 1500, {1, 2, 3}});
  // 4000000000 is above the int32 maximum of 2147483647, so the stored step is held at that
  // maximum and doesn't wrap to a negative number.
  state.handleRuvoEvent(bridge::RuvoWbStep{4000000000u, 2, "", "", 0, {}});
  ASSERT_EQ(state.labSteps.size(), 2u);
  EXPECT_EQ(state.labSteps[0], (WbStepRec{1, 2, "snip", "", 1500, {1, 2, 3}}));
  EXPECT_EQ(state.labSteps[1].step, INT32_MAX);
}

TEST_F(LabState, FinishingSavesTheStepsAndDropsTheStudent) {
  state.beginLabRecording("Fractions");
  ASSERT_TRUE(state.labStudent);
  auto student = state.labStudent;
  // Finishing with no steps returns nothing and ends the recording.
  EXPECT_FALSE(run(state.finishLabRecording()));  // nothing captured: the student stays
  EXPECT_EQ(state.labStudent, student);
  EXPECT_FALSE(state.labRecording);

  state.beginLabRecording("Fractions");
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 2, "", "", 0, {5}});
  state.handleRuvoEvent(bridge::RuvoWbStep{2, 2, "", "", 0, {6}});
  // The clock moves on after the last step, so the id below can only match if it is taken from the
  // time of finishing, not of beginning.
  clock.advance(async::Millis(1234));
  auto saved = run(state.finishLabRecording());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "lesson_" + std::to_string(static_cast<int64_t>(clock.epochMillis())));
  EXPECT_EQ(saved->steps.size(), 2u);
  EXPECT_FALSE(state.labStudent);
  EXPECT_TRUE(state.labSteps.empty());
  EXPECT_EQ(state.labRecordingName, "");
  EXPECT_EQ(ids(), std::vector<std::string>{saved->id});
}

TEST_F(LabState, AFailedSaveKeepsTheStepsForTheNextFinish) {
  // A plain file at the folder's path makes the save fail.
  writeText(fs::path(dir) / "lab" / "recordings", "a file where the folder goes");
  state.beginLabRecording("T");
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 1, "", "", 0, {5}});
  EXPECT_ANY_THROW(run(state.finishLabRecording()));
  EXPECT_EQ(state.labSteps.size(), 1u);
  fs::remove(fs::path(dir) / "lab" / "recordings");
  // Finishing again needs no new beginLabRecording: the steps kept from the failed attempt are
  // enough.
  auto saved = run(state.finishLabRecording());
  ASSERT_TRUE(saved);
  EXPECT_EQ(ids(), std::vector<std::string>{saved->id});
}

TEST_F(LabState, TheAutomaticAnswerPrefersExplaining) {
  // "Just show me" wins over working together, and "Step by step" is passed over for "Other". When
  // nothing better is offered the answer is 0, as for the lone "Work through it". An empty list
  // gives 0 as well, so a result of 0 does not prove that there is a choice to pick.
  struct Case {
    std::vector<std::string> choices;
    int index;
  } cases[] = {{{"Work together", "Just show me"}, 1}, {{"Step by step", "Other"}, 1}, {{"Quiz me", "Together"}, 0},
               {{"EXPLAIN it", "b"}, 0},              {{"Work through it"}, 0},         {{}, 0}};
  for (const auto& c : cases) EXPECT_EQ(AppState::labAutoChoice(c.choices), c.index) << c.choices.size();
}

TEST_F(LabState, TheStudentRepliesToTwelveTurnsAtMost) {
  // The spaces and the newline round the reply are trimmed before it is sent, as the expected
  // messages show.
  model.setDefault(FakeHostedModel::text("  Could you draw it, please?\n"));
  state.beginLabRecording("T");
  run(state.labStudentReplyTo("   \n"));  // blank: not asked
  // The thirteenth turn gets no request and no reply. The blank text above doesn't use up a turn,
  // or only eleven of these would be answered.
  for (int turn = 1; turn <= 13; ++turn) run(state.labStudentReplyTo("Turn " + std::to_string(turn)));
  EXPECT_EQ(model.seen().size(), 12u);
  EXPECT_EQ(state.labStudentTurns, 12);
  EXPECT_EQ(sentByStudent(), std::vector<std::string>(12, "Could you draw it, please?"));
  EXPECT_FALSE(state.labStudentBusy);
}

TEST_F(LabState, WithoutAKeyNoStudentIsAsked) {
  unsetenv("GEMINI_API_KEY");
  state.beginLabRecording("T");
  EXPECT_FALSE(state.labStudent);
  run(state.labStudentReplyTo("Hello"));
  // A prompt still gets an answer without a student: the automatic choice picks "Just show me" and
  // no request is made.
  state.prompt = RuvoPrompt{"q1", "quiz", "Which?", {"Quiz me", "Just show me"}};
  run(state.labStudentAnswerPrompt());
  EXPECT_TRUE(model.seen().empty());
  EXPECT_EQ(sentByStudent(), std::vector<std::string>{"Just show me"});
}

TEST_F(LabState, PromptsGoToTheStudentUnlessTheyAreSettings) {
  // The number in the reply is an index counted from 0, so 1 picks "b" from a, b, c.
  model.setDefault(FakeHostedModel::text("I pick 1"));
  state.beginLabRecording("T");
  // This prompt's kind is "quiz" like the last one's, but its id, learning_style, marks it as a
  // setting, so it takes the automatic choice. The next prompt is a setting by its kind.
  state.prompt = RuvoPrompt{"learning_style", "quiz", "How?", {"Step by step", "Other"}};
  run(state.labStudentAnswerPrompt());
  state.prompt = RuvoPrompt{"mode", "setting", "Mode?", {"A", "Just B"}};
  run(state.labStudentAnswerPrompt());
  EXPECT_TRUE(model.seen().empty());
  state.prompt = RuvoPrompt{"q1", "quiz", "Which?", {"a", "b", "c"}};
  run(state.labStudentAnswerPrompt());
  EXPECT_EQ(model.seen().size(), 1u);
  EXPECT_EQ(sentByStudent(), (std::vector<std::string>{"Other", "Just B", "b"}));
}

TEST_F(LabState, ALateOptionForAnotherPromptIsDropped) {
  model.setDefault(FakeHostedModel::text("1"));
  state.beginLabRecording("T");
  state.prompt = RuvoPrompt{"q1", "quiz", "Which?", {"a", "b"}};
  auto asking = state.labStudentAnswerPrompt();
  // The prompt changes before the answer is in. The reply 1 was meant for q1, and applied to q2 it
  // would send "d", so it must be dropped and q2 left waiting.
  state.prompt = RuvoPrompt{"q2", "quiz", "Next?", {"c", "d"}};
  run(std::move(asking));
  EXPECT_TRUE(sentByStudent().empty());
  EXPECT_EQ(state.prompt->promptId, "q2");
}

}  // namespace
}  // namespace plumo::app::test
