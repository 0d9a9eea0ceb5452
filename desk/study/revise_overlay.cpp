// The plan-revision window: the student's instruction, the example chips, and the hub's proposal
// (its changes and their cost, or the triage when the request does not fit) with its actions.
#include "app/state/app_state.h"
#include "desk/study/study_parts.h"
#include "desk/study/study_windows.h"
#include "ui/native_field.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using ui::El;
using study::line;
using study::textStyle;

// A tapped example is sent word for word as the instruction; the quotation marks on its chip are
// for display only.
const char* const kExamples[] = {"I have school exams for the next two weeks", "I can do 2 hours a day now",
                                 "I have fallen behind", "I am away until 30 December"};

El tinted(ui::Color fill, ui::Color border, El child, const std::string& role = {}, const std::string& label = {}) {
  return ui::box({.padding = {12, 10, 12, 10},
                  .decoration = {.color = fill, .borderColor = border, .borderWidth = 1, .radius = 12},
                  .semanticRole = role,
                  .semanticLabel = label,
                  .child = std::move(child)});
}

// An operation other than these three gets the swap mark, so an unknown one still draws a row.
// markColour has a matching fallback.
StudyIcon markOf(const std::string& op) {
  if (op == "-") return StudyIcon::minus;
  if (op == "+") return StudyIcon::plus;
  if (op == "=") return StudyIcon::lock;
  return StudyIcon::swap;
}

ui::Color markColour(const app::MockPalette& pal, const std::string& op) {
  if (op == "-") return kCostColour;
  if (op == "+" || op == "=") return pal.teal;
  return pal.accentDeep;
}

El changeRow(const app::MockPalette& pal, const app::DremaRevisionRow& r) {
  // Being a cost overrides the colour but not the mark. A "+" row that is a cost shows the plus in
  // the cost colour and has the role "change + cost"; otherwise the plus is teal and the role is
  // "change +".
  bool cost = r.isCost();
  ui::Color iconColour = cost ? kCostColour : markColour(pal, r.op);
  std::vector<El> texts{line(r.label, textStyle(labelStyle(), cost ? ui::Color(kCostColour) : pal.ink), 2)};
  if (!r.detail.empty()) texts.push_back(line(r.detail, textStyle(metaStyle(), pal.inkMuted), 2));
  El content = ui::row({studyIcon(markOf(r.op), 18, iconColour), ui::sized(10, NAN),
                        ui::expanded(ui::column(std::move(texts), 3, ui::MainAlign::start, ui::CrossAlign::stretch))});
  // The row names its mark and colour for readers and tests: "change + cost".
  std::string role = std::string("change ") + r.op + (cost ? " cost" : "");
  if (cost) return tinted(ui::Color(kCostColour).withOpacity(0.09), ui::Color(kCostColour).withOpacity(0.40), std::move(content), role, r.label);
  return tinted(pal.wash, pal.glassEdge, std::move(content), role, r.label);
}

