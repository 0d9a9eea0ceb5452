/*
 * Supplies the factories that build window panels and places a built panel in its frame. Two
 * tables are keyed by window name: windowSpec gives the frame, content width and corner button,
 * and defaultPanelFactories gives the functions that turn PanelProps into a panel. framedWindow
 * takes the finished panel, which may be null, looks up its row and picks one of three layouts,
 * using cornerPlacement to set the button beside a centred column. Both tables are built on first
 * use and stay constant afterwards.
 */
#include "velmara/shell/window_hosting.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "desk/games/warm_up_overlay.h"
#include "desk/onboarding/onboarding_overlay.h"
#include "desk/study/study_windows.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {
namespace {

// cornerPlacement detects this with std::isfinite and then uses the whole available width. NaN is
// unequal even to itself, so a test with == would not find it.
constexpr double kUnbounded = NAN;

std::map<std::string, WindowSpec> makeSpecs() {
  std::map<std::string, WindowSpec> specs;
  // These rows keep the defaults: a veil, a Close button on the right and a 640-wide column. The
  // rows below name only the fields they set differently.
  for (const char* w : {"today", "planProposal", "goalAnalytics", "weekReview", "revise", "todos", "learn", "game",
                        "catalog", "encyclopedia", "goals", "sync", "pairing", "preferences"}) {
    specs[w] = WindowSpec{};
  }
  specs["desk"] = {.contentWidth = 1140};
  specs["notebooks"] = {.contentWidth = 760};
  specs["alerts"] = {.contentWidth = kUnbounded, .cornerIcon = desk::DeskIcon::back, .cornerLabel = "Back", .cornerLeft = true};
  for (const char* w : {"lesson", "diagnostic", "coach", "papers", "exam", "syllabus"}) {
    specs[w] = {.frame = WindowFrame::veilOnly, .contentWidth = kUnbounded};
  }
  specs["onboarding"] = {.frame = WindowFrame::veilOnly, .contentWidth = kUnbounded, .strong = true};
  specs["lab"] = {.frame = WindowFrame::sidePanel, .contentWidth = kUnbounded, .cornerLeft = true};
  for (const char* w : {"experiments", "machines", "renderLab", "handwritingLab", "writingLab"}) {
    specs[w] = {.contentWidth = kUnbounded};
  }
  return specs;
}

// A round 44-pixel button with the icon, announced by its label.
ui::El cornerButton(const app::MockPalette& palette, desk::DeskIcon icon, const std::string& label,
                    std::function<void()> onTap) {
  ui::El circle = ui::box({.width = 44,
                           .height = 44,
                           .decoration = {.color = palette.surface(), .borderColor = palette.border(), .borderWidth = 1, .circle = true},
                           .semanticRole = "button",
                           .semanticLabel = label,
                           .child = ui::center(desk::deskIcon(icon, 20, palette.ink))});
  return desk::tapTarget(std::move(circle), std::move(onTap));
}

// The palette's backdrop over the whole area, the content inside the overlay insets.
ui::El veil(const app::MockPalette& palette, ui::El child, bool strong) {
  ui::El tint = ui::box({.decoration = {.color = palette.backdrop().withOpacity(strong ? 0.74 : 0.42)},
                         .semanticRole = "veil",
                         .semanticLabel = strong ? "strong" : "light"});
  std::vector<ui::El> layers{ui::fill(std::move(tint))};
  if (child) layers.push_back(ui::fill(desk::overlayInsets(std::move(child))));
  // The veil takes the pointer, so nothing below a window reacts to it.
  return ui::gestures({.behavior = ui::HitBehavior::opaque,
                       .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)})});
}

}  // namespace

const WindowSpec& windowSpec(const std::string& window) {
  // Function-local statics are built once, on the first call, and live until the program ends, so
  // the returned reference stays valid. An unknown name gets the shared fallback and is not added
  // to the map, as operator[] would do.
  static const std::map<std::string, WindowSpec> specs = makeSpecs();
  static const WindowSpec fallback{};
  auto it = specs.find(window);
  return it == specs.end() ? fallback : it->second;
}

