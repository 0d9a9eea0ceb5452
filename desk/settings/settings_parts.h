// Small pieces the settings panels share: plain text lines, the choice button, the washed card,
// text links, the pill button and the two-answer dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "base/async/task.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/element.h"
#include "ui/root.h"

namespace plumo::desk::settings {

ui::El textLine(const std::string& s, ui::TextStyle style, int maxLines = 0, ui::TextAlign align = ui::TextAlign::left);
// A rounded button: primary in accent with white text, else washed with a hairline edge.
ui::El choiceButton(const app::MockPalette& pal, const std::string& label, std::function<void()> onTap, bool primary = false);
// A bold link; with no action it is shown disabled.
ui::El textLink(const std::string& label, ui::TextStyle style, std::function<void()> onTap);
ui::El pillButton(const app::MockPalette& pal, const std::string& label, bool primary, std::function<void()> onTap);
// The tint behind accent pills: accent at 20 % on dark palettes, 14 % on light ones.
ui::Color accentTint(const app::MockPalette& pal);
ui::El smallSpinner(const app::MockPalette& pal);
// The pane as tall as its content, centred in the space given.
ui::El centredPane(ui::El pane);

struct ConfirmDialog {
  std::string title;
  std::string text;
  std::string noLabel;   // empty: a single action
  std::string yesLabel;
  std::optional<ui::Color> noColor{}, yesColor{};
  bool dismissable = true;  // false: neither Escape nor a tap outside closes it
};
// True only for the yes action; a dismissal is no.
async::Task<bool> askDialog(ui::UiRoot& root, const app::MockPalette& pal, ConfirmDialog d);

}  // namespace plumo::desk::settings