class ReviseElement : public ui::StatefulElement {
 public:
  explicit ReviseElement(ReviseOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  ReviseOverlayProps props;
};

// Holds only the text field. The proposal, the error and the busy flag live in the app state,
// which this listens to, so the window is redrawn from there.
class ReviseState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<ReviseElement>().props;
    // The handler holds a bare this, which is why dispose has to clear it.
    field_->onSubmitted = [this](const std::string& text) { (void)ask(text); };
    listenTo(p.state);
    // A suggestion of blanks counts as none, so the window opens with an empty field and sends
    // nothing.
    std::string suggestion = app::trimmed(p.suggestion.value_or(""));
    if (!suggestion.empty()) {
      field_->setText(suggestion);
      // Asking calls setState and may start a request, so it is put off until after initState. The
      // window may be closed before the task runs; the weak reference then makes it do nothing.
      root().scheduler().post([this, suggestion, alive = std::weak_ptr<void>(liveness())] {
        if (!alive.expired()) (void)ask(suggestion);
      });
    }
  }
  void dispose() override {
    // The controller is shared with the text field element and can outlive this state, so the
    // handler is dropped before the base class is torn down.
    field_->onSubmitted = nullptr;
    study::HubState::dispose();
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<ReviseElement>().props;
    const app::MockPalette& pal = *p.palette;
    // A width of 719 is narrow and 720 is not.
    bool narrow = root().viewSize().width < 720;
    std::vector<El> parts{study::headingBlock(pal, "Change the plan", "What has come up?",
                                              "Tell me and I will show you what it would change, and what it costs. "
                                              "Nothing moves until you say so."),
                          ui::sized(NAN, 18), askRow(pal)};
    // Without an app state there is nothing to propose or show, so the pane ends after the heading
    // and the ask row.
    if (!p.state) return study::studyPane(pal, ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch), narrow);
    const app::AppState& s = *p.state;
    // The examples are only a way to start: they give way as soon as there is a proposal or an
    // error.
    if (!s.revision && !s.revisionError) {
      std::vector<El> chips;
      for (const char* ex : kExamples) {
        // Each chip's handler needs its own copy of the text, as it runs long after this loop.
        std::string example = ex;
        El chip = ui::box({.padding = {12, 7, 12, 7},
                           .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 999},
                           .semanticRole = "button",
                           .semanticLabel = example,
                           .child = line("\u201c" + example + "\u201d", textStyle(metaStyle(), pal.inkMuted))});
        chips.push_back(tapTarget(std::move(chip), [this, example] { (void)ask(example); }));
      }
      parts.push_back(ui::sized(NAN, 14));
      parts.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)}));
    }
    // Tested apart from the proposal below, so an error can show above a proposal that is still
    // held.
    if (s.revisionError) {
      parts.push_back(ui::sized(NAN, 14));
      parts.push_back(tinted(pal.wash, pal.glassEdge, line(*s.revisionError, textStyle(bodyStyle(), pal.ink), 6)));
    }
    if (s.revision) {
      parts.push_back(ui::sized(NAN, 16));
      // Feasibility picks the view here and also decides below whether Apply is offered.
      parts.push_back(s.revision->feasible ? diff(pal, *s.revision) : triage(pal, *s.revision));
      parts.push_back(ui::sized(NAN, 16));
      parts.push_back(actions(pal, s.revision->feasible, s.revisionBusy));
    }
    return study::studyPane(pal, ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch), narrow);
  }

 private:
  // The one way in for the submit key, the button, the chips and the suggestion. Without an
  // argument it takes the field's text. The argument is passed by value because a coroutine can
  // outlive the caller's string.
  async::Task<void> ask(std::optional<std::string> given = std::nullopt) {
    std::string text = app::trimmed(given ? *given : field_->text());
    // Blank input ends here, before the field is rewritten or a request is made.
    if (text.empty()) co_return;
    const auto& p = element<ReviseElement>().props;
    // Writes the trimmed text back, so a tapped chip or a suggestion shows in the field as what
    // was asked.
    field_->setText(text);
    setState();
    if (p.state) co_await p.state->proposeRevision(p.goalId, text);
  }

  async::Task<void> apply() {
    const auto& p = element<ReviseElement>().props;
    if (!p.state) co_return;
    // Copied before the await, as the window and its props may be gone when the answer comes. For
    // the same reason nothing after the await uses p or this.
    auto applied = p.onApplied;
    bool ok = co_await p.state->applyRevision(p.goalId);
    // A failed apply leaves the window as it is, without calling back.
    if (ok && applied) applied();
  }

  async::Task<void> notNow() {
    const auto& p = element<ReviseElement>().props;
    // Taken before the await for the same reason as in apply. With no app state the window simply
    // closes.
    auto close = p.onClose;
    // The decline is sent and then the window closes, whatever the service answers.
    if (p.state) co_await p.state->declineRevision(p.goalId);
    if (close) close();
  }

  El askRow(const app::MockPalette& pal) {
    const auto& p = element<ReviseElement>().props;
    // The same flag covers proposing and applying, so the field is also locked while a revision is
    // being applied.
    bool busy = p.state && p.state->revisionBusy;
    El field;
    // Both versions are 64 high with the same border, so the row doesn't jump when a request
    // starts or ends.
    if (busy) {
      // No editing while a request runs: the text shows, the native entry is withdrawn.
      field = ui::box({.height = 64,
                       .padding = {12, 10, 12, 10},
                       .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                       .semanticRole = "textField",
                       .semanticLabel = "In your own words",
                       .semanticValue = field_->text(),
                       .semanticStates = ui::kSemanticDisabled,
                       .child = line(field_->text(), textStyle(bodyStyle(), pal.inkMuted), 3)});
    } else {
      field = ui::box({.height = 64,
                       .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                       .child = ui::textField({.controller = field_, .placeholder = "In your own words", .multiline = true,
                                               .style = textStyle(bodyStyle(), pal.ink)})});
    }
    // Disabled while busy, so a second tap can't send another request during the first.
    El button = highlighterButton({.label = busy ? "Thinking\u2026" : "Show me",
                                   .onPressed = [this] { (void)ask(); },
                                   .palette = &pal,
                                   .enabled = !busy});
    return ui::row({ui::expanded(std::move(field)), ui::sized(10, NAN), std::move(button)});
  }

  // Shows the changes in the order the proposal gives them, with the lever's text beside the
  // heading.
  El diff(const app::MockPalette& pal, const app::DremaRevision& r) {
    std::vector<El> rows{ui::row({ui::expanded(eyebrow("What I would change", pal)),
                                  line(leverText(r.lever), textStyle(metaStyle(), pal.inkMuted))})};
    for (const auto& row : r.rows) rows.push_back(changeRow(pal, row));
    return ui::column(std::move(rows), 8, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El triage(const app::MockPalette& pal, const app::DremaRevision& r) {
    std::vector<El> parts{tinted(ui::Color(kCostColour).withOpacity(0.10), ui::Color(kCostColour).withOpacity(0.40),
                                 ui::column({line("I cannot schedule this", textStyle(headingStyle(), kCostColour)),
                                             line(r.triageNote, textStyle(metaStyle(), pal.ink), 6)},
                                            6, ui::MainAlign::start, ui::CrossAlign::stretch))};
    // With no topics to offer, only the refusal and its note are shown.
    if (!r.triage.empty()) {
      parts.push_back(ui::sized(NAN, 8));
      parts.push_back(eyebrow("What I would study", pal));
      // Shows at most ten entries: of 14, the first ten appear in the order given and the rest are
      // left out without a notice.
      for (size_t i = 0; i < r.triage.size() && i < 10; ++i) {
        const auto& t = r.triage[i];
        std::vector<El> cells{ui::expanded(line(t.title, textStyle(labelStyle(), pal.ink)))};
        std::string note = triageNote(t);
        // An empty note adds no cell, so the title gets the full width and no gap trails it.
        if (!note.empty()) cells.push_back(line(note, textStyle(metaStyle(), pal.inkMuted)));
        parts.push_back(ui::box({.padding = {12, 8, 12, 8},
                                 .decoration = {.color = pal.wash, .radius = 10},
                                 .semanticRole = "triage",
                                 .semanticLabel = t.title,
                                 .child = ui::row(std::move(cells), 8)}));
      }
    }
    return ui::column(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El actions(const app::MockPalette& pal, bool feasible, bool busy) {
    const auto& p = element<ReviseElement>().props;
    std::vector<El> buttons;
    // A request that doesn't fit has nothing to apply, so only the other two buttons are shown.
    if (feasible)
      buttons.push_back(highlighterButton({.label = busy ? "Applying\u2026" : "Apply",
                                           .onPressed = [this] { (void)apply(); },
                                           .palette = &pal,
                                           .enabled = !busy}));
    // The handler captures the state pointer itself and so doesn't depend on this window object;
    // the app state must outlive the button.
    app::AppState* state = p.state;
    buttons.push_back(ghostButton({.label = "Change something",
                                   .onPressed = [state] {
                                     if (state) state->clearRevision();
                                   },
                                   .palette = &pal}));
    buttons.push_back(ghostButton({.label = "Not now", .onPressed = [this] { (void)notNow(); }, .palette = &pal}));
    // A row, not a wrap: the buttons keep their own width there.
    return ui::flex({.mainSize = ui::MainSize::min, .spacing = 8, .children = std::move(buttons)});
  }

  // Belongs to the state and not to build, so the typed text survives each redraw.
  std::shared_ptr<ui::TextFieldController> field_ = std::make_shared<ui::TextFieldController>();
};

std::unique_ptr<ui::State> ReviseElement::createState() const { return std::make_unique<ReviseState>(); }

}  // namespace

ui::El reviseOverlay(ReviseOverlayProps p) { return std::make_shared<ReviseElement>(std::move(p)); }

}  // namespace plumo::desk
