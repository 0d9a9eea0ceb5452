// "Today's plan": the study tasks across goals and the student's own checklist (the "Today"
// tab), and the goals with their countdowns (the "Goals" tab).
#include <cctype>

#include "app/state/app_state.h"
#include "desk/format/formats.h"
#include "desk/plan/plan_icons.h"
#include "desk/study/study_paint.h"
#include "desk/plan/plan_parts.h"
#include "desk/plan/plan_windows.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/native_field.h"
#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using plan::line;
using plan::textStyle;
using ui::El;

// Works on its own copy, one byte at a time. The cast to unsigned char is required: std::toupper
// is undefined for negative values other than EOF, and a plain char can be negative for bytes of
// non-ASCII UTF-8 text.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

El rowBox(const app::MockPalette& pal, El child, const std::string& role, const std::string& label,
          ui::Decoration d = {}) {
  if (d.empty()) d = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 11};
  return ui::box({.padding = {12, 10, 12, 10}, .decoration = d, .semanticRole = role, .semanticLabel = label,
                  .child = std::move(child)});
}

// Starts from the meta style and overrides weight and letter spacing. The text is capitalised
// here, so callers pass normal case: "Study plan" is drawn as "STUDY PLAN".
El sectionLabel(const app::MockPalette& pal, const std::string& s) {
  ui::TextStyle st = textStyle(metaStyle(), pal.inkMuted);
  st.weight = 600;
  st.letterSpacing = 0.8;
  return line(upper(s), st);
}

// The dashboards after the goals: started together, the dashboards' load would find no goals yet
// (the goals' load is running) and count as loaded with no tasks.
async::Task<void> loadGoalsThenDashboards(app::AppState* s) {
  co_await s->loadGoals();
  // The raw pointer is used again after the first await, so the app state has to live until both
  // loads are done, not merely as long as the overlay is open.
  co_await s->loadGoalDashboards();
}

