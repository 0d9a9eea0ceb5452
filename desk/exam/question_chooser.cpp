/*
 * Builds a scrolling panel of question cards from the props it is given and reports taps through
 * the caller's callbacks. Each build asks `stateOf` about every question, makes one card from the
 * answer and counts the read ones for the header. A tap on a card passes its zero-based index to
 * `onPick`; nothing changes here until the owner supplies new props. The only thing held between
 * builds is the scroll controller, which is moved once to the current question after the first
 * frame.
 */
#include "desk/exam/question_chooser.h"

#include "desk/content/question_preview.h"
#include "desk/exam/papers_logic.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

using ui::El;

// Read gives a filled disc with a tick, skipped a ring with a minus. Unread leaves the switch and
// gets the empty ring below it, so the function returns on every path.
El statusDot(const app::MockPalette& pal, CoachQuestionState state) {
  switch (state) {
    case CoachQuestionState::read:
      return ui::box({.width = 20, .height = 20, .decoration = {.color = pal.teal, .circle = true},
                      .child = ui::center(deskIcon(DeskIcon::check, 14, pal.paper))});
    case CoachQuestionState::skipped:
      return ui::box({.width = 20, .height = 20, .decoration = {.borderColor = pal.inkMuted, .borderWidth = 1.5, .circle = true},
                      .child = ui::center(deskIcon(DeskIcon::minus, 12, pal.inkMuted))});
    case CoachQuestionState::unread:
      break;
  }
  return ui::box({.width = 20, .height = 20, .decoration = {.borderColor = pal.glassEdge, .borderWidth = 1.5, .circle = true}});
}

// These words go into the card's spoken label, which has to carry in text what the dot shows by
// shape and colour.
const char* stateWord(CoachQuestionState s) {
  switch (s) {
    case CoachQuestionState::read: return "read";
    case CoachQuestionState::skipped: return "skipped";
    case CoachQuestionState::unread: break;
  }
  return "not read";
}

// Being read and being current are separate inputs: read mutes the number and preview text,
// current decides the fill and border. A question that is both keeps muted text on the accent
// background.
El questionCard(const app::MockPalette& pal, int number, const app::DremaQuestion& q, CoachQuestionState state, bool current,
                std::function<void()> onTap) {
  std::string preview = questionPreview(q.questionText);
  const bool read = state == CoachQuestionState::read;
  ui::Color textColour = read ? pal.inkMuted : pal.ink;
  std::vector<El> top{ui::text("Q" + std::to_string(number), styled(labelStyle(), textColour, std::nullopt, 700))};
  if (!q.topic.empty()) {
    top.push_back(ui::sized(8, NAN));
    // The topic is the part of this row that may give way: it is limited to one line, so a long
    // one cannot push the card's top row onto a second.
    top.push_back(ui::flexible(1, ui::richText({.text = q.topic, .style = styled(metaStyle(), pal.inkMuted), .maxLines = 1}), false));
  }
  top.push_back(ui::spacer());
  if (state == CoachQuestionState::skipped) top.push_back(ui::text("Skipped", styled(metaStyle(), pal.inkMuted)));
  ui::TextStyle previewStyle = styled(metaStyle(), textColour);
  previewStyle.lineHeight = 1.35;
  // A question whose text yields no preview still gets a line to show, such as "Question 3".
  El texts = ui::column({ui::row(std::move(top)), ui::sized(NAN, 4),
                         ui::richText({.text = preview.empty() ? "Question " + std::to_string(number) : preview,
                                       .style = previewStyle, .maxLines = 2})},
                        0, ui::MainAlign::start, ui::CrossAlign::stretch);
  // The current look is chosen first, so the paler fill of a read card applies only when that card
  // is not the open one.
  ui::Decoration look = current ? ui::Decoration{.color = pal.accent.withOpacity(0.16), .borderColor = pal.accent, .borderWidth = 1.5, .radius = 14}
                                : ui::Decoration{.color = read ? pal.wash.withOpacity(0.45) : pal.wash, .borderColor = pal.glassEdge,
                                                 .borderWidth = 1, .radius = 14};
  // For an open, skipped third question this reads "Question 3, skipped, currently open. "
  // followed by the preview.
  std::string said = "Question " + std::to_string(number) + ", " + stateWord(state) + (current ? ", currently open" : "") + ". " + preview;
  El card = ui::box({.padding = {14, 12, 14, 12},
                     .decoration = look,
                     .semanticRole = "button",
                     .semanticLabel = said,
                     .semanticStates = current ? uint32_t(ui::kSemanticSelected) : 0u,
                     .child = ui::row({statusDot(pal, state), ui::sized(12, NAN), ui::expanded(texts)}, 0, ui::MainAlign::start,
                                      ui::CrossAlign::start)});
  return tapTarget(std::move(card), std::move(onTap));
}

