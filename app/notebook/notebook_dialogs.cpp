/*
 * Builds the notebook overlays and carries the user's answer to the matching notebook action. Each
 * show function passes a builder to shown and waits for the std::any that the overlay's closer
 * receives, then casts it to the type its buttons answer with. That type must match exactly,
 * because any other value, like an empty one, reads as a cancel. The export dialog runs no action
 * and returns the choice itself. Overlays and state are held by reference across the wait, so both
 * must outlive the task.
 */
#include "app/notebook/notebook_dialogs.h"

#include <any>
#include <memory>

#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::app {

namespace {

// Colours are 0xAARRGGBB, so kDivider is black at 31/255, about 12 %.
constexpr uint32_t kInk = 0xFF21314B;
constexpr uint32_t kMuted = 0xFF6A7286;
constexpr uint32_t kPrimary = 0xFF6C8EF5;
constexpr uint32_t kDivider = 0x1F000000;

// A fill makes a solid button with a white label; without one just the label shows. A disabled
// button gets no tap target at all, so its onTap is dropped instead of being tested on each tap.
ui::El button(const std::string& label, std::function<void()> onTap, std::optional<uint32_t> fill = std::nullopt,
              bool enabled = true) {
  ui::BoxProps b;
  b.padding = ui::Insets::symmetric(16, 10);
  b.decoration.radius = 8;
  // A disabled solid button swaps its fill for black at 20 % (0x33 is 51/255). An unfilled one
  // shows its state through the muted label below.
  if (fill) b.decoration.color = enabled ? *fill : 0x33000000;
  b.semanticRole = enabled ? "button" : "button disabled";
  b.semanticLabel = label;
  b.child = ui::text(label, {.weight = 600, .size = 14, .color = fill ? 0xFFFFFFFF : (enabled ? kInk : kMuted)});
  if (!enabled) return ui::box(std::move(b));
  return tappable(ui::box(std::move(b)), std::move(onTap));
}

ui::El heading(const std::string& text) { return ui::text(text, {.weight = 600, .size = 18, .color = kInk}); }

// Children are stretched to the full width, while the column itself is only as tall as its
// content, so a dialog fits its text.
ui::El vertical(std::vector<ui::El> children, double spacing) {
  return ui::flex({.axis = ui::Axis::vertical,
                   .crossAlign = ui::CrossAlign::stretch,
                   .mainSize = ui::MainSize::min,
                   .spacing = spacing,
                   .children = std::move(children)});
}

ui::El labelled(const std::string& label, ui::El field) {
  return vertical({ui::text(label, {.size = 12, .color = kMuted}), std::move(field)}, 4);
}

ui::El dialogBox(double width, ui::El child) {
  return ui::box({.width = width, .padding = ui::Insets::all(24), .child = std::move(child)});
}

// Named locals only around co_await: GCC 12 destroys temporaries of a co_await expression twice.
async::Task<std::any> shown(ui::Overlays& overlays, ui::OverlayBuilder builder, bool sheet = false) {
  // Just one arm of the conditional runs, so the builder is moved once.
  async::Task<std::any> task = sheet ? overlays.showBottomSheet(std::move(builder)) : overlays.showDialog(std::move(builder));
  std::any answer = co_await std::move(task);
  co_return answer;
}

// ---- the create sheet ----

class NotebookSheetState;
// Holds what the caller hands in, the starting colour and the closer. What the user edits lives in
// NotebookSheetState, which reads these through element.
class NotebookSheet : public ui::StatefulOf<NotebookSheetState> {
 public:
  NotebookSheet(uint32_t initial, ui::Closer c) : initialColor(initial), close(std::move(c)) {}
  uint32_t initialColor;
  ui::Closer close;
};

class NotebookSheetState : public ui::State {
 public:
  void initState() override {
    // Copied once at the start; from then on color_ belongs to the user's choice, and rebuilding
    // the sheet does not reset it.
    color_ = element<NotebookSheet>().initialColor;
    // The empty setState only asks for a rebuild. The name lives in the controller, so without
    // this the Create button would not follow the typing.
    name_->onChanged = [this](const std::string&) { setState([] {}); };
  }
  // The callback captures this, and the controller is shared with the text field, so it may
  // outlive the state. Clearing it keeps a later change from reaching a destroyed object.
  void dispose() override { name_->onChanged = nullptr; }

