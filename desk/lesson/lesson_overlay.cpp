/*
 * Decides on each build which of four screens to show: the sample, the lesson, the skeleton or the
 * status page. LiveLessonState starts the load once it is mounted and listens to the app state,
 * whose changes trigger a rebuild. The build then reads the state's fields in a fixed order: the
 * sample choice first, then Markdown, then the error, and with neither of these the skeleton.
 * Retrying starts a new load through the same state, while choosing the sample only sets a local
 * flag. The small builders above the states draw the shared paper, back button and bars.
 */
#include "desk/lesson/lesson_overlay.h"

#include <optional>

#include "app/state/app_state.h"
#include "desk/content/editor_js_view.h"
#include "desk/content/lesson_markdown_view.h"
#include "desk/lesson/lesson_canvas.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/animation.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {

using ui::El;

// Sorts an error by the words it contains, ignoring ASCII case. "Please Sign In" becomes the
// signIn kind, and "Topic locked" the locked kind.
LessonStatusText lessonStatusText(const std::string& error) {
  std::string lower;
  for (char c : error) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // Tested first, so a text that mentions both signing in and a lock offers the sign-in button.
  if (lower.find("sign in") != std::string::npos)
    return {LessonStatusText::Kind::signIn, "Sign in to open lessons",
            "Lessons are free — signing in is how your progress is saved to you. Or preview a sample lesson first."};
  if (lower.find("earlier topic") != std::string::npos || lower.find("lock") != std::string::npos)
    return {LessonStatusText::Kind::locked, "This lesson is locked.",
            "Finish the earlier topics in this chapter first, or preview a sample lesson."};
  // Any other error is shown in its original spelling, not the lowered copy; an empty one gets a
  // general sentence.
  return {LessonStatusText::Kind::other, error.empty() ? "Couldn't load this lesson." : error, ""};
}

const std::string& sampleLessonMarkdown() {
  // Built at the first call and kept for the rest of the program, so the returned reference stays
  // valid. Backslashes are doubled for C++, so the Markdown itself holds single ones in its
  // formulas.
  static const std::string md =
      "# First Law of Thermodynamics\n"
      "\n"
      "Energy is never made or lost: it only changes form. The **first law** says that the change in a "
      "system's *internal energy* is the heat it takes in minus the work it does.\n"
      "\n"
      "@video[Heat, work and energy](https://upload.wikimedia.org/wikipedia/commons/transcoded/c/c0/"
      "Big_Buck_Bunny_4K.webm/Big_Buck_Bunny_4K.webm.360p.webm)\n"
      "\n"
      "## The equation\n"
      "\n"
      "$$\\Delta U = Q - W$$\n"
      "\n"
      "- $Q$ is the heat added to the system, in joules.\n"
      "- $W$ is the work the system does on its surroundings.\n"
      "- $\\Delta U$ is the change in the system's internal energy.\n"
      "\n"
      "## Worked example\n"
      "\n"
      "A gas takes in $Q = 500\\,\\mathrm{J}$ of heat and does $W = 200\\,\\mathrm{J}$ of work as it expands. "
      "Its internal energy rises by:\n"
      "\n"
      "$$\\Delta U = 500 - 200 = 300\\,\\mathrm{J}$$\n"
      "\n"
      "> Try it yourself: what if the gas did 650 J of work instead? Work it out in the margin with your pen "
      "and ask Ruvo to check it.\n"
      "\n"
      "## Going further\n"
      "\n"
      "Ask Ruvo to explain why the work a gas does is the area under its curve on a pressure–volume graph.\n";
  return md;
}