std::shared_ptr<const PanelFactories> defaultPanelFactories() {
  // The lambda runs once, on the first call, and later calls share the same read-only table.
  // Factories get PanelProps by reference, so the callbacks they create copy the members they need
  // later instead of capturing p.
  static const auto table = std::make_shared<const PanelFactories>([] {
    PanelFactories t{
      {"game", [](const PanelProps& p) { return desk::warmUpOverlay({.palette = p.palette, .initial = p.warmUp}); }},
      {"onboarding",
       [](const PanelProps& p) {
         auto finish = p.finishOnboarding;
         return desk::onboardingOverlay(
             {.palette = p.palette, .onComplete = [finish](std::string name, std::string stage, std::string goal) {
                // finishOnboarding may be empty, and calling an empty std::function throws, so it
                // is tested first.
                if (finish) finish(std::move(name), std::move(stage), std::move(goal));
                return async::ready();
              }});
       }},
      {"syllabus",
       [](const PanelProps& p) {
         auto signIn = p.signIn;
         app::AppState* state = p.state;
         return desk::syllabusOverlay({.palette = p.palette,
                                       .state = state,
                                       .onBack = p.close,
                                       .onOpenTopic = p.openLesson,
                                       .onPractise = p.practiseSubject,
                                       .onSignIn = [signIn, state] {
                                         // The reload is handed to signIn as a follow-up instead
                                         // of being started here, because it belongs after the
                                         // sign-in. Both the callback and the state may be
                                         // missing.
                                         if (signIn) signIn([state] {
                                           if (state) (void)state->reloadSyllabus();
                                         });
                                       }});
       }},
      {"catalog",
       [](const PanelProps& p) { return desk::catalogOverlay({.palette = p.palette, .state = p.state, .onOpenTopic = p.openTopic}); }},
      {"learn",
       [](const PanelProps& p) {
         auto open = p.openTopic;
         return desk::learnOverlay({.palette = p.palette,
                                    .state = p.state,
                                    .onOpenResult = [open](const app::DremaEncyclopediaResult& r) {
                                      if (open) open(r.courseId, r.itemId);
                                    },
                                    .onAsk = p.askRuvoToExplain});
       }},
      {"encyclopedia",
       [](const PanelProps& p) {
         auto open = p.openTopic;
         return desk::encyclopediaOverlay({.palette = p.palette,
                                           .state = p.state,
                                           .onOpenResult = [open](const app::DremaEncyclopediaResult& r) {
                                             if (open) open(r.courseId, r.itemId);
                                           }});
       }},
      {"revise",
       [](const PanelProps& p) -> ui::El {
         // Only while a primary goal exists; without one the frame shows alone.
         if (p.goalId == 0) return nullptr;
         auto goTo = p.goTo;
         return desk::reviseOverlay({.palette = p.palette,
                                     .state = p.state,
                                     .goalId = p.goalId,
                                     .suggestion = p.reviseFocus,
                                     .onApplied = [goTo] {
                                       if (goTo) goTo("today");
                                     },
                                     .onClose = p.close});
       }},
    };
    addExamPanels(t);
    addPaperPanels(t);
    addGoalPanels(t);
    addPlanPanels(t);
    addSettingsPanels(t);
    addCoachPanels(t);
    return t;
  }());
  return table;
}

CornerPlacement cornerPlacement(double available, double contentWidth, bool left, bool desktop) {
  // A NaN or infinite width counts as the whole screen, and a column wider than the screen is cut
  // to it, so the margin does not go negative.
  double content = std::isfinite(contentWidth) ? std::min(contentWidth, available) : available;
  double halfMargin = (available - content) / 2;
  CornerPlacement at;
  // With a margin over 64, the 44-pixel button sits 10 pixels outside the column: a 640 column on
  // a 1440 screen leaves 400 on each side, so side is 346. With a margin of 64 or less the button
  // goes 16 pixels from the screen edge.
  at.side = halfMargin > 64 ? halfMargin - 44 - 10 : 16;
  // Below the window buttons of a frameless window.
  if (!left && desktop && at.side < 108) at.top = 58;
  return at;
}

ui::El framedWindow(const std::string& window, const app::MockPalette& palette, ui::Size screen, ui::El panel,
                    std::function<void()> onCorner) {
  const WindowSpec& spec = windowSpec(window);
  if (spec.frame == WindowFrame::veilOnly) {
    // Without its panel the window still offers a way out.
    if (panel) return ui::fill(veil(palette, std::move(panel), spec.strong));
    // The button goes on the right here whatever the row says, so left is passed as false. The
    // unbounded width of the veilOnly rows gives side 16 and top 58.
    CornerPlacement at = cornerPlacement(screen.width, spec.contentWidth, false);
    return ui::fill(ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {veil(palette, nullptr, spec.strong),
                     ui::positioned({.top = at.top, .right = at.side,
                                     .child = cornerButton(palette, spec.cornerIcon, spec.cornerLabel, std::move(onCorner))})}}));
  }
  if (spec.frame == WindowFrame::sidePanel) {
    // The frame covers and takes the pointer in the right half only, which leaves the canvas on
    // the left usable. The button sits at a fixed 16 by 16 inside this half, without
    // cornerPlacement.
    double half = screen.width / 2;
    std::vector<ui::El> layers{ui::box({.decoration = {.color = palette.backdrop().withOpacity(0.42)}})};
    if (panel) layers.push_back(ui::fill(std::move(panel)));
    layers.push_back(ui::positioned({.left = 16, .top = 16,
                                     .child = cornerButton(palette, spec.cornerIcon, spec.cornerLabel, std::move(onCorner))}));
    return ui::positioned(
        {.top = 0,
         .right = 0,
         .bottom = 0,
         .width = half,
         .child = ui::gestures({.behavior = ui::HitBehavior::opaque,
                                .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)})})});
  }
  CornerPlacement at = cornerPlacement(screen.width, spec.contentWidth, spec.cornerLeft);
  ui::El button = cornerButton(palette, spec.cornerIcon, spec.cornerLabel, std::move(onCorner));
  ui::El placed = spec.cornerLeft ? ui::positioned({.left = at.side, .top = at.top, .child = std::move(button)})
                                  : ui::positioned({.top = at.top, .right = at.side, .child = std::move(button)});
  // The veil takes the pointer over the whole area, so the button is stacked after it. With a null
  // panel the veil shows only its tint and the button remains.
  return ui::fill(ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                            .children = {veil(palette, std::move(panel), spec.strong), std::move(placed)}}));
}

}  // namespace plumo::canvas