class ChooserElement : public ui::StatefulElement {
 public:
  explicit ChooserElement(QuestionChooserProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  QuestionChooserProps props;
};

class ChooserState : public ui::State {
 public:
  // Props are read through the element each time rather than copied, so a rebuild sees the values
  // the owner passed last.
  const QuestionChooserProps& p() const { return element<ChooserElement>().props; }

  void initState() override {
    scroll_ = std::make_shared<ui::ScrollController>(root().scheduler());
    // The list's extents are known after the first layout.
    root().afterFrame([this, alive = liveness()] {
      // The callback can run after this state is gone, so the liveness handle is tested before any
      // member is touched. It is registered only in `initState`: a later change of `current` moves
      // the highlight but leaves the scroll position alone.
      if (!alive.expired()) scroll_->jumpTo(chooserInitialOffset(p().current));
    });
  }

  El build(ui::BuildContext&) override {
    const app::MockPalette& pal = *p().palette;
    int read = 0;
    std::vector<El> cards;
    for (size_t i = 0; i < p().questions.size(); ++i) {
      const auto& q = p().questions[i];
      // Without a `stateOf` callback every question counts as unread, and the header says 0 read.
      CoachQuestionState state = p().stateOf ? p().stateOf(q) : CoachQuestionState::unread;
      // The comparison adds 1 or 0, so skipped questions are not counted as read.
      read += state == CoachQuestionState::read;
      int index = static_cast<int>(i);
      auto pick = p().onPick;
      // The card shows a number from 1 while the callback gets an index from 0: the card marked Q5
      // calls `pick(4)`. The closure owns copies of both values, so it does not depend on the loop
      // or the props.
      cards.push_back(questionCard(pal, index + 1, q, state, index == p().current, [pick, index] { if (pick) pick(index); }));
    }
    std::string count = std::to_string(read) + " of " + std::to_string(p().questions.size()) + " read";
    El close = tapTarget(ui::box({.padding = {8, 8, 8, 8}, .semanticRole = "button", .semanticLabel = "Close",
                                  .child = deskIcon(DeskIcon::close, 20, pal.inkMuted)}),
                         p().onClose);
    El header = ui::box({.padding = {18, 16, 12, 10},
                         .child = ui::row({ui::expanded(ui::column({eyebrow("CHOOSE A QUESTION", pal), ui::sized(NAN, 4),
                                                                    ui::text(count, styled(labelStyle(), pal.ink))},
                                                                   0, ui::MainAlign::start, ui::CrossAlign::start)),
                                           close})});
    El list = ui::scrollView({.controller = scroll_,
                              .child = ui::box({.padding = {12, 0, 12, 16},
                                                .child = ui::column(std::move(cards), 8, ui::MainAlign::start, ui::CrossAlign::stretch)})});
    // The header sits outside the scroll view, so the count and the close button stay in place
    // while the cards move.
    El body = ui::flex({.axis = ui::Axis::vertical, .crossAlign = ui::CrossAlign::stretch,
                        .children = {header, ui::expanded(list)}});
    return ui::box({.semanticRole = "group", .semanticLabel = "Choose a question",
                    .child = glassPane({.palette = &pal, .child = body, .radius = 16, .insets = ui::Insets::all(34), .fill = true})});
  }

 private:
  std::shared_ptr<ui::ScrollController> scroll_;
};

std::unique_ptr<ui::State> ChooserElement::createState() const { return std::make_unique<ChooserState>(); }

}  // namespace

El questionChooser(QuestionChooserProps p) { return std::make_shared<ChooserElement>(std::move(p)); }

}  // namespace plumo::desk