  ui::El build(ui::BuildContext&) override {
    const ui::Closer& close = element<NotebookSheet>().close;
    // The same test guards createResultFrom, so the button is enabled exactly when a tap would
    // produce a result.
    const bool ready = canCreate(name_->text());
    ui::El handle = ui::center(ui::box({.width = 36, .height = 4, .decoration = {.color = 0x33000000, .radius = 2}}));
    // Capturing the close reference by value copies the closer itself, so the tap handler does not
    // depend on the element staying where it is.
    ui::El buttons = ui::row({button("Cancel", [close] { close({}); }),
                              button("Create", [this] { create(); }, kInk, ready)},
                             8, ui::MainAlign::end);
    return ui::box({.padding = ui::Insets::all(24),
                    .decoration = {.color = 0xFFFFFFFF, .radius = 16},
                    .child = vertical({handle, heading("New notebook"),
                                       labelled("Name", ui::textField({.controller = name_, .autofocus = true})),
                                       ui::text("Cover", {.size = 12, .color = kMuted}),
                                       colorRow(color_, [this](uint32_t c) { setState([this, c] { color_ = c; }); }),
                                       labelled("Subject (optional)",
                                                ui::textField({.controller = subject_, .placeholder = "e.g. GS-2 Polity"})),
                                       buttons},
                                      14)});
  }

 private:
  void create() {
    // Answers with a CreateResult, the type showCreateNotebookSheet looks for. With a blank name
    // there is no result and the sheet stays open.
    if (auto result = createResultFrom(name_->text(), color_, subject_->text())) element<NotebookSheet>().close(*result);
  }

  uint32_t color_ = kCoverPalette[0];
  std::shared_ptr<ui::TextFieldController> name_ = std::make_shared<ui::TextFieldController>();
  std::shared_ptr<ui::TextFieldController> subject_ = std::make_shared<ui::TextFieldController>();
};

// ---- the export choice ----

class ExportChoiceState;
class ExportChoice : public ui::StatefulOf<ExportChoiceState> {
 public:
  explicit ExportChoice(ui::Closer c) : close(std::move(c)) {}
  ui::Closer close;
};

// Keeps the highlighted option until Export is tapped; choosing a card only changes the selection
// and does not close the dialog.
class ExportChoiceState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    const ui::Closer& close = element<ExportChoice>().close;
    // Export reads withPaper_ at the moment of the tap and answers with a bool. Cancel answers
    // with an empty value, so that "Ink only", which is false, stays distinct from a cancel.
    ui::El buttons = ui::row({button("Cancel", [close] { close({}); }),
                              button("Export", [this, close] { close(withPaper_); }, kInk)},
                             8, ui::MainAlign::end);
    return ui::box({.maxWidth = 360,
                    .padding = ui::Insets::all(24),
                    .child = vertical({heading("Export as PDF"),
                                       vertical({choice(true, "With paper", "menu_book",
                                                        "The page as you see it — parchment, ruled lines and all."),
                                                 choice(false, "Ink only", "gesture",
                                                        "Just what you wrote, on a clear page. For handing work in, or "
                                                        "dropping a diagram into something else.")},
                                                8),
                                       buttons},
                                      16)});
  }

 private:
  // Builds one option card; paper is the value the card stands for, and the card is selected when
  // it equals withPaper_. The icon name only picks a glyph: "menu_book" gives the book and any
  // other name the writing hand.
  ui::El choice(bool paper, const std::string& title, const std::string& icon, const std::string& explanation) {
    const bool selected = paper == withPaper_;
    std::vector<ui::El> line{ui::text(icon == "menu_book" ? "\U0001F4D6" : "\u270D",
                                      {.size = 16, .color = selected ? kPrimary : kMuted}),
                             ui::expanded(ui::text(title, {.weight = selected ? 700 : 400, .size = 14, .color = kInk}))};
    if (selected) line.push_back(ui::text("\u2713", {.weight = 700, .size = 14, .color = kPrimary}));
    // Selection shows in the tint, the border, the weight and the tick, and the role repeats it
    // for screen readers, who cannot rely on those.
    ui::El card = ui::box({.padding = ui::Insets::symmetric(14, 12),
                           .decoration = {.color = selected ? 0x146C8EF5 : 0x00000000,
                                          .borderColor = selected ? kPrimary : kDivider,
                                          .borderWidth = selected ? 2.0 : 1.0,
                                          .radius = 10},
                           .semanticRole = selected ? "option selected" : "option",
                           .semanticLabel = title,
                           .child = ui::row(std::move(line), 10)});
    return ui::tooltip(explanation, tappable(std::move(card), [this, paper] { setState([this, paper] { withPaper_ = paper; }); }),
                       async::Millis(400));
  }

  // With paper is the choice when the user goes straight to Export.
  bool withPaper_ = true;
};

}  // namespace

