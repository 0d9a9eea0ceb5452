/*
 * Builds the placeholder a desk surface shows in place of its content. classifySurfaceError
 * reduces an optional error text to a kind, panelStatus can strip a panel's own wording, and
 * surfaceStatus lays out the result: a still spinner for loading, otherwise a centred column.
 * Default words, icon and retry rule come from one lookup by kind, which the props can override
 * except for the retry rule. Each button needs its callback.
 */
#include "desk/tokens/surface_status.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

struct Spec {
  DeskIcon icon;
  const char* title;
  const char* message;  // null: none
  bool offersRetry;
};

// Loading gets a blank entry only so that every path returns; surfaceStatus draws the spinner
// before it would ask for one.
Spec specOf(SurfaceStatusKind kind) {
  switch (kind) {
    case SurfaceStatusKind::signIn:
      return {DeskIcon::accountCircle, "Sign in to continue",
              "Signing in is how your course and progress are saved to you.", true};
    case SurfaceStatusKind::offline:
      return {DeskIcon::cloudOff, "You're offline", "Check your connection and try again.", true};
    case SurfaceStatusKind::empty:
      return {DeskIcon::inbox, "Nothing here yet", nullptr, false};
    case SurfaceStatusKind::error:
      return {DeskIcon::alertCircle, "Something went wrong", "That didn\u2019t load. Please try again.", true};
    case SurfaceStatusKind::loading:
      break;
  }
  return {DeskIcon::none, "", nullptr, false};
}

bool holdsAny(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

// A spinner arc in the given colour; it does not turn (a still frame reads as busy and keeps
// rendering deterministic).
ui::El spinner(ui::Color color) {
  return ui::customPaint({.painter =
                              [color](cairo_t* cr, ui::Size s) {
                                // In the 36-pixel box this gives 36 / 2 - 2 = 16; half the 3-pixel
                                // stroke reaches 17.5, inside the box's 18.
                                double r = std::min(s.width, s.height) / 2 - 2;
                                cairo_set_line_width(cr, 3);
                                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                color.apply(cr);
                                cairo_arc(cr, s.width / 2, s.height / 2, r, 0, 4.4);
                                cairo_stroke(cr);
                              },
                          .size = {36, 36}});
}

}  // namespace

std::string toString(SurfaceStatusKind kind) {
  // Indexed by the enumerator's value, so order and count must follow SurfaceStatusKind.
  static constexpr std::array<const char*, 5> names{"loading", "signIn", "offline", "empty", "error"};
  return std::string("SurfaceStatusKind.") + names[static_cast<size_t>(kind)];
}

SurfaceStatusKind classifySurfaceError(const std::optional<std::string>& error, bool empty) {
  if (!error) return empty ? SurfaceStatusKind::empty : SurfaceStatusKind::loading;
  std::string text = *error;
  // Taken as unsigned char because tolower is undefined for the negative values a plain char can
  // hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (holdsAny(text, {"sign in", "sign-in"})) return SurfaceStatusKind::signIn;
  // Order decides a text that fits several groups: "Network not available" also holds a needle of
  // the empty group, but this test comes first and makes it offline.
  if (holdsAny(text, {"socket", "network", "connection", "failed host", "lookup", "unreachable", "timed out", "timeout"}))
    return SurfaceStatusKind::offline;
  if (holdsAny(text, {"available yet", "not available", "no placement", "nothing here", "all caught up"}))
    return SurfaceStatusKind::empty;
  return SurfaceStatusKind::error;
}

SurfaceStatusProps panelStatus(SurfaceStatusProps p) {
  // Only the wording goes; the callbacks and action label stay, so the block can still offer its
  // buttons.
  if (p.kind == SurfaceStatusKind::signIn || p.kind == SurfaceStatusKind::offline) {
    p.title.reset();
    p.message.reset();
    p.icon.reset();
  }
  return p;
}

ui::El surfaceStatus(SurfaceStatusProps p) {
  const app::MockPalette& palette = *p.palette;
  if (p.kind == SurfaceStatusKind::loading) {
    return ui::box({.alignment = ui::Alignment::center(), .semanticRole = "progress", .child = spinner(palette.accentDeep)});
  }
  const Spec spec = specOf(p.kind);
  std::vector<ui::El> column;
  column.push_back(deskIcon(p.icon.value_or(spec.icon), 34, palette.inkMuted));
  column.push_back(ui::sized(0, 12));
  column.push_back(ui::richText({.text = p.title.value_or(spec.title),
                                 .style = styled(headingStyle(), palette.ink, 17),
                                 .align = ui::TextAlign::center,
                                 .semanticRole = "heading"}));
  std::optional<std::string> message = p.message;
  // The caller's message wins, even an empty string. With none from either side, as for a plain
  // empty kind, the text and its gap are left out.
  if (!message && spec.message) message = spec.message;
  if (message) {
    column.push_back(ui::sized(0, 6));
    column.push_back(ui::richText(
        {.text = *message, .style = styled(bodyStyle(), palette.inkMuted), .align = ui::TextAlign::center}));
  }
  if (spec.offersRetry || p.actionLabel) {
    std::vector<ui::El> buttons;
    // Sign-in replaces retry, so the two never show together. A signIn kind without onSignIn falls
    // through to "Try again" when onRetry is set.
    if (p.kind == SurfaceStatusKind::signIn && p.onSignIn) {
      buttons.push_back(highlighterButton(
          {.label = "Sign in with Google", .icon = DeskIcon::login, .onPressed = p.onSignIn, .palette = p.palette}));
    } else if (spec.offersRetry && p.onRetry) {
      buttons.push_back(ghostButton({.label = "Try again", .onPressed = p.onRetry, .palette = p.palette, .expand = true}));
    }
    if (p.actionLabel && p.onAction) {
      buttons.push_back(ghostButton({.label = *p.actionLabel, .onPressed = p.onAction, .palette = p.palette, .expand = true}));
    }
    // A retry rule or label without its callback adds no button, and then the gap must not appear
    // either.
    if (!buttons.empty()) {
      column.push_back(ui::sized(0, 18));
      column.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(buttons)}));
    }
  }
  ui::El block = ui::box({.maxWidth = 340,
                          .padding = ui::Insets::all(24),
                          .semanticRole = "status",
                          .semanticLabel = toString(p.kind),
                          .child = ui::flex({.axis = ui::Axis::vertical,
                                             .crossAlign = ui::CrossAlign::center,
                                             .mainSize = ui::MainSize::min,
                                             .children = std::move(column)})});
  // Inside a list the outer view does the scrolling; elsewhere a block taller than its space
  // scrolls by itself.
  if (p.unboundedHeight) return ui::center(std::move(block));
  return ui::center(ui::scrollView({.child = ui::center(std::move(block))}));
}

}  // namespace plumo::desk
