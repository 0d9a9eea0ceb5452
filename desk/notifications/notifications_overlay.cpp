/*
 * Draws the stored notices down the right side and the tutor's question at the bottom left,
 * reading both from the app state each time it builds. The screen's state subscribes to that app
 * state and asks for a new list once its first frame is done; planPanel turns the list, the
 * loading flag and the error into one of four views. Taps go two ways: dismissals, retries and
 * answers are called on the app state, while a notice's own tap goes through runNoticeAction to a
 * callback of the owner.
 */
#include <set>

#include "app/state/app_state.h"
#include "desk/notifications/notifications.h"
#include "desk/plan/plan_parts.h"
#include "desk/study/study_paint.h"
#include "desk/tokens/animated_box.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/surface_status.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using plan::line;
using plan::textStyle;
using ui::El;

// The fixed ink on accent fills.
constexpr ui::Color kOnAccent = 0xFF3A2708;

// Takes the style by value, so the base style passed in stays as it was; only colour and size are
// replaced, and weight and line height are kept.
ui::TextStyle sized(ui::TextStyle s, ui::Color c, double size) {
  s.color = c;
  s.size = size;
  return s;
}

// The whole card is a tap target that runs the notice's action, and the dismiss cross is a second
// target inside it. The first notice gets a tinted ground, a thicker border in its kind's colour
// and a "Start now" line; later ones get the neutral wash.
El notice(const NotificationsOverlayProps& p, const app::DremaNotification& n, bool first) {
  const app::MockPalette& pal = *p.palette;
  NoticeStyle st = noticeStyle(n.kind, pal);
  El tile = ui::box({.width = 38,
                     .height = 38,
                     .decoration = {.color = st.tint.withOpacity(pal.isDark ? 0.26 : 0.18), .radius = 11},
                     .child = ui::center(planIcon(st.icon, 20, st.iconColour))});
  // The state pointer and the id are copied because n belongs to a list that is local to planPanel
  // and is gone by the time the cross is tapped.
  app::AppState* state = p.state;
  std::string id = n.id;
  El dismiss = tapTarget(ui::box({.width = 22, .height = 22, .semanticRole = "button", .semanticLabel = "Dismiss " + n.title,
                                  .child = ui::center(planIcon(PlanIcon::close, 15, pal.inkMuted))}),
                         [state, id] { if (state) state->dismissNotification(id); });
  // The expanded title takes the spare width, which keeps the time and the cross at the right
  // edge; without a time, the cross follows the title directly.
  std::vector<El> top{ui::expanded(line(n.title, sized(headingStyle(), pal.ink, 15.5)))};
  if (!n.time.empty()) top.push_back(line(n.time, sized(metaStyle(), pal.inkMuted, 11)));
  top.push_back(dismiss);
  ui::TextStyle body = textStyle(metaStyle(), pal.inkMuted);
  body.lineHeight = 1.4;
  std::vector<El> right{ui::row(std::move(top), 6, ui::MainAlign::start, ui::CrossAlign::center), line(n.body, body, 4)};
  // This line has no tap handler of its own: a tap on it is a tap on the card, so it runs the same
  // action.
  if (first)
    right.push_back(ui::row({line("Start now", sized(labelStyle(), st.iconColour, 13)), ui::sized(4, NAN),
                             planIcon(PlanIcon::arrowRight, 14, st.iconColour)},
                            0, ui::MainAlign::start, ui::CrossAlign::center));
  ui::Decoration d = first ? ui::Decoration{.color = st.tint.withOpacity(pal.isDark ? 0.16 : 0.12), .borderColor = st.tint,
                                            .borderWidth = 1.4, .radius = 16}
                           : ui::Decoration{.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 16};
  // Becoming or ceasing to be the first notice changes the look over 140 ms.
  El card = animatedBox({.padding = ui::Insets::all(14),
                     .decoration = d,
                     .semanticRole = first ? "notice highlighted" : "notice",
                     .semanticLabel = n.title,
                     .child = ui::row({tile, ui::sized(12, NAN),
                                       ui::expanded(ui::column(std::move(right), 4, ui::MainAlign::start, ui::CrossAlign::stretch))},
                                      0, ui::MainAlign::start, ui::CrossAlign::start)});
  // A full copy of the props goes into the tap handler, callbacks included, so the handler does
  // not depend on p outliving this call.
  NotificationsOverlayProps props = p;
  std::string action = n.action;
  std::optional<int64_t> item = n.itemId;
  return tapTarget(std::move(card), [props, action, item] { runNoticeAction(props, action, item); });
}

