/*
 * Builds the desk's top band from the props alone and keeps nothing between builds. deskHeader
 * reads the clock once, turns it into local time for both the date line and the greeting, then
 * collects the controls in reading order and lays them out stacked or side by side by window
 * width. The small builders above it each return one control with its tap callback attached.
 * syncChipText supplies the sync chip's wording, which also serves as its tooltip and spoken
 * label.
 */
#include "desk/panels/desk_header.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/screens/mode_switch.h"
#include "base/async/scheduler.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::desk {
namespace {

// Shared by the conflict, failed and too-large states of the sync chip.
constexpr ui::Color kWarning = 0xFFD98A5B;

// A row as wide as its content (the pills of a wrapping row).
ui::El hugging(std::vector<ui::El> children) {
  return ui::flex({.mainSize = ui::MainSize::min, .children = std::move(children)});
}

// Floors instead of truncating, so times before 1970 land in the right second: -1 ms gives second
// -1, not 0. localtime_r fills the caller's own struct and uses the process's time zone.
std::tm localTimeAt(double epochMillis) {
  std::time_t t = static_cast<std::time_t>(std::floor(epochMillis / 1000));
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The tip is both the tooltip and the spoken label, since the button shows only an icon; changing
// it changes both.
ui::El circleButton(const app::MockPalette& palette, DeskIcon icon, const std::string& tip, std::function<void()> onTap) {
  ui::El circle = ui::box({.width = 40,
                           .height = 40,
                           .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .circle = true},
                           .semanticRole = "button",
                           .semanticLabel = tip,
                           .child = ui::center(deskIcon(icon, 19, palette.ink))});
  return ui::tooltip(tip, tapTarget(std::move(circle), std::move(onTap)));
}

// The tap target wraps the whole stack, so the badge belongs to the button. A count of zero or
// below leaves the bell bare.
ui::El bellButton(const app::MockPalette& palette, int unread, std::function<void()> onTap) {
  std::vector<ui::El> layers;
  layers.push_back(ui::box({.width = 40,
                            .height = 40,
                            .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .circle = true},
                            .semanticRole = "button",
                            .semanticLabel = "Notifications",
                            .child = ui::center(deskIcon(DeskIcon::bell, 19, palette.ink))}));
  if (unread > 0) {
    // Caps what is shown and spoken at two digits: 7 gives "7", 120 gives "99".
    std::string count = std::to_string(std::min(unread, 99));
    ui::TextStyle badgeText = styled(labelStyle(), onAccent, 10, 700);
    // Drops whatever spacing the label style carries, because two digits must fit a 17-pixel
    // circle.
    badgeText.letterSpacing = 0;
    // Pushed after the circle so that it lies on top. The negative offsets let it overhang the
    // corner: on the 40-pixel button it spans 25 to 42 across and -2 to 15 down.
    layers.push_back(ui::positioned(
        {.top = -2,
         .right = -2,
         .child = ui::box({.width = 17,
                           .height = 17,
                           .decoration = {.color = palette.accent, .borderColor = palette.paper, .borderWidth = 1.5, .circle = true},
                           .semanticRole = "badge",
                           .semanticLabel = count,
                           .child = ui::center(ui::text(count, badgeText))})}));
  }
  return tapTarget(ui::stack(std::move(layers)), std::move(onTap));
}

// A still arc standing in for the circular spinner.
ui::El chipSpinner(ui::Color color) {
  return ui::customPaint({.painter =
                              [color](cairo_t* cr, ui::Size s) {
                                cairo_set_line_width(cr, 2);
                                color.apply(cr);
                                // The radius is 15 / 2 - 1 = 6.5; half of the 2-pixel line adds 1,
                                // so the stroke's outer edge meets the 15-pixel box without being
                                // cut. Angles are radians, so 4.4 is about 252 degrees, leaving a
                                // visible gap.
                                cairo_arc(cr, s.width / 2, s.height / 2, s.width / 2 - 1, 0, 4.4);
                                cairo_stroke(cr);
                              },
                          .size = {15, 15}});
}

