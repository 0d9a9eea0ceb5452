/*
 * Lays out the desk's home page from one set of props: a header, then five tiles in one column on
 * a narrow window or in two columns of equal height on a wider one. Dashboard is a plain builder
 * without state of its own; it lives for a single dashboardOverlay call, so new data shows only
 * when the owner calls again with new props. The tile functions share two helpers, one for the
 * glass ground and one for the tap on the whole surface, and taps end in callbacks from the props.
 * What a handler needs is copied into it, because the props are gone when it runs.
 */
#include "desk/panels/dashboard.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "tutor/panel/avatar_view.h"
#include "desk/panels/desk_header.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

// Used between the tiles of a column as well as between the two columns, so the gaps match in both
// directions.
constexpr double kGap = 14;

// Two columns in shares 3 : 2, kGap apart, both as tall as the taller one.
struct EqualColumnsProps {
  std::vector<ui::El> children;  // left, right
};
// Lays both columns out twice: once with free height to learn how tall each wants to be, then with
// exactly the larger height. If they want 520 and 600, both end at 600, and the 80 left over goes
// to whatever can stretch in the shorter one.
class EqualColumnsNode final : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    // Without a finite width it takes 1140, the same number as the page's maximum width.
    double width = std::isfinite(c.maxWidth) ? c.maxWidth : 1140;
    // The gap comes off before the split: a width of 1014 leaves 1000, so the columns get 600 and
    // 400 and the right one starts at 614. Taking the right share as the remainder makes the parts
    // add up to the full width.
    double left = (width - kGap) * 3 / 5, right = width - kGap - left;
    // The lines below read children 0 and 1, so anything less than a pair ends here with no
    // height.
    if (children.size() < 2) return c.constrain({width, 0});
    double h = std::max(layoutChild(*children[0], {left, left, 0, ui::kInfinity}).height,
                        layoutChild(*children[1], {right, right, 0, ui::kInfinity}).height);
    // Minimum and maximum height are the same in this second pass, which leaves the columns no
    // choice; the expanded tiles inside them rely on that.
    layoutChild(*children[0], {left, left, h, h});
    layoutChild(*children[1], {right, right, h, h});
    children[0]->offset = {0, 0};
    children[1]->offset = {left + kGap, 0};
    return c.constrain({width, h});
  }
};
// The order counts: the first element gets the wider share.
ui::El equalColumns(ui::El left, ui::El right) {
  return ui::makeElement<EqualColumnsProps, EqualColumnsNode>({{std::move(left), std::move(right)}});
}

// Takes only the height its children need, so it can stand in the scroll view, where there is no
// fixed height to fill. The children are stretched to its full width.
ui::El vstack(std::vector<ui::El> children, double spacing = 0) {
  return ui::flex({.axis = ui::Axis::vertical,
                   .crossAlign = ui::CrossAlign::stretch,
                   .mainSize = ui::MainSize::min,
                   .spacing = spacing,
                   .children = std::move(children)});
}

class Dashboard {
 public:
  // Keeps references to the props and to the palette behind their pointer, so that pointer must
  // not be null and both objects must outlive the builder.
  explicit Dashboard(const DashboardProps& p) : p_(p), palette_(*p.palette) {}

  ui::El build() const {
    // Two columns begin at a width of 760. Below that the margins shrink as well, and learnToday
    // is asked for its short row of actions.
    const bool narrow = p_.windowWidth < 760;
    ui::El header = deskHeader({.palette = p_.palette,
                                .name = p_.name,
                                .isGuest = p_.isGuest,
                                .mode = p_.mode,
                                .onModeChanged = p_.onModeChanged,
                                .onSignIn = p_.onSignIn,
                                .syncStatus = p_.syncStatus,
                                .pendingCount = p_.pendingCount,
                                .onSync = p_.onSync,
                                .unread = p_.unread,
                                .onBell = p_.onBell,
                                .onBrowse = p_.onBrowse,
                                .onFind = p_.onFind,
                                .onPreferences = p_.onPreferences,
                                .windowWidth = p_.windowWidth,
                                .nowMillis = p_.nowMillis});
    ui::El body;
    if (narrow) {
      // Today's plan and the warm-up tile are the stretching parts of the two-column page. A
      // single column has no spare height to share out, so here they get fixed heights of 300 and
      // 220.
      body = vstack({learnToday(false), notebooksTile(), practiceTile(), ui::sized(ui::kInfinity, 300, todayPlan()),
                     ui::sized(ui::kInfinity, 220, warmUpTile())},
                    kGap);
    } else {
      // Each column ends in its one expanded tile, which takes up the slack that EqualColumnsNode
      // creates, so both columns finish on the same line.
      body = equalColumns(
          ui::flex({.axis = ui::Axis::vertical,
                    .crossAlign = ui::CrossAlign::stretch,
                    .children = {learnToday(true), ui::sized(0, kGap), ui::expanded(todayPlan())}}),
          ui::flex({.axis = ui::Axis::vertical,
                    .crossAlign = ui::CrossAlign::stretch,
                    .children = {notebooksTile(), ui::sized(0, kGap), practiceTile(), ui::sized(0, kGap),
                                 ui::expanded(warmUpTile())}}));
    }
    ui::Insets space = narrow ? ui::Insets{16, 20, 16, 28} : ui::Insets{40, 44, 40, 28};
    // The 1140 caps the page on a wide window, and the alignment around it keeps it centred at the
    // top.
    ui::El content = ui::box({.maxWidth = 1140,
                              .padding = space,
                              .semanticRole = "dashboard",
                              .semanticLabel = narrow ? "one column" : "two columns",
                              .child = vstack({std::move(header), ui::sized(0, narrow ? 16 : 22), std::move(body)})});
    return ui::scrollView({.child = ui::align(ui::Alignment::topCenter(), std::move(content))});
  }

