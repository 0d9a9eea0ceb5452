/*
 * Builds the screens shown around start-up: a short notice while things open, and two failure
 * pages with a common layout. Each failure page hands its heading, explanation and detail fields
 * to page(), which makes them one scrollable selection and settles once where copied text goes.
 * The selection's own copy action and Ctrl+C therefore reach the same target. Colours are
 * constants here, and nothing reads the theme's palette.
 */
#include "app/screens/root_screens.h"

#include <gtk/gtk.h>

#include "ui/focus.h"
#include "ui/layout.h"
#include "ui/scroll.h"
#include "ui/selection_area.h"
#include "ui/text.h"

namespace plumo::app {
namespace {

using namespace plumo::ui;

constexpr Color kPaper = 0xFFF7F4EE;
constexpr Color kInk = 0xFF1F1B16;
constexpr Color kMuted = 0xFF5E574D;
constexpr Color kShade = 0xFFE9E3D8;

El field(const std::string& label, const std::string& value) {
  return column({text(label, {.weight = 600, .size = 12, .color = kMuted}),
                 box({.padding = Insets::all(10),
                      .decoration = {.color = kShade, .radius = 6},
                      .semanticRole = "field",
                      .semanticLabel = label,
                      .child = text(value, {.family = "Monospace", .size = 13, .color = kInk})})},
                6, MainAlign::start, CrossAlign::stretch);
}

void toClipboard(const std::string& text) {
  // GTK's clipboard belongs to a display, so without one the copy is dropped.
  if (gdk_display_get_default() == nullptr) return;
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
}

// Everything on the page is one selection, so the details can be sent as they stand.
El page(std::vector<El> children, CopyText onCopy) {
  CopyText copy = onCopy ? std::move(onCopy) : CopyText(toClipboard);
  // Shared between the selection area, which fills it, and the shortcut below, whose closure keeps
  // it alive as long as the handler exists.
  auto selection = std::make_shared<SelectionController>();
  El selectable = selectionArea({.child = column(std::move(children), 18, MainAlign::start, CrossAlign::stretch),
                                 .controller = selection,
                                 .onCopy = copy});
  // The padding lies inside the width limit, so the text gets at most 560 - 2 * 32 = 496.
  El body = box({.decoration = {.color = kPaper},
                 .child = scrollView({.child = maxWidth(560, padding(Insets::all(32), std::move(selectable)))})});
  // With nothing selected Ctrl+C copies nothing, so the clipboard keeps what it held.
  return shortcuts({{{'c', kCtrl}, [selection, copy] {
                      if (!selection->text().empty()) copy(selection->text());
                    }}},
                   std::move(body));
}

}  // namespace

El libraryUnavailableScreen(const std::string& error, const std::string& dataDir, CopyText onCopy) {
  return page({text("plumo can't open your notebooks", {.weight = 700, .size = 24, .color = kInk}),
               richText({.text = "Your notebooks are still on this device — it is the index over them that failed to "
                                 "open, so nothing has been deleted. Please send us the details below.",
                         .style = {.size = 15, .color = kInk}}),
               field("Error", error), field("Notebooks are in", dataDir)},
              std::move(onCopy));
}

El startingScreen() {
  return box({.decoration = {.color = kPaper},
              .alignment = Alignment::center(),
              .child = text("Opening your notebooks…", {.size = 15, .color = kMuted})});
}

// `step` lands in the middle of a sentence, after "while " and before a full stop, so it must be a
// phrase such as "opening the library", without a capital or its own full stop.
El startupFailedScreen(const std::string& step, const std::string& error, const std::string& dataDir,
                       CopyText onCopy) {
  return page({text("plumo could not start", {.weight = 700, .size = 24, .color = kInk}),
               richText({.text = "Something went wrong while " + step +
                                 ". Your notebooks have not been touched. Please send us the details below.",
                         .style = {.size = 15, .color = kInk}}),
               field("Error", error), field("Notebooks are in", dataDir)},
              std::move(onCopy));
}

}  // namespace plumo::app