namespace {

ui::TextStyle style(const app::MockPalette& pal, double size, int weight = 400) {
  // Ink is the default colour; a caller wanting muted text changes its own copy, as statusPage()
  // does for the explanation.
  return {.family = "Inter, DejaVu Sans", .weight = weight, .size = size, .color = pal.ink};
}

// The back button: a 44 circle at 16 from the left and 8 below the top inset.
El backButton(const app::MockPalette& pal, std::function<void()> onBack) {
  El circle = ui::box({.width = 44, .height = 44,
                       .decoration = {.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true},
                       .semanticRole = "button", .semanticLabel = "Back",
                       .child = ui::center(deskIcon(DeskIcon::back, 20, pal.ink))});
  // A positioned element needs a stack as its parent; both callers put it in the one inside
  // paper().
  return ui::positioned({.left = 16, .top = 8, .child = tapTarget(std::move(circle), std::move(onBack))});
}

El paper(const app::MockPalette& pal, El child) {
  // The paper colour comes first and the child second, so the child is drawn over it, and both
  // fill the whole screen.
  return ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                  .children = {ui::box({.decoration = {.color = pal.paper}}), std::move(child)}});
}

// Skeleton bars: muted ink at 22 %, corner radius 7.
El bar(const app::MockPalette& pal, double fraction, double height, double radius = 7) {
  // The width is a ratio of two flexible parts, so bars follow the column's width. A fraction of
  // 0.5 gives 500 to 500, and 1.0 gives 1000 to 1, since the minimum of 1 keeps a zero weight out.
  return ui::flex({.axis = ui::Axis::horizontal,
                   .children = {ui::flexible(std::max(1, static_cast<int>(fraction * 1000)),
                                             ui::box({.height = height, .decoration = {.color = pal.inkMuted.withOpacity(0.22), .radius = radius}})),
                                ui::flexible(std::max(1, static_cast<int>((1 - fraction) * 1000)), ui::box({}), true)}});
}

class SkeletonElement : public ui::StatefulElement {
 public:
  SkeletonElement(const app::MockPalette* pal, std::function<void()> onBack) : pal_(pal), onBack_(std::move(onBack)) {}
  std::unique_ptr<ui::State> createState() const override;
  // Not owned: the palette must outlive the element, as build() reads it through this pointer.
  const app::MockPalette* pal_;
  std::function<void()> onBack_;
};

class SkeletonState : public ui::State {
 public:
  // Each animation step calls setState(), so the whole skeleton is rebuilt with a new opacity for
  // as long as it is mounted.
  void initState() override {
    c_ = std::make_unique<ui::AnimationController>(async::Millis(1100), root().scheduler());
    listener_ = c_->addListener([this] { setState(); });
    c_->repeat(true);
  }
  void dispose() override {
    // The listener captures this state, so the controller is stopped and destroyed here, before
    // the state goes.
    if (c_) c_->stop();
    c_.reset();
  }
  El build(ui::BuildContext&) override {
    const auto& e = element<SkeletonElement>();
    const app::MockPalette& pal = *e.pal_;
    std::vector<El> rows{bar(pal, 0.7, 30), ui::sized(NAN, 22)};
    // Zero stands for a gap between two paragraphs rather than a bar. The list gives four lines, a
    // gap, then three lines, each paragraph ending in a shorter one.
    for (double f : {1.0, 0.96, 0.98, 0.62, 0.0, 1.0, 0.9, 0.5}) {
      if (f == 0) {
        // Comes on top of the 12 already placed after the previous bar, so paragraphs stand 28
        // apart.
        rows.push_back(ui::sized(NAN, 16));
        continue;
      }
      rows.push_back(bar(pal, f, 15));
      rows.push_back(ui::sized(NAN, 12));
    }
    rows.push_back(ui::sized(NAN, 20));
    // A tall block with rounder corners stands in for a figure between the two groups of text
    // lines.
    rows.push_back(ui::box({.height = 200, .decoration = {.color = pal.inkMuted.withOpacity(0.22), .radius = 14}}));
    rows.push_back(ui::sized(NAN, 22));
    for (double f : {1.0, 0.94, 0.66}) {
      rows.push_back(bar(pal, f, 15));
      rows.push_back(ui::sized(NAN, 12));
    }
    // Only the column pulses: a controller value of 0 gives opacity 0.45, 0.5 gives 0.675 and 1
    // gives 0.9. The back button is added outside this element and stays fully visible.
    El column = ui::opacity(skeletonOpacity(c_ ? c_->value() : 0),
                            ui::box({.padding = {32, 72, 32, 80}, .semanticRole = "skeleton",
                                     .child = ui::column(std::move(rows), 0, ui::MainAlign::start, ui::CrossAlign::stretch)}));
    return paper(pal, ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                               .children = {ui::align(ui::Alignment::topCenter(), ui::maxWidth(760, column)),
                                                            backButton(pal, e.onBack_)}}));
  }
  double opacityNow() const { return skeletonOpacity(c_ ? c_->value() : 0); }

 private:
  std::unique_ptr<ui::AnimationController> c_;
  int listener_ = 0;
};