 private:
  // fill is set so that the glass covers the height its tile was given, also when the content is
  // shorter.
  ui::El pane(ui::El child, double inner) const {
    return glassPane({.palette = p_.palette, .child = std::move(child), .radius = 16, .insets = ui::Insets::all(inner),
                      .blur = p_.blur, .fill = true});
  }
  // The whole tile answers a tap; a control inside it wins its own tap.
  ui::El tile(const std::string& name, ui::El child, std::function<void()> onTap) const {
    return tapTarget(ui::box({.semanticRole = "tile", .semanticLabel = name, .child = std::move(child)}), std::move(onTap));
  }

  // The avatar, the exam link and the action buttons each have their own callback, and a tap
  // elsewhere on the tile goes to onLearn. withAllActions is true only for the two-column page.
  ui::El learnToday(bool withAllActions) const {
    ui::El avatar = tapTarget(
        ui::box({.width = 92,
                 .height = 92,
                 .decoration = {.color = palette_.accent.withOpacity(palette_.isDark ? 0.16 : 0.10),
                                .borderColor = palette_.accent.withOpacity(0.45),
                                .borderWidth = 1.5,
                                .circle = true},
                 .semanticRole = "button",
                 .semanticLabel = "Ruvo",
                 .child = ui::layer({.clip = ui::Clip::oval, .child = tutorFace()})}),
        p_.onAvatar);
    ui::El link = tapTarget(
        ui::box({.semanticRole = "link",
                 .semanticLabel = "Preparing for an exam? Add a goal",
                 .child = ui::row({ui::flexible(1,
                                                ui::richText({.text = "Preparing for an exam? Add a goal",
                                                              .style = styled(labelStyle(), palette_.accentDeep, 13)}),
                                                false),
                                   ui::sized(6, 0), deskIcon(DeskIcon::arrowRight, 14, palette_.accentDeep)})}),
        p_.onAddGoal);
    ui::El pitch = ui::column({ui::richText({.text = "Ask Ruvo anything, or browse the library to pick a topic.",
                                             .style = styled(bodyStyle(), palette_.inkMuted)}),
                               ui::sized(0, 10), std::move(link)},
                              0, ui::MainAlign::start, ui::CrossAlign::start);
    // Books is there in either layout; Chat and Practise are added only if the caller asks for all
    // actions and their callback is set. As the buttons are expanded, they share the row evenly,
    // whether there are one, two or three.
    std::vector<ui::El> actions;
    actions.push_back(ui::expanded(deskAction({.palette = p_.palette, .label = "Books", .icon = DeskIcon::book, .onTap = p_.onBrowse})));
    if (withAllActions && p_.onChat) {
      actions.push_back(ui::expanded(
          deskAction({.palette = p_.palette, .label = "Chat", .icon = DeskIcon::chat, .primary = true, .onTap = p_.onChat})));
    }
    if (withAllActions && p_.onBlankPage) {
      actions.push_back(
          ui::expanded(deskAction({.palette = p_.palette, .label = "Practise", .icon = DeskIcon::pen, .onTap = p_.onBlankPage})));
    }
    ui::El content = vstack({eyebrow("Your desk", palette_), ui::sized(0, 10),
                             ui::richText({.text = "What do you want to learn today?",
                                           .style = styled(displayStyle(), palette_.ink, 22),
                                           .semanticRole = "heading"}),
                             ui::sized(0, 18),
                             ui::row({std::move(avatar), ui::sized(18, 0), ui::expanded(std::move(pitch))}),
                             ui::sized(0, 16), ui::row(std::move(actions), 10)});
    return tile("Your desk", pane(std::move(content), 24), p_.onLearn);
  }