// The order of the tests decides the body. Notices in hand win over both loading and an error, so
// a refresh, even a failed one, leaves a filled list on screen. With an empty list, loading wins
// over an error, an error alone brings the retry view, and neither gives the "all caught up" line,
// which is also what a null state gets.
El planPanel(const NotificationsOverlayProps& p) {
  const app::MockPalette& pal = *p.palette;
  const app::AppState* s = p.state;
  // Works on a copy of the list, or on an empty one when there is no state, so the list itself
  // needs no null check further down.
  const std::vector<app::DremaNotification> list = s ? s->notifications : std::vector<app::DremaNotification>{};
  std::vector<El> header{planIcon(PlanIcon::bell, 21, pal.ink), ui::sized(10, NAN),
                         ui::expanded(line("Notifications", sized(headingStyle(), pal.ink, 18)))};
  // The pill counts the whole list: three notices give "3 new", and an empty list gets no pill.
  if (!list.empty()) {
    ui::TextStyle pill = sized(metaStyle(), kOnAccent, 11);
    pill.weight = 700;
    std::string count = std::to_string(list.size()) + " new";
    header.push_back(ui::box({.padding = {9, 3, 9, 3},
                              .decoration = {.color = pal.accent, .radius = 20},
                              .semanticRole = "count",
                              .semanticLabel = count,
                              .child = line(count, pill)}));
  }
  // The small heading is indented by 31, the bell's 21 plus the gap of 10, so that it starts under
  // the title.
  std::vector<El> parts{ui::row(std::move(header), 0, ui::MainAlign::start, ui::CrossAlign::center),
                        ui::padding({31, 0, 0, 0}, eyebrow("Your reminders", pal))};
  if (list.empty() && s && s->notificationsLoading) {
    parts.push_back(ui::padding({0, 20, 0, 20}, study::spinner(pal)));
  } else if (list.empty() && !(s && s->notificationsError)) {
    parts.push_back(line("You're all caught up.", textStyle(bodyStyle(), pal.inkMuted)));
  } else if (list.empty()) {
    // A null state has already been taken by the branch above, whose test is then true, so s can
    // be dereferenced here.
    app::AppState* state = p.state;
    parts.push_back(ui::box({.minHeight = 232,
                             .child = surfaceStatus({.palette = &pal,
                                                     .kind = classifySurfaceError(s->notificationsError),
                                                     .onSignIn = p.onSignIn,
                                                     .onRetry = [state] { if (state) (void)state->reloadNotifications(); },
                                                     .unboundedHeight = true})}));
  } else {
    std::vector<El> notices;
    // Keyed by id, so the notice that becomes first after a dismissal changes its own look.
    std::set<std::string> ids;
    for (const auto& n : list) ids.insert(n.id);
    // Sibling keys have to differ, so a single repeated id drops the keys for the whole list: ids
    // a, b, a make a set of 2 against a list of 3.
    bool unique = ids.size() == list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      El card = notice(p, list[i], i == 0);
      notices.push_back(unique ? ui::keyed("notice:" + list[i].id, std::move(card)) : std::move(card));
    }
    parts.push_back(ui::column(std::move(notices), 10, ui::MainAlign::start, ui::CrossAlign::stretch));
  }
  return glassPane({.palette = &pal,
                    .child = ui::scrollView({.child = ui::column(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::stretch)}),
                    .radius = 16,
                    .insets = ui::Insets::symmetric(22, 20),
                    .fill = true});
}

// The caller must have tested both the state and its prompt, as build does, since they are
// dereferenced here without a check.
El promptCard(const NotificationsOverlayProps& p) {
  const app::MockPalette& pal = *p.palette;
  const app::AppState& s = *p.state;
  ui::TextStyle question = sized(bodyStyle(), pal.ink, 14.5);
  question.lineHeight = 1.45;
  El avatar = ui::box({.width = 30,
                       .height = 30,
                       .decoration = {.gradient = ui::linearGradient({0, 0}, {1, 1}, {{0, pal.accent}, {1, pal.accentDeep}}), .circle = true},
                       .child = ui::center(studyIcon(StudyIcon::sparkle, 16, kOnAccent))});
  El dot = ui::box({.width = 8, .height = 8,
                    .decoration = {.color = pal.teal, .circle = true,
                                   .shadow = ui::Shadow{.color = pal.teal.withOpacity(0.5), .offset = {0, 0}, .blur = 6}}});
  std::vector<El> choices;
  app::AppState* state = p.state;
  for (size_t i = 0; i < s.prompt->choices.size(); ++i) {
    const std::string& c = s.prompt->choices[i];
    // The position is the answer: tapping the third choice calls answerPrompt(2). Index and
    // pointer are captured by value, because the handler runs long after the loop has ended.
    int index = static_cast<int>(i);
    auto answer = [state, index] { if (state) state->answerPrompt(index); };
    // Only the look differs for the first choice, a filled button against ghost buttons; its
    // handler is the same.
    if (i == 0) {
      El b = ui::box({.padding = {16, 10, 16, 10},
                      .decoration = {.color = pal.accent, .radius = 12},
                      .semanticRole = "button primary",
                      .semanticLabel = c,
                      .child = line(c, sized(labelStyle(), kOnAccent, 13.5))});
      choices.push_back(tapTarget(std::move(b), answer));
    } else {
      choices.push_back(ghostButton({.label = c, .onPressed = answer, .palette = &pal}));
    }
  }
  El content = ui::column(
      {ui::row({avatar, ui::sized(10, NAN), line("Ruvo", sized(headingStyle(), pal.ink, 15)), ui::sized(8, NAN), dot,
                ui::spacer(), eyebrow("In session", pal)},
               0, ui::MainAlign::start, ui::CrossAlign::center),
       ui::sized(NAN, 13), line(s.prompt->question, question, 6), ui::sized(NAN, 15),
       ui::wrap({.spacing = 6, .runSpacing = 6, .children = std::move(choices)})},
      0, ui::MainAlign::start, ui::CrossAlign::stretch);
  return ui::box({.semanticRole = "prompt", .semanticLabel = s.prompt->question,
                  .child = glassPane({.palette = &pal, .child = std::move(content), .radius = 22,
                                      .insets = ui::Insets::symmetric(18, 16)})});
}