ui::El tappable(ui::El child, std::function<void()> onTap) { return desk::tapTarget(std::move(child), std::move(onTap)); }

ui::El colorRow(uint32_t selected, std::function<void(uint32_t)> onTap) {
  std::vector<ui::El> swatches;
  for (size_t i = 0; i < kCoverPalette.size(); ++i) {
    // The index also picks the spoken name from kCoverNames, so both arrays must keep the same
    // order and length.
    const uint32_t c = kCoverPalette[i];
    ui::Decoration d{.color = c, .circle = true};
    // A stored colour outside the palette matches no swatch, and the row then shows none as
    // selected.
    if (c == selected) {
      d.borderColor = kSelectedSwatchOutline;
      d.borderWidth = 3;
    }
    ui::El swatch = ui::box({.width = 34,
                             .height = 34,
                             .decoration = d,
                             .semanticRole = c == selected ? "swatch selected" : "swatch",
                             .semanticLabel = kCoverNames[i]});
    // Each swatch keeps its own copy of onTap, so the row does not depend on the caller's function
    // object. An empty onTap makes taps do nothing. The selected swatch can be tapped too and
    // reports its colour like the others.
    swatches.push_back(tappable(std::move(swatch), [onTap, c] {
      if (onTap) onTap(c);
    }));
  }
  return ui::wrap({.spacing = 10, .runSpacing = 10, .children = std::move(swatches)});
}

ui::El notebookSheet(uint32_t initialColor, ui::Closer close) {
  return std::make_shared<NotebookSheet>(initialColor, std::move(close));
}

// Both buttons answer with a bool. The dialog itself deletes nothing; showDeleteNotebookDialog
// acts on the answer.
ui::El deleteNotebookDialog(const std::string& notebookName, ui::Closer close) {
  ui::El buttons = ui::row({button("Cancel", [close] { close(false); }),
                            button("Delete", [close] { close(true); }, kDangerRed)},
                           8, ui::MainAlign::end);
  return dialogBox(360, vertical({heading(deleteDialogTitle(notebookName)),
                                  ui::text("All pages and strokes in this notebook will be permanently removed.",
                                           {.size = 14, .color = kMuted}),
                                  buttons},
                                 16));
}

async::Task<bool> showCreateNotebookSheet(ui::Overlays& overlays, AppState& state, SnackBarSink snack) {
  ui::OverlayBuilder builder = [](ui::Closer close) { return notebookSheet(kCoverPalette[0], std::move(close)); };
  std::any answer = co_await shown(overlays, std::move(builder), true);
  std::optional<CreateResult> result;
  // The pointer form of any_cast gives null for an empty or different value where the reference
  // form would throw, so a dismissed sheet leaves result empty and createNotebookAction returns
  // false.
  if (auto* r = std::any_cast<CreateResult>(&answer)) result = *r;
  bool created = co_await createNotebookAction(state, std::move(result), std::move(snack));
  co_return created;
}