  // The avatar the student chose, in the tutor's current state.
  ui::El tutorFace() const {
    // Without an app state the face is idle and has no spec; with one but no chosen avatar, only
    // the spec is missing. The accent is handed over as the fallback colour.
    std::optional<tutor::AvatarSpec> spec;
    tutor::AvatarState now = tutor::AvatarState::idle;
    if (p_.state) {
      // The avatar is copied out of the pointer, so the view does not depend on the app state
      // keeping that object in place.
      if (const auto* a = p_.state->avatar()) spec = *a;
      now = p_.state->avatarState();
    }
    return tutor::avatarView({.spec = spec, .state = now, .fallbackColor = palette_.accent});
  }

  // One line of text per entry keeps the rows equally high. The 8 below belongs to the row itself,
  // so the lists that use it add no spacing.
  ui::El listRow(DeskIcon icon, ui::Color iconColour, const std::string& text, ui::TextStyle style) const {
    return ui::padding({0, 0, 0, 8}, ui::row({deskIcon(icon, 16, iconColour), ui::sized(10, 0),
                                              ui::expanded(ui::richText({.text = text, .style = style, .maxLines = 1}))}));
  }

  // Goal tasks and to-dos are never mixed: as soon as there is one goal task, the to-dos stay
  // hidden. Six tasks and two to-dos show the first four tasks and nothing else; no tasks and two
  // to-dos show both to-dos.
  ui::El todayPlan() const {
    std::vector<ui::El> rows;
    rows.push_back(ui::richText({.text = "Today's plan", .style = styled(headingStyle(), palette_.ink, 15.5), .semanticRole = "heading"}));
    rows.push_back(ui::sized(0, 12));
    if (p_.goalTasks.empty() && p_.todos.empty()) {
      rows.push_back(ui::text("Nothing yet here", styled(bodyStyle(), palette_.inkMuted)));
    } else if (!p_.goalTasks.empty()) {
      for (size_t i = 0; i < std::min<size_t>(4, p_.goalTasks.size()); ++i) {
        // Task and callback are both copied into the handler, as the props end with this build.
        // With an unset callback the tap is taken by the row and does nothing.
        const GoalTask task = p_.goalTasks[i];
        auto open = p_.onOpenGoalTask;
        rows.push_back(tapTarget(ui::box({.semanticRole = "task",
                                          .semanticLabel = task.title,
                                          .child = listRow(DeskIcon::circle, palette_.inkMuted, task.title,
                                                           styled(bodyStyle(), palette_.ink, 14))}),
                                 [open, task] {
                                   if (open) open(task);
                                 }));
      }
    } else {
      // Unlike the tasks, these rows have no tap of their own, so a tap on one goes to the tile
      // and calls onToday.
      for (size_t i = 0; i < std::min<size_t>(4, p_.todos.size()); ++i) {
        const TodoItem& todo = p_.todos[i];
        ui::TextStyle style = styled(bodyStyle(), todo.done ? palette_.inkMuted : palette_.ink, 14);
        style.underline = false;
        rows.push_back(ui::box(
            {.semanticRole = todo.done ? "todo done" : "todo",
             .semanticLabel = todo.text,
             .child = todo.done ? ui::padding({0, 0, 0, 8},
                                               ui::row({deskIcon(DeskIcon::checkCircle, 16, palette_.accentDeep), ui::sized(10, 0),
                                                        ui::expanded(struckThrough(todo.text, style))}))
                                : listRow(DeskIcon::circle, palette_.inkMuted, todo.text, style)}));
      }
    }
    return tile("Today's plan", pane(vstack(std::move(rows)), 20), p_.onToday);
  }

  // The text with a line through its middle.
  static ui::El struckThrough(const std::string& text, const ui::TextStyle& style) {
    // Copied out because the painting runs later, when the reference to the style is no longer
    // valid.
    ui::Color colour = style.color;
    return ui::customPaint({.foreground =
                                [colour](cairo_t* cr, ui::Size s) {
                                  colour.apply(cr);
                                  cairo_set_line_width(cr, 1);
                                  // The line runs at half the height, at 12 in a box 24 high. That
                                  // meets the letters only because maxLines keeps the text to one
                                  // line; with two it would fall between them.
                                  cairo_move_to(cr, 0, s.height / 2);
                                  cairo_line_to(cr, s.width, s.height / 2);
                                  cairo_stroke(cr);
                                },
                            .child = ui::richText({.text = text, .style = style, .maxLines = 1})});
  }

