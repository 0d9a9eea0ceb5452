/*
 * Builds the wording of a confirmation, shows it as a modal dialog and hands the choice back to
 * the awaiting coroutine. The wording functions only fill a Confirmation; askToConfirm turns it
 * into elements, and its two buttons report through the dialog's closer. Nothing is deleted here:
 * the caller acts on the answer.
 */
#include "canvas/page/page_dialogs.h"

#include <any>

#include "ui/input.h"
#include "ui/layout.h"
#include "ui/text.h"

namespace plumo::canvas {

// Takes a zero-based index and shows it one-based: 0 reads "Page 1".
Confirmation deletePageConfirmation(int pageIndex) {
  return {"Delete page?", "Page " + std::to_string(pageIndex + 1) + " will be permanently removed.", "Delete"};
}

Confirmation deleteSessionConfirmation(const std::string& sessionTitle) {
  std::string name = sessionTitle.empty() ? "this session" : "\"" + sessionTitle + "\"";
  return {"Remove what Ruvo taught?", name + " will be removed from this page for good.", "Remove"};
}

ui::El dialogButton(const std::string& label, std::function<void()> onTap, std::optional<uint32_t> fill) {
  ui::BoxProps b;
  b.padding = ui::Insets::symmetric(16, 10);
  b.decoration.radius = 8;
  if (fill) b.decoration.color = *fill;
  b.semanticRole = "button";
  b.semanticLabel = label;
  b.child = ui::text(label, {.weight = 600, .size = 14, .color = fill ? 0xFFFFFFFF : 0xFF21314B});
  ui::GestureProps tap;
  tap.behavior = ui::HitBehavior::opaque;
  tap.onTap = [onTap = std::move(onTap)](ui::Point) {
    // Calling an empty std::function throws, so a button without a callback ignores the tap.
    if (onTap) onTap();
  };
  tap.child = ui::box(std::move(b));
  return ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(tap))});
}

async::Task<std::optional<bool>> askToConfirm(ui::Overlays& overlays, Confirmation c) {
  // Named locals only: GCC 12 destroys temporaries of a co_await expression twice.
  ui::OverlayBuilder builder = [c](ui::Closer close) {
    // Both buttons must close with a plain bool, since the cast below matches the exact type: an
    // int would read as dismissed.
    ui::El buttons = ui::row({dialogButton("Cancel", [close] { close(false); }),
                              dialogButton(c.action, [close] { close(true); }, kDestructiveColor)},
                             8, ui::MainAlign::end);
    ui::El body = ui::flex({.axis = ui::Axis::vertical,
                            .crossAlign = ui::CrossAlign::stretch,
                            .mainSize = ui::MainSize::min,
                            .spacing = 16,
                            .children = {ui::text(c.title, {.weight = 600, .size = 18, .color = 0xFF21314B}),
                                         ui::text(c.message, {.size = 14, .color = 0xFF6A7286}), buttons}});
    return ui::box({.width = 360, .padding = ui::Insets::all(24), .child = std::move(body)});
  };
  async::Task<std::any> shown = overlays.showDialog(std::move(builder));
  std::any answer = co_await std::move(shown);
  // The pointer form of any_cast gives null for an empty or differently typed answer instead of
  // throwing. Cancel yields an optional holding false, so callers must test the value, not just
  // its presence.
  if (const bool* yes = std::any_cast<bool>(&answer)) co_return *yes;
  co_return std::nullopt;
}

}  // namespace plumo::canvas