async::Task<void> showRenameNotebookDialog(ui::Overlays& overlays, AppState& state, bridge::NotebookMetaDto notebook,
                                           SnackBarSink snack) {
  // The controller is created outside the builder so that it can be filled beforehand and still be
  // reached after the dialog closes.
  auto field = std::make_shared<ui::TextFieldController>();
  field->setText(notebook.name);
  ui::OverlayBuilder builder = [field](ui::Closer close) {
    // Submitting the field gives the same answer as Save. The callback is stored in the controller
    // and also holds a shared pointer to it, so the controller keeps itself alive until the
    // callback is cleared.
    field->onSubmitted = [close, field](const std::string&) { close(field->text()); };
    ui::El buttons = ui::row({button("Cancel", [close] { close({}); }),
                              button("Save", [close, field] { close(field->text()); }, kInk)},
                             8, ui::MainAlign::end);
    return dialogBox(360, vertical({heading("Rename notebook"), ui::textField({.controller = field, .autofocus = true}),
                                    buttons},
                                   16));
  };
  std::any answer = co_await shown(overlays, std::move(builder));
  // Breaks that ownership cycle; without this line the controller would never be freed.
  field->onSubmitted = nullptr;
  std::optional<std::string> typed;
  // Typed text is passed on as it is. renameTo decides whether it asks for a rename, so a blank
  // field ends like a cancel.
  if (auto* t = std::any_cast<std::string>(&answer)) typed = *t;
  co_await renameNotebookAction(state, std::move(notebook), std::move(typed), std::move(snack));
}

async::Task<void> showChangeColorDialog(ui::Overlays& overlays, AppState& state, bridge::NotebookMetaDto notebook,
                                        SnackBarSink snack) {
  const uint32_t stored = notebook.color;
  ui::OverlayBuilder builder = [stored](ui::Closer close) {
    // A tap on a swatch closes the dialog with that colour at once; there is no separate save
    // step.
    return dialogBox(360, vertical({heading("Cover colour"), colorRow(stored, [close](uint32_t c) { close(c); }),
                                    ui::row({button("Cancel", [close] { close({}); })}, 8, ui::MainAlign::end)},
                                   16));
  };
  std::any answer = co_await shown(overlays, std::move(builder));
  std::optional<uint32_t> chosen;
  // The cast works because the swatch callback answers with a uint32_t; a plain int in the
  // std::any would not match.
  if (auto* c = std::any_cast<uint32_t>(&answer)) chosen = *c;
  co_await changeColorAction(state, std::move(notebook), chosen, std::move(snack));
}

async::Task<bool> showDeleteNotebookDialog(ui::Overlays& overlays, AppState& state, bridge::NotebookMetaDto notebook,
                                           SnackBarSink snack) {
  const std::string name = notebook.name;
  ui::OverlayBuilder builder = [name](ui::Closer close) { return deleteNotebookDialog(name, std::move(close)); };
  std::any answer = co_await shown(overlays, std::move(builder));
  const bool* yes = std::any_cast<bool>(&answer);
  // Only an explicit true confirms. Cancel answers false and an empty answer gives a null pointer,
  // and both stop deleteNotebookAction before it calls the state.
  bool deleted = co_await deleteNotebookAction(state, std::move(notebook), yes != nullptr && *yes, std::move(snack));
  co_return deleted;
}

async::Task<std::optional<bool>> showExportPdfDialog(ui::Overlays& overlays) {
  ui::OverlayBuilder builder = [](ui::Closer close) { return std::make_shared<ExportChoice>(std::move(close)); };
  std::any answer = co_await shown(overlays, std::move(builder));
  // Three outcomes reach the caller: true for paper, false for ink only and nullopt for a cancel,
  // so test for a value before reading the bool.
  if (auto* paper = std::any_cast<bool>(&answer)) co_return *paper;
  co_return std::nullopt;
}

// Makes a sink that can outlast the screen. It keeps a plain pointer to overlays and uses it only
// while alive has an owner, so that owner must be gone before the overlays are destroyed. A
// default-constructed weak_ptr counts as expired, and such a sink shows nothing.
SnackBarSink snackBarOn(ui::Overlays& overlays, std::weak_ptr<void> alive) {
  ui::Overlays* o = &overlays;
  return [o, alive = std::move(alive)](const SnackBar& bar) {
    if (alive.expired()) return;
    o->showSnackBar(bar.text, std::chrono::duration_cast<async::Millis>(bar.duration));
  };
}

}  // namespace plumo::app
