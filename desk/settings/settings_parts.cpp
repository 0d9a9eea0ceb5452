/*
 * Builds the text lines, buttons and links that the settings panels are composed of, and asks
 * yes-or-no questions in a dialog. The builders are stateless: each takes a palette or style and
 * returns a fresh element, with taps routed through tapTarget to the caller's callback. askDialog
 * is the one coroutine; it assembles its content from the same text and link builders, suspends
 * until the overlay closes and turns the result into a plain bool.
 */
#include "desk/settings/settings_parts.h"

#include <any>
#include <cmath>

#include "desk/tokens/surface_status.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/text.h"

namespace plumo::desk::settings {

using ui::El;

El textLine(const std::string& s, ui::TextStyle style, int maxLines, ui::TextAlign align) {
  return ui::richText({.text = s, .style = style, .maxLines = maxLines, .align = align});
}

// The primary border takes the fill's colour instead of being left out, so both variants measure
// the same.
El choiceButton(const app::MockPalette& pal, const std::string& label, std::function<void()> onTap, bool primary) {
  ui::TextStyle st = styled(metaStyle(), primary ? ui::Color(0xFFFFFFFF) : pal.ink, std::nullopt, 600);
  El b = ui::box({.padding = {14, 8, 14, 8},
                  .decoration = {.color = primary ? pal.accent : pal.wash,
                                 .borderColor = primary ? pal.accent : pal.glassEdge,
                                 .borderWidth = 1,
                                 .radius = 10},
                  .semanticRole = "button",
                  .semanticLabel = label,
                  .child = textLine(label, st, 1)});
  return tapTarget(std::move(b), std::move(onTap));
}

// An empty onTap selects the disabled form: text at 45 % of its opacity, the disabled semantic
// state and no tap target at all. Padding is the same in both forms, so a link can change state
// without shifting its neighbours.
El textLink(const std::string& label, ui::TextStyle style, std::function<void()> onTap) {
  if (!onTap) {
    style.color = ui::Color(style.color).withOpacity(0.45);
    return ui::box({.padding = {6, 4, 6, 4},
                    .semanticRole = "button",
                    .semanticLabel = label,
                    .semanticStates = ui::kSemanticDisabled,
                    .child = textLine(label, style, 1)});
  }
  return tapTarget(ui::box({.padding = {6, 4, 6, 4}, .semanticRole = "button", .semanticLabel = label,
                            .child = textLine(label, style, 1)}),
                   std::move(onTap));
}

// Differs from choiceButton in its rounder shape, bolder label and transparent fill when not
// primary, which lets the card behind show through.
El pillButton(const app::MockPalette& pal, const std::string& label, bool primary, std::function<void()> onTap) {
  ui::TextStyle st = styled(metaStyle(), primary ? onAccent : pal.ink, std::nullopt, 700);
  El b = ui::box({.padding = {15, 8, 15, 8},
                  .decoration = {.color = primary ? pal.accent : ui::Color(0),
                                 .borderColor = primary ? pal.accent : pal.glassEdge,
                                 .borderWidth = 1,
                                 .radius = 20},
                  .semanticRole = "button",
                  .semanticLabel = label,
                  .child = textLine(label, st, 1)});
  return tapTarget(std::move(b), std::move(onTap));
}

ui::Color accentTint(const app::MockPalette& pal) { return pal.accent.withOpacity(pal.isDark ? 0.20 : 0.14); }

El smallSpinner(const app::MockPalette& pal) {
  return ui::sized(18, 18, surfaceStatus({.palette = &pal, .kind = SurfaceStatusKind::loading}));
}

El centredPane(El pane) {
  return ui::column({std::move(pane)}, 0, ui::MainAlign::center, ui::CrossAlign::stretch);
}

// The dialog's texts are taken by value and copied into the builder, but root and pal are
// references, so both have to stay alive until the task has finished.
async::Task<bool> askDialog(ui::UiRoot& root, const app::MockPalette& pal, ConfirmDialog d) {
  // The builder captures this pointer and not the palette itself, so it reads the caller's palette
  // whenever it runs.
  const app::MockPalette* p = &pal;
  // Built outside the await: a temporary there is freed twice by GCC 12.
  ui::OverlayBuilder builder = [d, p](ui::Closer close) -> El {
        ui::TextStyle title = styled(headingStyle(), p->ink, 18.0, 700);
        ui::TextStyle body = styled(bodyStyle(), p->ink);
        // The spacer comes first and takes the free width, pushing the answers to the right.
        std::vector<El> actions{ui::spacer()};
        // With no label for it, the refusing answer and its gap are left out, and the yes link
        // stands alone.
        if (!d.noLabel.empty()) {
          actions.push_back(textLink(d.noLabel, styled(bodyStyle(), d.noColor.value_or(p->inkMuted), std::nullopt, 600),
                                     [close] { close(false); }));
          actions.push_back(ui::sized(8, NAN));
        }
        actions.push_back(textLink(d.yesLabel, styled(bodyStyle(), d.yesColor.value_or(p->accentDeep), std::nullopt, 700),
                                   [close] { close(true); }));
        El content = ui::column({textLine(d.title, title), ui::sized(NAN, 10), textLine(d.text, body), ui::sized(NAN, 18),
                                 ui::row(std::move(actions))},
                                0, ui::MainAlign::start, ui::CrossAlign::stretch);
        return ui::center(ui::maxWidth(460, ui::box({.padding = {24, 22, 24, 18},
                                                     .decoration = {.color = p->isDark ? p->paper : ui::Color(0xFFF8F9FB),
                                                                    .borderColor = p->glassEdge,
                                                                    .borderWidth = 1,
                                                                    .radius = 18},
                                                     .semanticRole = "dialog",
                                                     .semanticLabel = d.title,
                                                     .child = std::move(content)})));
  };
  ui::DialogOptions options{.dismissable = d.dismissable};
  async::Task<std::any> shown = root.overlays().showDialog(std::move(builder), options);
  std::any r = co_await std::move(shown);
  // The checks run from left to right and guard the cast, which throws on any other type. Only a
  // bool that is true gives true; an empty result or one of another type counts as no.
  co_return r.has_value() && r.type() == typeid(bool) && std::any_cast<bool>(r);
}

}  // namespace plumo::desk::settings
