/*
 * Builds the notebook switcher and runs what is chosen in it. The menu keeps just the typed text
 * itself; rows, heading and note are worked out again from AppState on each build, and a listener
 * on that state asks for a rebuild when it changes. A tap calls the close callback first and then
 * the action, so a dialog opened by the action does not have to share the screen with the menu.
 * From the title, the actions are bound to a copy of the notebook that was open at that moment,
 * and the export flow chains its choice, the export and the closing message.
 */
#include "app/notebook/notebook_menu.h"

#include <exception>
#include <memory>

#include "app/notebook/notebook_actions.h"
#include "app/notebook/notebook_covers.h"
#include "app/notebook/notebook_dialogs.h"
#include "app/notebook/notebook_menu_model.h"
#include "app/screens/palette.h"
#include "app/state/app_state.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::app {

namespace {

constexpr uint32_t kDestructive = 0xFFD3534B;

ui::El divider(const MockPalette& palette) {
  return ui::box({.height = 1, .margin = ui::Insets::symmetric(0, 6), .decoration = {.color = palette.wash}});
}

// One notebook line: a coloured square with the monogram, then name and second line, then a tick
// if it is open. The text colour on the square is derived from the cover colour so that it suits
// any cover.
ui::El switcherRow(const MockPalette& palette, const bridge::NotebookMetaDto& m, bool open, std::function<void()> onTap) {
  ui::El cover = ui::box({.width = 34,
                          .height = 34,
                          .decoration = {.color = m.color, .radius = 8},
                          .alignment = ui::Alignment::center(),
                          .child = ui::text(monogramOf(m.name), {.weight = 700, .size = 13, .color = coverForeground(m.color)})});
  // A damaged notebook stays listed, marked with the engine's reason.
  const bool damaged = !m.damage.empty();
  // Damage wins over the subject, and the subject over the time last opened. A sound notebook with
  // subject "Physics" shows "Physics"; with no subject it shows the relative time.
  const std::string second = damaged            ? "Can't be read: " + m.damage
                             : m.subject.empty() ? relativeTime(static_cast<int64_t>(m.lastOpened))
                                                 : m.subject;
  ui::El words = ui::flex({.axis = ui::Axis::vertical,
                           .crossAlign = ui::CrossAlign::start,
                           .mainSize = ui::MainSize::min,
                           .spacing = 2,
                           .children = {ui::text(m.name, {.weight = 600, .size = 14, .color = palette.ink}),
                                        ui::text(second, {.size = 12, .color = damaged ? palette.ink : palette.inkMuted})}});
  // The expanded words take up the free width, which pushes the tick to the right end of the row.
  std::vector<ui::El> line{cover, ui::expanded(words)};
  if (open) line.push_back(ui::text("\u2713", {.weight = 700, .size = 14, .color = palette.accentDeep}));
  ui::Decoration d{.radius = 10};
  if (open) {
    d.color = palette.accent.withOpacity(0.14);
    d.borderColor = palette.accent.withOpacity(0.5);
    d.borderWidth = 1;
  }
  // The role also puts damage before open, so a damaged notebook that is open is announced as
  // unreadable although it still gets the tick and the tint.
  return tappable(ui::box({.padding = ui::Insets::symmetric(8, 6),
                           .decoration = d,
                           .semanticRole = damaged ? "row unreadable" : open ? "row open" : "row",
                           .semanticLabel = m.name,
                           .semanticValue = damaged ? unreadableText(m.damage) : std::string(),
                           .child = ui::row(std::move(line), 10)}),
                  std::move(onTap));
}

// The label doubles as the semantic label, so changing a caption also changes the name by which
// the item is found. The icon sits in a fixed width of 20, which lines the labels up whatever the
// width of the glyph.
ui::El menuAction(const MockPalette& palette, const std::string& icon, const std::string& label, bool destructive,
                  std::function<void()> onTap) {
  const ui::Color color = destructive ? ui::Color(kDestructive) : palette.ink;
  return tappable(ui::box({.padding = ui::Insets::symmetric(10, 8),
                           .semanticRole = "menuItem",
                           .semanticLabel = label,
                           .child = ui::row({ui::box({.width = 20, .child = ui::text(icon, {.size = 14, .color = color})}),
                                             ui::text(label, {.size = 14, .color = color})},
                                            10)}),
                  std::move(onTap));
}

// Declared ahead because NotebookMenu names it as a template argument before it is defined.
class NotebookMenuState;
// Carries what the opener passed in; whatever changes while the menu is up lives in
// NotebookMenuState or AppState. The AppState is held by reference and has to outlive the menu.
class NotebookMenu : public ui::StatefulOf<NotebookMenuState> {
 public:
  NotebookMenu(AppState& s, bool offer, NotebookMenuActions a, std::function<void()> c)
      : state(s), offerActions(offer), actions(std::move(a)), close(std::move(c)) {}
  AppState& state;
  bool offerActions;
  NotebookMenuActions actions;
  std::function<void()> close;
};

// Owns the search field's controller, the text typed so far and the listener's id. initState and
// dispose are a pair: what the first attaches, the second must detach.
class NotebookMenuState : public ui::State {
 public:
  void initState() override {
    // The text is stored inside setState so that the change brings a rebuild, and the rows follow
    // each edit.
    search_->onChanged = [this](const std::string& text) { setState([this, text] { searchText_ = text; }); };
    // The closure is empty because the changed data is already in AppState; the call is there for
    // the rebuild alone.
    listener_ = element<NotebookMenu>().state.addListener([this] { setState([] {}); });
  }
  // Both callbacks capture this. The controller is shared with the text field and AppState
  // outlives the menu, so either could call into a destroyed object if it stayed attached.
  void dispose() override {
    search_->onChanged = nullptr;
    element<NotebookMenu>().state.removeListener(listener_);
  }