// Defined here because SkeletonState must be a complete type before it can be created.
std::unique_ptr<ui::State> SkeletonElement::createState() const { return std::make_unique<SkeletonState>(); }

El statusPage(const app::MockPalette& pal, const std::string& error, std::function<void()> onRetry,
              std::function<void()> onSample, std::function<void()> onBack, std::function<void()> onSignIn) {
  // The kind chosen here settles both the icon and the first button, so the text and the way out
  // agree.
  LessonStatusText t = lessonStatusText(error);
  DeskIcon icon = t.kind == LessonStatusText::Kind::signIn ? DeskIcon::accountCircle
                  : t.kind == LessonStatusText::Kind::locked ? DeskIcon::alertCircle
                                                             : DeskIcon::book;
  std::vector<El> parts{deskIcon(icon, 34, pal.inkMuted), ui::sized(NAN, 12),
                        ui::richText({.text = t.title, .style = style(pal, 17, 600), .align = ui::TextAlign::center})};
  // The plain kind has no explanation, and skipping it also avoids an empty line with its spacing.
  if (!t.explanation.empty()) {
    ui::TextStyle ex = style(pal, 15);
    ex.color = pal.inkMuted;
    parts.push_back(ui::sized(NAN, 6));
    parts.push_back(ui::richText({.text = t.explanation, .style = ex, .align = ui::TextAlign::center}));
  }
  parts.push_back(ui::sized(NAN, 18));
  std::vector<El> buttons;
  // The first button answers the cause: sign in, go back, or try again. A locked lesson gets no
  // retry.
  if (t.kind == LessonStatusText::Kind::signIn)
    buttons.push_back(highlighterButton({.label = "Sign in with Google", .icon = DeskIcon::login, .onPressed = onSignIn, .palette = &pal}));
  else if (t.kind == LessonStatusText::Kind::locked)
    buttons.push_back(ghostButton({.label = "Back", .onPressed = onBack, .palette = &pal}));
  else
    buttons.push_back(ghostButton({.label = "Try again", .onPressed = onRetry, .palette = &pal}));
  // Added for each kind, so the sample can be opened whatever went wrong.
  buttons.push_back(ghostButton({.label = "Open a sample", .onPressed = onSample, .palette = &pal}));
  parts.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(buttons)}));
  El body = ui::maxWidth(360, ui::column(std::move(parts), 0, ui::MainAlign::center, ui::CrossAlign::center));
  // The back callback is moved only here, after the locked branch above has taken its own copy.
  return paper(pal, ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                             .children = {ui::center(body), backButton(pal, std::move(onBack))}}));
}

// True only for an object whose "blocks" is an array with at least one entry. Absent content,
// {"blocks": []} or a "blocks" of another type gives false, and the lesson is then drawn from its
// Markdown.
bool hasBlocks(const std::optional<Json>& content) {
  if (!content || !content->is_object()) return false;
  auto it = content->find("blocks");
  return it != content->end() && it->is_array() && !it->empty();
}