  // Shows the first four notebooks in the order given. With none, the message stands alone, as the
  // loop below then has nothing to run over.
  ui::El notebooksTile() const {
    std::vector<ui::El> rows;
    rows.push_back(ui::row({deskIcon(DeskIcon::book, 18, palette_.accentDeep), ui::sized(8, 0),
                            ui::richText({.text = "Notebooks", .style = styled(headingStyle(), palette_.ink, 15.5), .semanticRole = "heading"})}));
    rows.push_back(ui::sized(0, 12));
    if (p_.notebooks.empty()) {
      rows.push_back(ui::text("No notebooks yet", styled(metaStyle(), palette_.inkMuted)));
    }
    for (size_t i = 0; i < std::min<size_t>(4, p_.notebooks.size()); ++i) rows.push_back(notebookRow(p_.notebooks[i]));
    return tile("Notebooks", pane(vstack(std::move(rows)), 20), p_.onNotebooks);
  }

  // A damaged notebook stays listed, marked with the engine's reason; its tap says why it won't open.
  ui::El notebookRow(const DeskNotebook& nb) const {
    // A non-empty reason is the only mark of damage. There is no separate flag, so a notebook
    // without a reason text is shown as readable.
    const bool damaged = !nb.damage.empty();
    ui::El square = ui::box({.width = 26,
                             .height = 26,
                             .decoration = {.color = nb.colour, .radius = 7},
                             .child = ui::center(ui::text(nb.monogram, styled(metaStyle(), 0xFFFFFFFF, 10)))});
    ui::El name = ui::richText({.text = nb.name, .style = styled(bodyStyle(), palette_.ink, 14), .maxLines = 1});
    std::vector<ui::El> line{std::move(square), ui::sized(10, 0)};
    // A damaged row gives up the arrow and gains a second text of up to two lines below the name.
    if (damaged) {
      line.push_back(ui::expanded(vstack({std::move(name), ui::sized(0, 2),
                                          ui::richText({.text = "Can't be read: " + nb.damage,
                                                        .style = styled(metaStyle(), palette_.ink),
                                                        .maxLines = 2})})));
    } else {
      line.push_back(ui::expanded(std::move(name)));
      line.push_back(deskIcon(DeskIcon::arrowRight, 15, palette_.inkMuted));
    }
    ui::El row = ui::box({.padding = ui::Insets::symmetric(12, 10),
                          .decoration = {.color = palette_.wash, .borderColor = palette_.glassEdge, .borderWidth = 1, .radius = 11},
                          .semanticRole = damaged ? "notebook unreadable" : "notebook",
                          .semanticLabel = nb.name,
                          .semanticValue = damaged ? "This notebook can't be read: " + nb.damage : std::string(),
                          .child = ui::row(std::move(line))});
    // Readable and damaged rows get the same tap target, and what a tap does is up to the
    // notebook's own onOpen. A tap on a row goes there and not to the tile's onNotebooks.
    return ui::padding({0, 0, 0, 8}, tapTarget(std::move(row), nb.onOpen));
  }

  // Draws its ground with a plain box instead of pane, so it does not ask to fill and keeps the
  // height of its content between its neighbours.
  ui::El practiceTile() const {
    ui::El badge = ui::box({.width = 44,
                            .height = 44,
                            .decoration = {.color = palette_.accent.withOpacity(palette_.isDark ? 0.18 : 0.12), .circle = true},
                            .child = ui::center(deskIcon(DeskIcon::brain, 22, palette_.accentDeep))});
    ui::El words = ui::column({ui::richText({.text = "Practise PYQ with Ruvo", .style = styled(headingStyle(), palette_.ink, 16)}),
                               ui::sized(0, 2),
                               ui::richText({.text = "Guess first \u2014 Ruvo explains from your answer.",
                                             .style = styled(metaStyle(), palette_.inkMuted)})},
                              0, ui::MainAlign::start, ui::CrossAlign::start);
    ui::El box = ui::box({.padding = ui::Insets::all(18),
                          .decoration = {.color = palette_.glass, .borderColor = palette_.glassEdge, .borderWidth = 1, .radius = 16},
                          .child = ui::row({std::move(badge), ui::sized(14, 0), ui::expanded(std::move(words)),
                                            deskIcon(DeskIcon::arrowRight, 18, palette_.inkMuted)})});
    return tile("Practise PYQ with Ruvo", std::move(box), p_.onOpenPapers);
  }

  // Has no tap target around it, unlike the other tiles: the card is given onWarmUp itself.
  ui::El warmUpTile() const {
    return ui::box({.semanticRole = "tile",
                    .semanticLabel = "Warm up",
                    .child = warmUpCard({.palette = p_.palette, .onOpen = p_.onWarmUp, .blur = p_.blur})});
  }

  const DashboardProps& p_;
  const app::MockPalette& palette_;
};

}  // namespace

// p is taken by value and the temporary Dashboard refers to it; both last until build has returned
// the finished tree and no longer, which is why handlers made during the build must not capture
// the builder or its props by reference.
ui::El dashboardOverlay(DashboardProps p) { return Dashboard(p).build(); }

}  // namespace plumo::desk