  ui::El build(ui::BuildContext& ctx) override {
    const auto& menu = element<NotebookMenu>();
    const MockPalette& palette = PlumoTheme::of(ctx);
    AppState& state = menu.state;
    // Filtering is done afresh on each build from the current list, so a notebook added, renamed
    // or deleted elsewhere shows up without the menu keeping a copy in step.
    const NotebookMenuView view = notebookMenuView(state.notebooks, searchText_);
    std::vector<ui::El> rows;
    for (const auto& m : view.rows) {
      // A notebook whose store could not be opened is not open: its row tries it again. A damaged
      // one is not tried: the snack bar says why.
      const bool open = state.currentNotebook && state.currentNotebook->id == m.id && state.notebookOpenFailures.empty();
      // A pointer, because capturing the reference by value would copy the whole AppState into
      // each row's closure.
      AppState* s = &state;
      auto close = menu.close;
      // The row's notebook is captured by value, since view.rows ends with this build while the
      // tap comes later. Tapping the open notebook just closes the menu.
      rows.push_back(switcherRow(palette, m, open, [s, m, open, close, snack = menu.actions.snack] {
        if (close) close();
        if (!open) (void)openNotebookFromMenu(*s, m, snack);
      }));
    }
    std::vector<ui::El> children;
    children.push_back(ui::row({ui::text("\U0001F50D", {.size = 13, .color = palette.inkMuted}),
                                ui::expanded(ui::textField({.controller = search_, .placeholder = "Switch to…", .autofocus = true}))},
                               8));
    children.push_back(desk::eyebrow(view.heading, palette));
    // The model sets the note exactly when there are no rows, so either the note or the list is
    // shown, not both.
    if (view.emptyNote) {
      children.push_back(ui::box({.padding = ui::Insets::symmetric(8, 12),
                                  .semanticRole = "note",
                                  .semanticLabel = *view.emptyNote,
                                  .child = ui::text(*view.emptyNote, {.size = 13, .color = palette.inkMuted})}));
    } else {
      // A search can match the whole library, while the panel's height is limited. The list is
      // therefore the part that flexes and scrolls, and the field above and the actions below stay
      // in view.
      children.push_back(ui::flexible(1, ui::scrollView({.child = ui::flex({.axis = ui::Axis::vertical,
                                                                           .crossAlign = ui::CrossAlign::stretch,
                                                                           .mainSize = ui::MainSize::min,
                                                                           .spacing = 2,
                                                                           .children = std::move(rows)})}),
                                      false));
    }
    children.push_back(divider(palette));
    // Wraps an action so that the menu closes before it runs. The returned closure holds copies of
    // both functions and not the reference to menu, because it is called after this build has
    // returned. An action left empty still closes the menu.
    auto act = [&menu](const std::function<void()>& action) {
      auto close = menu.close;
      return [close, action] {
        if (close) close();
        if (action) action();
      };
    };
    if (menu.offerActions) {
      const auto& a = menu.actions;
      children.push_back(menuAction(palette, "+", "Create notebook…", false, act(a.create)));
      children.push_back(menuAction(palette, "\u270E", "Rename", false, act(a.rename)));
      children.push_back(menuAction(palette, "\u25D0", "Change cover…", false, act(a.changeCover)));
      children.push_back(menuAction(palette, "\u2398", "Duplicate notebook", false, act(a.duplicate)));
      children.push_back(menuAction(palette, "\u21E9", "Export as PDF…", false, act(a.exportPdf)));
      children.push_back(menuAction(palette, "\u2716", "Delete notebook", true, act(a.deleteNotebook)));
      children.push_back(divider(palette));
    }
    // Outside the condition, so the way to the full list remains when the notebook actions are not
    // offered.
    children.push_back(menuAction(palette, "\u25A6", "All notebooks", false, act(menu.actions.allNotebooks)));
    return ui::box({.semanticRole = "notebookMenu",
                    .child = desk::glassPane({.palette = &palette,
                                              .child = ui::flex({.axis = ui::Axis::vertical,
                                                                 .crossAlign = ui::CrossAlign::stretch,
                                                                 .mainSize = ui::MainSize::min,
                                                                 .spacing = 6,
                                                                 .children = std::move(children)}),
                                              .radius = 16,
                                              .insets = ui::Insets::all(10)})});
  }

