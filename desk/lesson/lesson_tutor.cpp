/*
 * Sends the tutor the passage being read and the student's questions, and runs comprehension
 * checks. Selection and ink changes start a timer that ends in sendSelection; the ask and check
 * flows open the panel, await a connection and test shown() again before sending. A check starts
 * in startCheck, is followed by onStateChanged and ends in finishCheck, which resumes narration.
 * Timer callbacks and awaits are tied to life_, which dispose revokes.
 */
#include "desk/lesson/lesson_tutor.h"

#include <algorithm>

#include "app/drema/drema_json.h"

namespace plumo::desk {

using app::trimmed;

std::string askPassageText(const std::string& blockId, const std::string& passage) {
  return "The student is asking about this passage from what they are reading. Its block id is \"" + blockId +
         "\" — use that as the anchor when you mark it. Explain it, and mark the words you are talking about as you "
         "go.\n\n" +
         passage;
}

std::string askExerciseText(const std::string& question) {
  return "Let's work through this exercise question together. Ask me what I think first — do not just give me the "
         "answer.\n\n" +
         question;
}

std::string markLabel(bool highlight, bool alreadyMarked) {
  if (alreadyMarked) return highlight ? "Remove highlight" : "Remove underline";
  return highlight ? "Highlight" : "Underline";
}

LessonTutor::LessonTutor(LessonTutorHooks hooks, async::Scheduler& scheduler)
    : h_(std::move(hooks)), selectionTimer_(scheduler), checkTimer_(scheduler) {}

void LessonTutor::dispose() {
  selectionTimer_.cancel();
  checkTimer_.cancel();
  life_.revoke();
}

void LessonTutor::selectionChanged(std::string text) {
  selected_ = std::move(text);
  scheduleSelection();
}

void LessonTutor::scheduleSelection() {
  selectionTimer_.start(kSelectionDelay, life_.bind([this] {
    // running_ keeps each started send's task beyond this callback; finished ones are swept out
    // first so the list does not keep growing.
    std::erase_if(running_, [](const async::Task<void>& t) { return t.done(); });
    running_.push_back(sendSelection());
  }));
}

async::Task<void> LessonTutor::sendSelection() {
  if (!h_.shown() || !h_.connected() || !h_.hasDocument()) co_return;
  std::string s = trimmed(selected_);
  // With nothing selected, the block of the newest ink stands in for the selection.
  std::optional<std::string> block = s.empty() ? h_.lastDrawnAnchor() : h_.blockContaining(s);
  if (!block) co_return;
  std::string paragraph = trimmed(h_.paragraphText(*block));
  if (paragraph.empty()) co_return;
  // The annotation count makes new ink on the same passage count as a change: "b3|wing|2" becomes
  // "b3|wing|3" and is sent, while an identical key is skipped.
  std::string key = *block + "|" + s + "|" + std::to_string(h_.annotationCount());
  if (key == lastSent_) co_return;
  lastSent_ = key;
  h_.sendAnchors({{*block, paragraph}});
  std::vector<app::MarginNote> notes = co_await life_.guard(h_.marginNotes(*block));
  // The lesson may have been hidden or the connection lost while the notes were fetched.
  if (!h_.shown() || !h_.connected()) co_return;
  h_.sendPassage(*block, notes, h_.marks(*block, paragraph), paragraph, s);
}

void LessonTutor::publishAnchor(const std::string& blockId) {
  if (!h_.connected() || blockId.empty()) return;
  std::string text = trimmed(h_.paragraphText(blockId));
  if (!text.empty()) h_.sendAnchors({{blockId, text}});
}

async::Task<void> LessonTutor::askPassage(std::string blockId, std::string text) {
  std::string t = trimmed(text);
  if (t.empty()) co_return;
  h_.setPanelOpen(true);
  bool ok = co_await life_.guard(h_.connectAwait());
  if (!ok || !h_.shown()) co_return;
  // Goes out before the question, whose text names this block id as the anchor to mark.
  publishAnchor(blockId);
  h_.clearTutorMarks();
  h_.markPassageAsk();
  h_.sendText(askPassageText(blockId, t));
}

async::Task<void> LessonTutor::askExercise(std::string text) {
  std::string t = trimmed(text);
  if (t.empty()) co_return;
  h_.pausePlayer();
  h_.setPanelOpen(true);
  bool ok = co_await life_.guard(h_.connectAwait());
  if (!ok || !h_.shown()) co_return;
  h_.sendText(askExerciseText(t));
}

async::Task<void> LessonTutor::startCheck(app::DremaBeatCheck check) {
  h_.pausePlayer();
  checking_ = true;
  // Stored before the await, so finishCheck knows where to resume even if connecting fails.
  resumeBeat_ = check.resume;
  heardSpeech_ = false;
  h_.setPanelOpen(true);
  bool ok = co_await life_.guard(h_.connectAwait());
  if (!h_.shown()) co_return;
  if (!ok) {
    finishCheck(std::nullopt);
    co_return;
  }
  h_.sendBeatCheck(check);
  co_await life_.guard(h_.awaitAgentIdle(kAgentIdleGrace));
  // The check may have ended during the idle wait, and toggleMic flips the state, so it is called
  // only while the microphone is closed.
  if (h_.shown() && checking_ && h_.connected() && !h_.micOpen()) h_.toggleMic();
}

void LessonTutor::onStateChanged() {
  if (!checking_) return;
  auto result = h_.checkResult();
  if (!result) return;
  std::optional<std::string> resume = result->resume ? result->resume : resumeBeat_;
  // Started once per check; the active() test stops later state changes from pushing the deadline
  // back. It ends the check if no end of speech is noticed.
  if (!checkTimer_.active()) checkTimer_.start(kCheckFallback, life_.bind([this, resume] { finishCheck(resume); }));
  if (h_.speaking()) {
    heardSpeech_ = true;
  } else if (heardSpeech_) {
    finishCheck(resume);
  }
}

void LessonTutor::finishCheck(std::optional<std::string> resume) {
  if (!checking_) return;
  // Cleared before the hooks run, so a second finish, or a hook that leads back into
  // onStateChanged, returns at once.
  checking_ = false;
  checkTimer_.cancel();
  h_.clearCheckResult();
  if (h_.micOpen()) h_.toggleMic();
  h_.setPanelOpen(false);
  h_.resumeAtBeat(resume ? resume : resumeBeat_);
  resumeBeat_.reset();
  heardSpeech_ = false;
}

}  // namespace plumo::desk