// Picks icon and colour by status and takes the words from syncChipText. deskHeader skips the call
// for localOnly, whose text is empty.
ui::El syncChip(const app::MockPalette& palette, app::SyncStatus status, int pending, std::function<void()> onTap) {
  using app::SyncStatus;
  std::string text = syncChipText(status, pending);
  DeskIcon icon = DeskIcon::none;
  // Starts as the warning colour, so the three trouble states below set only their icon.
  ui::Color colour = kWarning;
  switch (status) {
    case SyncStatus::synced:
      icon = DeskIcon::cloudCheck, colour = palette.teal;
      break;
    case SyncStatus::dirty:
      icon = DeskIcon::cloudUpload, colour = palette.accentDeep;
      break;
    // The icon stays none here because the spinner takes its place in the content.
    case SyncStatus::syncing:
      colour = palette.accentDeep;
      break;
    case SyncStatus::conflict:
      icon = DeskIcon::alertCircle;
      break;
    case SyncStatus::failed:
      icon = DeskIcon::syncAlert;
      break;
    case SyncStatus::tooLarge:
      icon = DeskIcon::cloudOff;
      break;
    case SyncStatus::localOnly:
      break;
  }
  std::vector<ui::El> content;
  content.push_back(status == SyncStatus::syncing ? chipSpinner(colour) : deskIcon(icon, 17, colour));
  // Synced shows the icon alone; its words remain in the tooltip and the spoken label.
  if (status != SyncStatus::synced) {
    content.push_back(ui::sized(7, 0));
    content.push_back(ui::text(text, styled(labelStyle(), colour, 12)));
  }
  // With the icon alone, 11 + 17 + 11 = 39 comes close to the 40-pixel height, so the chip looks
  // nearly round like its neighbours. With text it gets a little more room.
  double side = status == SyncStatus::synced ? 11 : 13;
  ui::El chip = ui::box({.height = 40,
                         .padding = {side, 0, side, 0},
                         .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .radius = 30},
                         .semanticRole = "status",
                         .semanticLabel = "Sync status: " + text,
                         .child = hugging(std::move(content))});
  return ui::tooltip(text, tapTarget(std::move(chip), std::move(onTap)));
}

ui::El signInPill(const app::MockPalette& palette, std::function<void()> onTap) {
  ui::El pill = ui::box({.padding = ui::Insets::symmetric(16, 10),
                         .decoration = {.color = palette.accent, .radius = 30},
                         .semanticRole = "button",
                         .semanticLabel = "Sign in with Google",
                         .child = hugging({deskIcon(DeskIcon::login, 17, onAccent), ui::sized(8, 0),
                                           ui::text("Sign in with Google", styled(labelStyle(), onAccent, 13, 700))})});
  return tapTarget(std::move(pill), std::move(onTap));
}

ui::El findPill(const app::MockPalette& palette, std::function<void()> onTap) {
  ui::El pill = ui::box({.padding = ui::Insets::symmetric(14, 9),
                         .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .radius = 30},
                         .semanticRole = "button",
                         .semanticLabel = "Find",
                         .child = hugging({deskIcon(DeskIcon::search, 17, palette.ink), ui::sized(6, 0),
                                           ui::text("Find", styled(labelStyle(), palette.ink, 13))})});
  return tapTarget(std::move(pill), std::move(onTap));
}

}  // namespace

// Expects an hour from 0 to 23, as tm_hour gives it. Both ends are tested first, so 12 to 16 fall
// through to the afternoon.
std::string greetingFor(int hour) {
  if (hour < 12) return "Good morning";
  if (hour >= 17) return "Good evening";
  return "Good afternoon";
}