 private:
  // Kept here and not made in build, so that the typed text and the field's controller survive
  // each rebuild.
  std::shared_ptr<ui::TextFieldController> search_ = std::make_shared<ui::TextFieldController>();
  std::string searchText_;
  int listener_ = 0;
};

}  // namespace

ui::El notebookMenu(AppState& state, bool offerActions, NotebookMenuActions actions, std::function<void()> close) {
  return std::make_shared<NotebookMenu>(state, offerActions, std::move(actions), std::move(close));
}

async::Task<void> showNotebookMenu(ui::Overlays& overlays, AppState& state, ui::Rect anchor, ui::Size screen,
                                   bool offerActions, NotebookMenuActions actions) {
  // Placed once, from the anchor and screen size at opening; the panel is not moved if the window
  // changes size while it is up.
  const MenuPlacement at = placeNotebookMenu(anchor.x, anchor.bottom(), screen.width, screen.height);
  AppState* s = &state;
  // Copies the actions and passes a copy on, so the builder can be called more than once. The menu
  // answers with an empty value: closing is all the caller waits for.
  ui::OverlayBuilder builder = [s, offerActions, actions](ui::Closer close) {
    return notebookMenu(*s, offerActions, actions, [close] { close({}); });
  };
  async::Task<std::any> shown = overlays.showAnchoredPanel(std::move(builder), {at.left, at.top, at.width, at.maxHeight});
  co_await std::move(shown);
}

// The sink and the save function are taken by value and live in the coroutine across its waits.
// The overlays and the state are references and must last until it completes.
async::Task<void> exportOpenNotebook(ui::Overlays& overlays, AppState& state, SnackBarSink snack, SaveBytes save) {
  std::optional<bool> withPaper = co_await showExportPdfDialog(overlays);
  if (!withPaper) co_return;
  ExportOutcome outcome = co_await exportNotebookAsPdf(state, *withPaper, std::move(save));
  // Without a sink the export has still run; just the message is dropped.
  if (!snack || outcome.kind == ExportOutcome::Kind::cancelled) co_return;
  snack({outcome.kind == ExportOutcome::Kind::saved ? "Saved to " + outcome.path : "Couldn't save the PDF."});
}

async::Task<void> showNotebookMenuFromTitle(ui::Overlays& overlays, AppState& state, ui::Rect anchor, ui::Size screen,
                                            std::function<void()> onDesk, SnackBarSink snack) {
  NotebookMenuActions actions;
  actions.allNotebooks = std::move(onDesk);
  actions.snack = snack;
  // With no notebook there is nothing for rename, cover or delete to act on, so those callbacks
  // stay empty and the menu is told not to offer them.
  if (!state.currentNotebook) {
    co_await showNotebookMenu(overlays, state, anchor, screen, false, std::move(actions));
    co_return;
  }
  // A copy, because the open notebook can change while the menu is up. Rename, cover, duplicate
  // and delete then still mean the one whose title was tapped. The export takes no notebook and
  // reads the one open when it runs.
  const bridge::NotebookMetaDto notebook = *state.currentNotebook;
  ui::Overlays* o = &overlays;
  AppState* s = &state;
  // These closures return void and cannot wait, so each discards the Task it gets. Errors
  // therefore have to be reported through the sink, not to this caller.
  actions.create = [o, s, snack] { (void)showCreateNotebookSheet(*o, *s, snack); };
  actions.rename = [o, s, notebook, snack] { (void)showRenameNotebookDialog(*o, *s, notebook, snack); };
  actions.changeCover = [o, s, notebook, snack] { (void)showChangeColorDialog(*o, *s, notebook, snack); };
  actions.duplicate = [s, notebook, snack] { (void)duplicateNotebookAction(*s, notebook, snack); };
  actions.exportPdf = [o, s, snack] { (void)exportOpenNotebook(*o, *s, snack); };
  actions.deleteNotebook = [o, s, notebook, snack] { (void)showDeleteNotebookDialog(*o, *s, notebook, snack); };
  co_await showNotebookMenu(overlays, state, anchor, screen, !notebook.id.empty(), std::move(actions));
}

}  // namespace plumo::app
