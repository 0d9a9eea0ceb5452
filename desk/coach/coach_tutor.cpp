/*
 * Gathers what the student has written and selected on the question page and passes it to the
 * tutor. Selection changes and scheduleContext calls start a timer; when it fires, sendPage reads
 * the margin handwriting, collects marks drawn on words, and sends the lot unless it matches the
 * last send. discuss is the separate path that connects first and then opens the conversation.
 * Both paths wait on asynchronous work, so they check that the link is still live before going on.
 */
#include "desk/coach/coach_tutor.h"

#include <algorithm>

#include "app/drema/drema_json.h"
#include "app/state/app_state.h"
#include "canvas/recognition/ink_geometry.h"
#include "desk/content/inline_markup.h"
#include "desk/exam/question_slip.h"
#include "desk/text/span_anchors.h"
#include "tutor/marks/phrase_range.h"

namespace plumo::desk {

using app::trimmed;

namespace {

// Anchored to a run of characters of a block: a drawn mark, never a note.
bool onCharacters(const QuestionAnnot& a) { return a.blockId && a.charStart < a.charEnd; }

}  // namespace

// Turns ink anchored to characters into underlined phrases. The offsets count UTF-16 units, so the
// text is converted before it is cut, and each range is widened or moved to word bounds first.
std::vector<app::StudentMark> coachDrawnMarks(const std::vector<QuestionAnnot>& ink, const std::string& text) {
  std::vector<app::StudentMark> out;
  const std::u16string t = app::utf16(text);
  const int n = static_cast<int>(t.size());
  for (const auto& a : ink) {
    if (!onCharacters(a)) continue;
    TextRange r = snapSpanToWords(t, a.charStart, a.charEnd);
    // The end is clamped against the already clamped start, so the length below can't go negative.
    // With 10 units of text, a range of 8 to 14 becomes 8 to 10, and one of 12 to 14 becomes empty
    // and is dropped.
    int start = std::clamp(r.start, 0, n), end = std::clamp(r.end, start, n);
    std::string phrase = trimmed(utf8Of(std::u16string_view(t).substr(size_t(start), size_t(end - start))));
    if (!phrase.empty()) out.push_back({*a.blockId, app::TutorMarkKind::underline, phrase});
  }
  return out;
}

// Sorts freehand strokes by where they sit relative to the block, so each side can be read as one
// piece of writing. Strokes with no block are kept for whichever block is asked about; those tied
// to another block or to characters are left out.
std::vector<CoachSideStrokes> coachMarginGroups(const std::vector<QuestionAnnot>& ink, const std::string& blockId,
                                                const std::optional<app::Rect>& rect) {
  std::vector<CoachSideStrokes> groups{{"left", {}}, {"over", {}}, {"right", {}}, {"beside", {}}};
  for (const auto& a : ink) {
    if (a.blockId && *a.blockId != blockId) continue;
    if (onCharacters(a)) continue;
    auto shown = displayOf(a);
    if (!shown || shown->tool == app::BrushTool::eraser) continue;
    auto box = canvas::strokeBox(*shown);
    if (!box) continue;
    // Without a rectangle there is nothing to compare with, so every stroke stays "beside".
    // Otherwise the centre of its box decides: for a block from 100 to 500, a box at 40 that is 80
    // wide has its centre at 80 and goes "left", while a centre exactly on an edge counts as
    // "over".
    std::string side = "beside";
    if (rect) {
      double centre = box->x + box->w / 2;
      side = centre < rect->left ? "left" : centre > rect->right ? "right" : "over";
    }
    for (auto& g : groups)
      if (g.side == side) g.strokes.push_back(*shown);
  }
  std::erase_if(groups, [](const CoachSideStrokes& g) { return g.strokes.empty(); });
  return groups;
}

// Builds a key for comparing one send with the last. Block "b", no selection, phrases "area" and
// "base" and a left note "x" give "b||area;base|left:x".
std::string coachContextSignature(const std::string& blockId, const std::string& selected,
                                  const std::vector<app::StudentMark>& marks,
                                  const std::vector<app::MarginNote>& notes) {
  std::string s = blockId + "|" + selected + "|";
  for (size_t i = 0; i < marks.size(); ++i) s += (i ? ";" : "") + marks[i].phrase;
  s += "|";
  for (size_t i = 0; i < notes.size(); ++i) s += (i ? ";" : "") + notes[i].side + ":" + notes[i].text;
  return s;
}

CoachTutorLink::CoachTutorLink(app::AppState& state, CoachController& controller, CoachTutorHooks hooks,
                               async::Scheduler& scheduler)
    : state_(state), controller_(controller), h_(std::move(hooks)), scheduler_(scheduler), timer_(scheduler) {}

void CoachTutorLink::dispose() {
  disposed_ = true;
  timer_.cancel();
  life_.revoke();
}

async::Task<void> CoachTutorLink::discuss() {
  if (h_.setConnecting) h_.setConnecting(true);
  bool connected = co_await life_.guard(state_.ruvoConnectAwait());
  // The link may have been disposed of during the wait, so the hooks are not called until this has
  // passed.
  if (!live()) co_return;
  if (h_.setConnecting) h_.setConnecting(false);
  if (connected) {
    // The tutor gets the question and the current attempt before the panel opens.
    state_.forwardCoachContext(controller_.question(), controller_.current());
    controller_.markDiscussed();
    if (h_.openPanel) h_.openPanel();
  } else if (state_.ruvoMustSignIn) {
    if (h_.snack) h_.snack(kSignInToUseRuvoText);
  } else if (state_.ruvoUnreachable) {
    if (h_.snack) h_.snack(kCouldNotReachRuvoText);
  } else if (h_.openTutor) {
    // Neither a sign-in nor a connection problem was reported, so the full tutor window is the
    // fallback.
    h_.openTutor();
  }
}

void CoachTutorLink::ask(const std::string& text) { state_.ruvoSendText(text); }

void CoachTutorLink::selectionChanged(std::string text) {
  selected_ = std::move(text);
  // The selection is stored even with no questions loaded, but question() is asked for only when
  // there is one.
  if (controller_.total() > 0) scheduleContext(controller_.question());
}

void CoachTutorLink::scheduleContext(const app::DremaQuestion& question) {
  // The question is captured by value, so sendPage can tell whether the student has moved on by
  // the time the timer fires.
  timer_.start(kCoachContextDelay, life_.bind([this, question] {
    // Finished sends are cleared out here, which keeps the list from growing over a long session;
    // the new task is held in it while it runs.
    std::erase_if(running_, [](const async::Task<void>& t) { return t.done(); });
    running_.push_back(sendPage(question));
  }));
}

async::Task<void> CoachTutorLink::sendPage(app::DremaQuestion question) {
  // A send for a question since left would pair its text with the next one's ink and selection.
  auto stillShown = [&] { return live() && state_.ruvoConnected && controller_.question().id == question.id; };
  if (!stillShown()) co_return;
  std::string selected = trimmed(selected_);
  // The prompt block is the default; a selection found in another block of the prompt moves the
  // context there.
  std::string block = promptBlockId(question.id);
  if (!selected.empty())
    if (auto found = blockIdContaining(promptDoc(question.id, question.questionText), selected)) block = *found;
  if (!state_.sentAnchors.count(block)) state_.ruvoSendAnchors({{block, question.questionText}});
  std::vector<app::MarginNote> notes = co_await life_.guard(marginNotes(block));
  if (!stillShown()) co_return;
  // The ink is fetched again after the wait, so marks drawn while the handwriting was being read
  // are included.
  std::vector<app::StudentMark> marks = coachDrawnMarks(h_.ink ? h_.ink() : std::vector<QuestionAnnot>{}, question.questionText);
  std::string signature = coachContextSignature(block, selected, marks, notes);
  if (signature == lastSignature_) co_return;
  lastSignature_ = signature;
  std::vector<app::PassageMark> passage;
  for (const auto& m : marks) passage.push_back({false, m.phrase});
  state_.sendPassageContext(block, notes, passage, question.questionText, selected);
}

async::Task<std::vector<app::MarginNote>> CoachTutorLink::marginNotes(std::string blockId) {
  std::optional<app::Rect> rect = h_.pageRectOf ? h_.pageRectOf(blockId) : std::nullopt;
  std::vector<app::MarginNote> notes;
  // Groups are read one at a time in the fixed order left, over, right, beside. The notes keep
  // that order, so unchanged writing that reads the same gives the same signature.
  for (auto& group : coachMarginGroups(h_.ink ? h_.ink() : std::vector<QuestionAnnot>{}, blockId, rect)) {
    std::string text = co_await life_.guard(state_.readInkText(std::move(group.strokes)));
    if (!text.empty()) notes.push_back({group.side, text});
  }
  co_return notes;
}

}  // namespace plumo::desk