// The tables follow std::tm's counting: weekdays from Sunday = 0 and months from January = 0,
// while tm_mday already starts at 1. So weekday 1, day 14, month 11 gives "Monday · 14 December".
// The fields must not be negative, since they become array indexes.
std::string dateLabel(const std::tm& local) {
  static constexpr std::array<const char*, 7> days{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
  static constexpr std::array<const char*, 12> months{"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
  return std::string(days[static_cast<size_t>(local.tm_wday % 7)]) + " \u00B7 " + std::to_string(local.tm_mday) + " " +
         months[static_cast<size_t>(local.tm_mon % 12)];
}

std::string syncChipText(app::SyncStatus status, int pendingCount) {
  using app::SyncStatus;
  switch (status) {
    case SyncStatus::localOnly:
      return "";
    case SyncStatus::synced:
      return "All synced";
    case SyncStatus::dirty:
      // The number appears only from two up, so a count of 0 or 1 needs no wording of its own: 1
      // gives "Waiting to sync", 3 gives "3 waiting to sync". The failed case follows the same
      // rule.
      return pendingCount < 2 ? "Waiting to sync" : std::to_string(pendingCount) + " waiting to sync";
    case SyncStatus::syncing:
      return "Syncing\u2026";
    case SyncStatus::conflict:
      return "Sync conflict";
    case SyncStatus::failed:
      return pendingCount < 2 ? "Sync failed" : std::to_string(pendingCount) + " didn't sync";
    case SyncStatus::tooLarge:
      return "Too large to back up";
  }
  // Reached only by a value outside the enumerators. With no default label above, compilers can
  // warn when a new status lacks a case.
  return "";
}

// The palette pointer is dereferenced at once, so it must not be null.
ui::El deskHeader(DeskHeaderProps p) {
  const app::MockPalette& palette = *p.palette;
  // Strictly below: 719 stacks the title over the controls, 720 puts them side by side.
  const bool narrow = p.windowWidth < 720;
  // value_or evaluates its argument in any case, so the app scheduler is asked for the time even
  // when nowMillis is set. One local time feeds date and greeting, so they can't disagree around
  // midnight.
  std::tm local = localTimeAt(p.nowMillis.value_or(async::appScheduler().epochMillis()));
  // A guest who gave a name in onboarding is greeted by it.
  std::string title = p.isGuest && p.name.empty() ? "Welcome to plumo" : greetingFor(local.tm_hour) + ", " + p.name;
  ui::El titleBlock = ui::column({eyebrow(dateLabel(local), palette), ui::sized(0, 6),
                                  ui::richText({.text = title,
                                                .style = styled(displayStyle(), palette.ink, narrow ? 22 : 25),
                                                .semanticRole = "heading"})},
                                 0, ui::MainAlign::start, ui::CrossAlign::start);
  // The order of the pushes is the order on screen, in both layouts.
  std::vector<ui::El> controls;
  controls.push_back(app::modeSwitch({.palette = palette, .mode = p.mode, .onChanged = p.onModeChanged}));
  if (p.isGuest) controls.push_back(signInPill(palette, p.onSignIn));
  // For localOnly the chip would have neither icon nor text, so it is left out.
  if (p.syncStatus != app::SyncStatus::localOnly) controls.push_back(syncChip(palette, p.syncStatus, p.pendingCount, p.onSync));
  controls.push_back(bellButton(palette, p.unread, p.onBell));
  controls.push_back(circleButton(palette, DeskIcon::book, "Browse", p.onBrowse));
  controls.push_back(findPill(palette, p.onFind));
  controls.push_back(circleButton(palette, DeskIcon::gear, "Preferences", p.onPreferences));
  // Both layouts move the title and the controls out, which works because this branch returns
  // before the wide one. The spoken label names the layout chosen.
  if (narrow) {
    return ui::box({.semanticRole = "header",
                    .semanticLabel = "narrow",
                    .child = ui::column({std::move(titleBlock), ui::sized(0, 14),
                                         ui::wrap({.spacing = 10, .runSpacing = 10, .children = std::move(controls)})},
                                        0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }
  // The weights 1 and 2 favour the controls, which still wrap onto further lines, held to the
  // right, when their share is too small.
  return ui::box({.semanticRole = "header",
                  .semanticLabel = "wide",
                  .child = ui::row({ui::flexible(1, std::move(titleBlock)), ui::sized(16, 0),
                                    ui::flexible(2, ui::align(ui::Alignment::centerRight(),
                                                              ui::wrap({.spacing = 12, .runSpacing = 10,
                                                                        .children = std::move(controls)})))})});
}

}  // namespace plumo::desk