class LiveLessonElement : public ui::StatefulElement {
 public:
  explicit LiveLessonElement(LessonOverlayProps p) : p_(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  LessonOverlayProps p_;
};

class LiveLessonState : public ui::State {
 public:
  void initState() override {
    app::AppState* s = element<LiveLessonElement>().p_.state;
    if (!s) return;
    listener_ = s->addListener([this] { setState(); });
    // Read at mount and captured by value, so the posted load uses the target this screen was
    // opened for even if the app state's target changes before it runs.
    std::optional<int64_t> target = s->lessonTargetId;
    // After the first frame, and only while still shown.
    root().scheduler().post([this, target, alive = std::weak_ptr<void>(liveness())] {
      // The posted call may run after this state is gone; the weak pointer is tested before
      // anything is read through this.
      if (alive.expired()) return;
      // The app state is read again from the element, and the task is kept in load_ so that it is
      // not a temporary destroyed at the end of the statement.
      if (app::AppState* st = element<LiveLessonElement>().p_.state) load_.emplace(st->loadLesson(target));
    });
  }
  void dispose() override {
    // The listener captures this state, so it must be removed before the state is destroyed.
    if (app::AppState* s = element<LiveLessonElement>().p_.state) s->removeListener(listener_);
  }
  El build(ui::BuildContext&) override {
    const LessonOverlayProps& p = element<LiveLessonElement>().p_;
    const app::MockPalette& pal = *p.palette;
    // The sample belongs to no item: whatever an earlier load left in the hub stays out of it.
    if (sample_)
      return ui::keyed("lesson-sample", lessonCanvas({.appState = p.state, .palette = p.palette,
                                                      .markdown = sampleLessonMarkdown(),
                                                      .title = std::string("First Law of Thermodynamics"),
                                                      .onBack = p.onBack, .onOpenTutor = p.onOpenTutor,
                                                      .onOpenDesk = p.onOpenDesk, .takePhoto = p.takePhoto, .media = p.media}));
    app::AppState* s = p.state;
    // Without an app state there is nothing to load: the page shows the general error, its retry
    // does nothing, and the sample still opens.
    if (!s) return statusPage(pal, "", [] {}, [this] { setState([this] { sample_ = true; }); }, p.onBack, p.onSignIn);
    // Markdown is tested before the error, so a lesson that is there stays on screen even when an
    // error is also set.
    if (s->lessonMarkdown) {
      // Keyed by the item: another lesson builds a fresh canvas with fresh blocks and ink.
      std::string key = "lesson-" + (s->lessonItemId ? std::to_string(*s->lessonItemId) : std::string("none"));
      std::optional<Json> doc;
      // The document is passed only when it has blocks; the Markdown is passed in either case.
      if (hasBlocks(s->lessonContent)) doc = *s->lessonContent;
      return ui::keyed(key, lessonCanvas({.appState = s, .palette = p.palette, .itemId = s->lessonItemId,
                                          .document = std::move(doc), .markdown = *s->lessonMarkdown,
                                          .title = s->lessonTitle, .onBack = p.onBack, .onOpenTutor = p.onOpenTutor,
                                          .onOpenDesk = p.onOpenDesk, .takePhoto = p.takePhoto, .media = p.media}));
    }
    // Neither Markdown nor an error means the load has not ended yet.
    if (!s->lessonError) return std::make_shared<SkeletonElement>(p.palette, p.onBack);
    return statusPage(
        pal, *s->lessonError,
        [this] {
          // Emplacing replaces the task of the earlier load with the new one.
          if (app::AppState* st = element<LiveLessonElement>().p_.state) load_.emplace(st->reloadLesson());
        },
        [this] { setState([this] { sample_ = true; }); }, p.onBack, p.onSignIn);
  }

 private:
  // Once set it is not cleared, so the sample stays until this state is removed, whatever the app
  // state reports later.
  bool sample_ = false;
  int listener_ = 0;
  std::optional<async::Task<void>> load_;
};

std::unique_ptr<ui::State> LiveLessonElement::createState() const { return std::make_unique<LiveLessonState>(); }

}  // namespace

El lessonOverlay(LessonOverlayProps p) { return std::make_shared<LiveLessonElement>(std::move(p)); }

}  // namespace plumo::desk