class NotificationsElement : public ui::StatefulElement {
 public:
  explicit NotificationsElement(NotificationsOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  NotificationsOverlayProps props;
};

// Keeps no data of its own: what it shows comes from the element's props and the app state at
// build time. listenTo and liveness come from the base class.
class NotificationsState : public study::HubState {
 public:
  // Subscribes first and leaves the load until after the frame, so that the request isn't started
  // in the middle of setting up the screen. Without a state no load is made.
  void initState() override {
    listenTo(element<NotificationsElement>().props.state);
    // Fetched afresh each time the screen opens.
    root().afterFrame([this, alive = std::weak_ptr<void>(liveness())] {
      app::AppState* s = element<NotificationsElement>().props.state;
      if (!alive.expired() && s) (void)s->loadNotifications(true);
    });
  }
  El build(ui::BuildContext&) override {
    const auto& p = element<NotificationsElement>().props;
    // In a stack 1000 wide the panel runs from 592 to 966 and the prompt card from 40 to 384. The
    // panel is pinned at top and bottom, so its height follows the stack; the card is pinned only
    // at the bottom and grows upwards with its content.
    std::vector<El> layers{ui::positioned({.top = 34, .right = 34, .bottom = 34, .width = 374, .child = planPanel(p)})};
    // The card needs both a prompt and the revealed flag: a prompt that is there but not yet
    // revealed shows nothing here.
    if (p.state && p.state->prompt && p.state->promptRevealed)
      layers.push_back(ui::positioned({.left = 40, .bottom = 40, .width = 344, .child = promptCard(p)}));
    return ui::stack({.fit = ui::StackFit::expand, .children = std::move(layers)});
  }
};

// Defined down here because make_unique needs the complete NotificationsState, which comes after
// the element.
std::unique_ptr<ui::State> NotificationsElement::createState() const { return std::make_unique<NotificationsState>(); }

}  // namespace

// The first colour tints the tile and the highlighted card, the second draws the icon and "Start
// now". An unknown kind falls through to the last line, which shares the reminder's colours and
// differs from it only in the icon. The nudge colours are fixed and don't follow the palette.
NoticeStyle noticeStyle(const std::string& kind, const app::MockPalette& pal) {
  if (kind == "result") return {pal.teal, pal.teal, PlanIcon::insights};
  if (kind == "nudge") return {0xFFC77B8B, 0xFFB05F72, PlanIcon::replay};
  if (kind == "reminder") return {pal.accent, pal.accentDeep, PlanIcon::assignment};
  return {pal.accent, pal.accentDeep, PlanIcon::lightbulb};
}

// The match is exact, so "Exam" does nothing. Only "lesson" uses the item id: with 42 it calls
// onOpenLesson(42), while the other actions ignore an id that comes along. Each callback is tested
// before the call, because the props leave them empty by default.
void runNoticeAction(const NotificationsOverlayProps& p, const std::string& action, std::optional<int64_t> itemId) {
  auto run = [](const std::function<void()>& f) { if (f) f(); };
  if (action == "exam") run(p.onOpenExam);
  else if (action == "lesson") {
    if (itemId && p.onOpenLesson) p.onOpenLesson(*itemId);
  } else if (action == "diagnostic") run(p.onOpenDiagnostic);
  else if (action == "tutor") run(p.onOpenTutor);
  else if (action == "todos") run(p.onOpenTodos);
}

El notificationsOverlay(NotificationsOverlayProps p) { return std::make_shared<NotificationsElement>(std::move(p)); }

}  // namespace plumo::desk