class TodosElement : public ui::StatefulElement {
 public:
  explicit TodosElement(TodosOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  TodosOverlayProps props;
};

class TodosState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<TodosElement>().props;
    listenTo(p.state);
    // The typed text lives in the controller, so there is nothing to assign. The rebuild is needed
    // because addField shows or hides its arrow button by that text.
    field_->onChanged = [this](const std::string&) { setState(); };
    field_->onSubmitted = [this](const std::string&) { add(); };
    root().afterFrame([this, alive = std::weak_ptr<void>(liveness())] {
      app::AppState* s = element<TodosElement>().props.state;
      if (alive.expired() || !s) return;
      // The checklist does not depend on goals, so its load is started separately from the chained
      // load of goals and dashboards that feeds the study tasks.
      s->loadTodos();
      (void)loadGoalsThenDashboards(s);
    });
  }
  // Both callbacks capture a raw this, while the controller is shared with the text field and may
  // outlive this state. They are cleared first, so a late edit cannot call into a destroyed
  // object.
  void dispose() override {
    field_->onChanged = nullptr;
    field_->onSubmitted = nullptr;
    study::HubState::dispose();
  }

  // The palette is dereferenced unchecked and must be set. The app state may be null: both tabs
  // then show their empty message.
  El build(ui::BuildContext&) override {
    const auto& p = element<TodosElement>().props;
    const app::MockPalette& pal = *p.palette;
    std::vector<El> tabs;
    for (int i = 0; i < 2; ++i) {
      const bool on = tab_ == i;
      const std::string name = i == 0 ? "Today" : "Goals";
      // Both tabs get the 28 by 2 bar and only its colour depends on the selection, so the labels
      // keep their height and place when the tab changes.
      El label = ui::column({line(name, textStyle(labelStyle(), on ? pal.ink : pal.inkMuted)),
                             ui::box({.width = 28, .height = 2, .decoration = {.color = on ? pal.accent : ui::Color()}})},
                            6, ui::MainAlign::start, ui::CrossAlign::center);
      // The index is captured by value because the tap comes long after the loop has ended. The
      // selection is also put in the semantic role, since the bar alone says nothing to assistive
      // tools.
      tabs.push_back(tapTarget(ui::box({.padding = {4, 4, 12, 0}, .semanticRole = on ? "tab selected" : "tab",
                                        .semanticLabel = name, .child = std::move(label)}),
                               [this, i] { setState([this, i] { tab_ = i; }); }));
    }
    // The fixed height of 340 keeps the pane the same size on both tabs. It also gives the
    // expanded lists inside them a bounded height to fill and scroll in.
    El content = ui::column({eyebrow("Today's plan", pal), ui::row(std::move(tabs), 8),
                             ui::sized(NAN, 340, tab_ == 0 ? todayTab(pal) : goalsTab(pal))},
                            12, ui::MainAlign::start, ui::CrossAlign::stretch);
    return ui::box({.padding = ui::Insets::symmetric(40, 28),
                    .alignment = ui::Alignment::topCenter(),
                    .child = ui::maxWidth(640, glassPane({.palette = &pal, .child = std::move(content), .radius = 16,
                                                          .insets = ui::Insets::all(22)}))});
  }

 private:
  El todayTab(const app::MockPalette& pal) {
    return ui::column({addField(pal), ui::expanded(todayList(pal))}, 12, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El addField(const app::MockPalette& pal) {
    // The field has the fixed key "add", so it keeps its identity across rebuilds while the arrow
    // cell after it comes and goes.
    std::vector<El> cells{studyIcon(StudyIcon::plus, 18, pal.inkMuted), ui::sized(8, NAN),
                          ui::expanded(keyed("add", ui::textField({.controller = field_, .placeholder = "Add a todo\u2026",
                                                                   .style = textStyle(bodyStyle(), pal.ink)})))};
    // The same trimmed test as in add(), so the arrow is not offered for text that add() would
    // refuse, such as three spaces.
    if (!app::trimmed(field_->text()).empty()) {
      El arrow = ui::box({.width = 30, .height = 30, .semanticRole = "button", .semanticLabel = "Add",
                          .child = ui::center(planIcon(PlanIcon::arrowRight, 18, pal.accentDeep))});
      cells.push_back(tapTarget(std::move(arrow), [this] { add(); }));
    }
    return ui::box({.padding = {12, 4, 8, 4},
                    .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                    .child = ui::row(std::move(cells), 0, ui::MainAlign::start, ui::CrossAlign::center)});
  }

  // The field keeps its focus: the same native entry stays, only its text is cleared.
  void add() {
    app::AppState* s = element<TodosElement>().props.state;
    std::string text = app::trimmed(field_->text());
    // Returns before the field is cleared, so pressing Enter on blank text, or without an app
    // state, leaves what was typed in place.
    if (text.empty() || !s) return;
    s->addTodo(text);
    field_->setText("");
    // Rebuilds so that the arrow goes away with the text, without relying on setText to raise
    // onChanged.
    setState();
  }

  El todayList(const app::MockPalette& pal) {
    const auto& p = element<TodosElement>().props;
    std::vector<app::GoalTask> tasks = p.state ? p.state->todayAcrossGoals() : std::vector<app::GoalTask>{};
    const std::vector<app::TodoItem> todos = p.state ? p.state->todos : std::vector<app::TodoItem>{};
    // The empty message needs both lists to be empty. With one filled, the other is left out
    // together with its heading.
    if (tasks.empty() && todos.empty())
      return ui::center(ui::column({planIcon(PlanIcon::checkCircle, 30, pal.inkMuted),
                                    line("Nothing yet \u2014 add a quick todo above.", textStyle(bodyStyle(), pal.inkMuted))},
                                   8, ui::MainAlign::center, ui::CrossAlign::center));
    std::vector<El> rows;
    if (!tasks.empty()) {
      rows.push_back(sectionLabel(pal, "Study plan"));
      for (const auto& t : tasks) {
        // The tap handler keeps its own copies of the callback and the task, because the local
        // task list is gone once this build returns. An unset callback makes the tap do nothing.
        auto open = p.onOpenTask;
        std::vector<El> texts{line(t.title, textStyle(labelStyle(), pal.ink))};
        if (!t.subject.empty()) texts.push_back(line(t.subject, textStyle(metaStyle(), pal.inkMuted)));
        El row = rowBox(pal,
                        ui::row({planIcon(PlanIcon::play, 16, pal.accentDeep), ui::sized(10, NAN),
                                 ui::expanded(ui::column(std::move(texts), 2, ui::MainAlign::start, ui::CrossAlign::stretch)),
                                 planIcon(PlanIcon::arrowRight, 16, pal.inkMuted)},
                                0, ui::MainAlign::start, ui::CrossAlign::center),
                        "task", t.title);
        rows.push_back(tapTarget(std::move(row), [open, t] { if (open) open(t); }));
        // This spacer adds to the column's own gap of 6, so two task rows stand 6 + 6 + 6 = 18
        // apart, while checklist rows are 6 apart.
        rows.push_back(ui::sized(NAN, 6));
      }
    }
    if (!tasks.empty() && !todos.empty()) rows.push_back(ui::sized(NAN, 10));
    if (!todos.empty()) {
      rows.push_back(sectionLabel(pal, "Checklist"));
      // The index is the position in the app state's own list, which toggleTodo and removeTodo
      // expect. If the rows are ever sorted or filtered here, the original index must still be
      // passed on.
      for (size_t i = 0; i < todos.size(); ++i) rows.push_back(todoRow(pal, todos[i], static_cast<int>(i)));
    }
    return ui::scrollView({.child = ui::column(std::move(rows), 6, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  El todoRow(const app::MockPalette& pal, const app::TodoItem& t, int index) {
    app::AppState* s = element<TodosElement>().props.state;
    ui::TextStyle st = textStyle(bodyStyle(), t.done ? pal.inkMuted : pal.ink);
    El label = line(t.text, st);
    if (t.done) {
      // Struck through: a rule over the text at half its height.
      ui::Color c = pal.inkMuted;
      // The rule spans the size the painter is given, so the label sits in a loose flexible and
      // the line ends with the text instead of running on to the remove button. At a height of 20
      // it is drawn at y = 10. The colour is captured by value since painting happens after this
      // call.
      label = ui::row({ui::flexible(1, ui::customPaint({.foreground = [c](cairo_t* cr, ui::Size sz) {
                                                         c.apply(cr);
                                                         cairo_set_line_width(cr, 1.2);
                                                         cairo_move_to(cr, 0, sz.height / 2);
                                                         cairo_line_to(cr, sz.width, sz.height / 2);
                                                         cairo_stroke(cr);
                                                       },
                                                       .child = std::move(label)}),
                                    false)});
    }
    El mark = tapTarget(ui::box({.semanticRole = t.done ? "toggle checked" : "toggle", .semanticLabel = t.text,
                                 .child = planIcon(t.done ? PlanIcon::checkCircle : PlanIcon::circle, 20,
                                                   t.done ? pal.accentDeep : pal.inkMuted)}),
                        [s, index] { if (s) s->toggleTodo(index); });
    El remove = tapTarget(ui::box({.semanticRole = "button", .semanticLabel = "Remove " + t.text,
                                   .child = planIcon(PlanIcon::close, 16, pal.inkMuted)}),
                          [s, index] { if (s) s->removeTodo(index); });
    return rowBox(pal, ui::row({mark, ui::sized(10, NAN), ui::expanded(std::move(label)), remove}, 0, ui::MainAlign::start,
                               ui::CrossAlign::center),
                  t.done ? "todo done" : "todo", t.text);
  }

  // A null app state looks the same as having no goals. The list part is expanded, so the button
  // stays at the bottom edge in both cases.
  El goalsTab(const app::MockPalette& pal) {
    const auto& p = element<TodosElement>().props;
    const std::vector<app::DremaGoal> goals = p.state ? p.state->goals : std::vector<app::DremaGoal>{};
    El list;
    if (goals.empty()) {
      list = ui::center(ui::column({planIcon(PlanIcon::flag, 28, pal.inkMuted), line("No goals yet.", textStyle(labelStyle(), pal.ink)),
                                    line("Add an exam goal to track how close you are.", textStyle(metaStyle(), pal.inkMuted))},
                                   6, ui::MainAlign::center, ui::CrossAlign::center));
    } else {
      std::vector<El> rows;
      for (const auto& g : goals) rows.push_back(goalRow(pal, g));
      list = ui::scrollView({.child = ui::column(std::move(rows), 8, ui::MainAlign::start, ui::CrossAlign::stretch)});
    }
    return ui::column({ui::expanded(std::move(list)),
                       ghostButton({.label = goals.empty() ? "Add a goal" : "Manage goals",
                                    .onPressed = p.onManageGoals, .palette = &pal, .expand = true})},
                      10, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El goalRow(const app::MockPalette& pal, const app::DremaGoal& g) {
    const auto& p = element<TodosElement>().props;
    // The primary goal gets an accent tint and a thicker border. The tint is stronger on a dark
    // palette, 0.16 against 0.10.
    ui::Decoration d = g.isPrimary ? ui::Decoration{.color = pal.accent.withOpacity(pal.isDark ? 0.16 : 0.10),
                                                    .borderColor = pal.accent, .borderWidth = 1.5, .radius = 11}
                                   : ui::Decoration{.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1,
                                                    .radius = 11};
    std::vector<El> cells{planIcon(g.isPrimary ? PlanIcon::star : PlanIcon::flag, 18, g.isPrimary ? pal.accentDeep : pal.inkMuted),
                          ui::sized(10, NAN), ui::expanded(line(g.goal, textStyle(labelStyle(), pal.ink)))};
    // Without a countdown, both the text cell and the " · " part of the semantic label are left
    // out, and the label is just the goal's name.
    std::optional<std::string> left = countdown(g.examDate, root().scheduler());
    if (left) cells.push_back(line(*left, textStyle(metaStyle(), pal.inkMuted)));
    cells.push_back(ui::sized(8, NAN));
    cells.push_back(planIcon(PlanIcon::arrowRight, 16, pal.inkMuted));
    auto open = p.onOpenGoal;
    return tapTarget(rowBox(pal, ui::row(std::move(cells), 0, ui::MainAlign::start, ui::CrossAlign::center),
                            g.isPrimary ? "goal primary" : "goal", g.goal + (left ? " \u00b7 " + *left : ""), d),
                     [open, g] { if (open) open(g); });
  }

  // Kept in the state and not made in build, so half-typed text survives rebuilds and a switch to
  // "Goals" and back.
  std::shared_ptr<ui::TextFieldController> field_ = std::make_shared<ui::TextFieldController>();
  // 0 is "Today", 1 is "Goals", matching the loop in build.
  int tab_ = 0;
};

std::unique_ptr<ui::State> TodosElement::createState() const { return std::make_unique<TodosState>(); }

}  // namespace

El todosOverlay(TodosOverlayProps p) { return std::make_shared<TodosElement>(std::move(p)); }

}  // namespace plumo::desk
