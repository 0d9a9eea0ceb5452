// "Settings": the profile with sign-in and sign-out, and every user setting in seven sections.
// Each control shows the hub's value and calls its setter; the hub notifies and the panel follows.
#include <algorithm>
#include <cmath>

#include "app/library/library_location.h"
#include "app/platform/platform_utils.h"
#include "app/state/app_state.h"
#include "tutor/panel/avatar_picker.h"
#include "desk/settings/settings_overlays.h"
#include "desk/settings/hub_listening_state.h"
#include "desk/settings/settings_parts.h"
#include "desk/settings/settings_texts.h"
#include "ui/animated_box.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/scroll.h"
#include "ui/tooltip.h"

namespace plumo::desk {
namespace {

using settings::pillButton;
using settings::textLine;
using ui::El;

// One accent choice. The name serves as both tooltip and semantic label in accentRow, and the
// colour paints the dot.
struct Swatch {
  app::ThemeAccent accent;
  const char* name;
  uint32_t color;
};
// The array order is the order of the dots from left to right. accentRow finds the chosen one by
// its accent value, not by position, so reordering changes only the look.
constexpr Swatch kSwatches[] = {{app::ThemeAccent::marigold, "Marigold", 0xFFF2A93B},
                                {app::ThemeAccent::teal, "Teal", 0xFF2FA79B},
                                {app::ThemeAccent::rose, "Rose", 0xFFE0748B},
                                {app::ThemeAccent::violet, "Violet", 0xFF9781DE},
                                {app::ThemeAccent::sky, "Sky", 0xFF4C93D6}};

// Puts the title above a bordered card and stacks the rows inside with no gap. Spacing between
// rows therefore comes from each row's own padding, and callers must add divider() where they want
// a line. The title is also the card's semantic label.
El section(const app::MockPalette& pal, const std::string& title, std::vector<El> rows) {
  return ui::column({ui::padding({4, 0, 0, 0}, eyebrow(title, pal)), ui::sized(NAN, 8),
                     ui::box({.decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 16},
                              .semanticRole = "section",
                              .semanticLabel = title,
                              .child = ui::column(std::move(rows), 0, ui::MainAlign::start, ui::CrossAlign::stretch)})},
                    0, ui::MainAlign::start, ui::CrossAlign::stretch);
}

// The 16 margin at each side matches the side padding in rowShell, so the line starts and ends
// where the row's content does.
El divider(const app::MockPalette& pal) {
  return ui::box({.height = 1, .margin = {16, 0, 16, 0}, .decoration = {.color = pal.glassEdge}});
}

// The row's texts and its end part: the end part sized to its content but at most 60 % of the
// width offered (no limit when unbounded), the texts taking what is left after a 12 gap.
struct RowSplitProps {
  // The order is fixed: RowSplitNode reads index 0 as the texts and index 1 as the end part, so
  // exactly these two have to be present.
  std::vector<El> children;  // the texts, then the end part
};
// Lays out the end part first because the texts' width depends on it. With 500 offered, the end
// part may use up to 300; if it takes 120, the texts get 500 - 120 - 12 = 368.
class RowSplitNode final : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    Node& texts = *children[0];
    Node& end = *children[1];
    const bool bounded = std::isfinite(c.maxWidth);
    // The minimum width is 0, so a small control keeps its own size. The unbounded case needs its
    // own branch because 60 % of infinity would be no useful limit.
    ui::Size e = layoutChild(end, {0, bounded ? c.maxWidth * 0.6 : ui::kInfinity, 0, c.maxHeight});
    // Clamped at zero so that a very narrow row never hands the texts a negative width.
    double room = bounded ? std::max(0.0, c.maxWidth - e.width - kGap) : ui::kInfinity;
    // When bounded, minimum and maximum are both room, which makes the text column fill its share
    // and wrap there. Unbounded, the minimum drops to 0, since a child cannot be forced to an
    // infinite width.
    ui::Size t = layoutChild(texts, {bounded ? room : 0, room, 0, c.maxHeight});
    double w = bounded ? c.maxWidth : t.width + kGap + e.width;
    double h = c.clampHeight(std::max(t.height, e.height));
    // Both parts are centred on the taller one's height: with texts 40 high and an end part 26
    // high, the end part sits 7 down. Its right edge is pinned to the row's.
    texts.offset = {0, (h - t.height) / 2};
    end.offset = {w - e.width, (h - e.height) / 2};
    return c.constrain({w, h});
  }

 protected:
  ui::Bounds measurePaintExtent() const override { return childrenExtent(); }

 private:
  static constexpr double kGap = 12;
};

// A sideways scroll view only as wide as what it scrolls, up to the width offered: a segmented
// choice that fits hugs its options; one that does not scrolls within the width.
struct HugProps {
  El child;  // the scroll view
};
// Measures in two passes: the content's width is known only after the scroll view has laid out its
// child, so the view is laid out once with the offered width and again if that width is not the
// one wanted.
class HugNode final : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    Node& view = *children[0];
    ui::Size s = layoutChild(view, {c.minWidth, c.maxWidth, c.minHeight, c.maxHeight});
    // With no child there is no content to measure, and the first result stands.
    if (view.children.empty()) return s;
    const double content = view.children[0]->size.width;
    // The content's width is capped by the width offered and never goes below the minimum. Offered
    // 0 to 300, content of 210 gives 210 and the row hugs it; content of 400 gives 300 and the
    // remaining 100 is reached by scrolling.
    const double w = std::max(c.minWidth, std::min(content, c.maxWidth));
    // Passing w as both minimum and maximum forces the view to that width. The pass is skipped
    // when the first one already landed there.
    if (w != s.width) s = layoutChild(view, {w, w, c.minHeight, c.maxHeight});
    return c.constrain(s);
  }

 protected:
  ui::Bounds measurePaintExtent() const override { return childrenExtent(); }
};

// The common frame of the rows here. An empty subtitle adds neither its line nor the gap above it,
// and a null end yields the text column alone, because RowSplitNode needs both children. Titles
// are given two lines and subtitles three.
El rowShell(const app::MockPalette& pal, const std::string& title, const std::string& subtitle, El end) {
  ui::TextStyle t = styled(bodyStyle(), pal.ink);
  t.lineHeight = 1.2;
  std::vector<El> texts{textLine(title, t, 2)};
  if (!subtitle.empty()) {
    texts.push_back(ui::sized(NAN, 2));
    texts.push_back(ui::box({.semanticRole = "subtitle", .semanticLabel = subtitle,
                             .child = textLine(subtitle, styled(metaStyle(), pal.inkMuted), 3)}));
  }
  El column = ui::column(std::move(texts), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  El body = end ? ui::makeElement<RowSplitProps, RowSplitNode>({.children = {std::move(column), std::move(end)}})
                : std::move(column);
  return ui::box({.padding = {16, 13, 16, 13}, .child = std::move(body)});
}

// The switch is drawn from the value passed in and keeps no state of its own. A tap asks for the
// opposite value, and the knob moves once the hub has changed and the panel is built again.
El toggleRow(const app::MockPalette& pal, const std::string& title, const std::string& subtitle, bool value,
             std::function<void(bool)> onChanged) {
  // Padding of 3 leaves 38 by 20 inside the track, so the 20 knob fits the height exactly and has
  // 18 of travel between its left and right positions.
  El track = ui::box({.width = 44,
                      .height = 26,
                      .padding = ui::Insets::all(3),
                      .decoration = {.color = value ? pal.accent : pal.glassEdge, .radius = 13},
                      .alignment = value ? ui::Alignment::centerRight() : ui::Alignment::centerLeft(),
                      .semanticRole = "switch",
                      .semanticLabel = title,
                      .semanticStates = value ? static_cast<uint32_t>(ui::kSemanticChecked) : 0u,
                      .child = ui::box({.width = 20, .height = 20, .decoration = {.color = 0xFFFFFFFF, .circle = true}})});
  return rowShell(pal, title, subtitle, tapTarget(std::move(track), [onChanged, value] { onChanged(!value); }));
}

// Builds one pill per option and reports the tapped index. Indexes are the only link between
// labels and values, so the caller's options have to be in the order its callback expects. A
// selected index outside the list highlights nothing.
El choiceRow(const app::MockPalette& pal, const std::string& title, const std::string& subtitle,
             const std::vector<std::string>& options, int selected, std::function<void(int)> onChanged) {
  std::vector<El> pills;
  for (int i = 0; i < static_cast<int>(options.size()); ++i) {
    bool on = i == selected;
    // The unselected pill keeps the same padding and radius with a fully transparent fill, so
    // choosing another option changes colours without moving the pills. The 150 ms is the length
    // of the animation.
    El pill = ui::animatedBox({.padding = {14, 7, 14, 7},
                               .decoration = {.color = on ? pal.accent : ui::Color(0), .radius = 16},
                               .semanticRole = "option",
                               .semanticLabel = options[i],
                               .semanticStates = on ? static_cast<uint32_t>(ui::kSemanticSelected) : 0u,
                               .child = textLine(options[i], styled(metaStyle(), on ? onAccent : pal.inkMuted, std::nullopt, 700), 1)},
                              async::Millis(150));
    // The index is captured by value because the loop variable is gone by the time of a tap.
    // Tapping the option already selected still calls onChanged.
    pills.push_back(tapTarget(std::move(pill), [onChanged, i] { onChanged(i); }));
  }
  El box = ui::box({.padding = ui::Insets::all(3),
                    .decoration = {.color = pal.paper, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 20},
                    .child = ui::row(std::move(pills))});
  // The scroll view takes the height it is offered: give it the segment's own.
  El view = ui::scrollView({.axis = ui::Axis::horizontal, .child = std::move(box)});
  // The HugNode sits in the end slot of the row, so the width it is offered is at most 60 % of the
  // row. Longer option lists scroll there and leave the title its room.
  return rowShell(pal, title, subtitle, ui::sized(NAN, 38, ui::makeElement<HugProps, HugNode>({.child = std::move(view)})));
}

// The button is the non-primary pill, and only the button reacts to a tap, not the whole row.
El actionRow(const app::MockPalette& pal, const std::string& title, const std::string& subtitle, const std::string& button,
             std::function<void()> action) {
  return rowShell(pal, title, subtitle, pillButton(pal, button, false, std::move(action)));
}

// Read-only: the value stands in the end slot, limited to one line, and has no tap target.
El infoRow(const app::MockPalette& pal, const std::string& title, const std::string& value) {
  return rowShell(pal, title, "",
                  ui::box({.semanticRole = "value", .semanticLabel = value, .child = textLine(value, styled(metaStyle(), pal.inkMuted), 1)}));
}

// Shows a dot for each entry of kSwatches and marks the one equal to current with a white tick and
// an ink ring. Like the other controls it only reports a tap; the mark moves on the next build.
El accentRow(const app::MockPalette& pal, app::ThemeAccent current, std::function<void(app::ThemeAccent)> onChanged) {
  std::vector<El> swatches;
  for (const auto& s : kSwatches) {
    bool on = s.accent == current;
    // Stays null for the dots not chosen, which are then boxes without a child.
    El check;
    if (on) {
      // The tick's points are fractions of the painter's size, so it scales with it: at 15 by 15
      // it runs from (3, 7.8) through (6.3, 11.1) to (12, 4.5).
      check = ui::center(ui::customPaint({.painter = [](cairo_t* cr, ui::Size z) {
                                            cairo_set_source_rgb(cr, 1, 1, 1);
                                            cairo_set_line_width(cr, 2.2);
                                            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                                            cairo_move_to(cr, z.width * 0.2, z.height * 0.52);
                                            cairo_line_to(cr, z.width * 0.42, z.height * 0.74);
                                            cairo_line_to(cr, z.width * 0.8, z.height * 0.3);
                                            cairo_stroke(cr);
                                          },
                                          .size = {15, 15}}));
    }
    // The gap goes in before each dot except the first, so none trails at the end of the row.
    if (!swatches.empty()) swatches.push_back(ui::sized(8, NAN));
    // The border is 2 wide in both states and merely transparent when not chosen, so selection
    // changes no measurements.
    El dot = ui::box({.width = 26,
                      .height = 26,
                      .decoration = {.color = s.color, .borderColor = on ? pal.ink : ui::Color(0), .borderWidth = 2, .circle = true},
                      .semanticRole = "swatch",
                      .semanticLabel = s.name,
                      .semanticStates = on ? static_cast<uint32_t>(ui::kSemanticSelected) : 0u,
                      .child = check});
    app::ThemeAccent a = s.accent;
    swatches.push_back(ui::tooltip(s.name, tapTarget(std::move(dot), [onChanged, a] { onChanged(a); })));
  }
  return rowShell(pal, "Accent", "The one warm colour across the app", ui::row(std::move(swatches)));
}

// The version is read once per run and shared by every version row.
El versionRow(const app::MockPalette& pal) {
  // The function-local static outlives the panel, so once a label is stored, reopening Settings
  // uses it again. The ellipsis is shown if there is none.
  static std::optional<std::string> label;
  if (!label) label = app::appVersionLabel();
  return infoRow(pal, "Version", label.value_or("…"));
}

// Guest state decides both the line under the name and the pill: a primary sign-in for guests, a
// plain sign-out otherwise. Nothing is stored here, so a change of account shows at the next
// build.
El profileSection(const app::MockPalette& pal, app::AppState& s) {
  std::string name = s.displayName();
  bool guest = s.isGuest();
  El avatar = ui::box({.width = 48,
                       .height = 48,
                       .decoration = {.gradient = ui::linearGradient({0, 0}, {1, 1}, {{0, pal.accent}, {1, pal.accentDeep}}), .circle = true},
                       .semanticRole = "initial",
                       .semanticLabel = profileInitial(name),
                       .child = ui::center(textLine(profileInitial(name),
                                                    {.family = "Inter, DejaVu Sans", .weight = 700, .size = 20, .color = onAccent}, 1))});
  El texts = ui::column({textLine(name, styled(headingStyle(), pal.ink), 1), ui::sized(NAN, 2),
                         textLine(guest ? "Guest — progress stays on this device" : "Signed in with Google",
                                  styled(metaStyle(), pal.inkMuted), 1)},
                        0, ui::MainAlign::start, ui::CrossAlign::stretch);
  // The tap callbacks keep this bare pointer after the function has returned, so the hub has to
  // outlive the panel that holds them.
  app::AppState* hub = &s;
  // The result of signInWithGoogle is dropped on purpose; this row reports no outcome itself and
  // relies on the hub's state at the next build.
  El pill = guest ? pillButton(pal, "Sign in", true, [hub] { (void)hub->signInWithGoogle(); })
                  : pillButton(pal, "Sign out", false, [hub] { hub->signOut(); });
  // The expanded texts take the width left over by the avatar, the gaps and the pill, which keeps
  // the pill at the right edge whatever the length of the name.
  return ui::box({.padding = ui::Insets::all(16),
                  .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 16},
                  .child = ui::row({std::move(avatar), ui::sized(14, NAN), ui::expanded(std::move(texts)), ui::sized(12, NAN),
                                    std::move(pill)})});
}

// Owns the props by value; PreferencesState reads them through element() at each build instead of
// keeping its own copy.
class PreferencesElement : public ui::StatefulElement {
 public:
  explicit PreferencesElement(PreferencesOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  PreferencesOverlayProps props;
};

// Holds only the hub listener; every build reads the hub afresh.
class PreferencesState : public HubListeningState<PreferencesElement> {
 public:
  El build(ui::BuildContext&) override {
    const auto& p = element<PreferencesElement>().props;
    const app::MockPalette& pal = *p.palette;
    std::vector<El> column;
    // Without a hub the list stays empty, and the pane still opens with its headings.
    if (app::AppState* s = hub()) column = sections(pal, *s, p);
    // The list may use 72 % of the view's height, so 900 gives 648, and scrolls beyond that. A
    // view height of zero would collapse it, hence the unlimited fallback below.
    double height = root().viewSize().height * 0.72;
    El list = ui::box({.maxHeight = height > 0 ? height : ui::kInfinity,
                       .child = ui::scrollView({.child = ui::column(std::move(column), 18, ui::MainAlign::start, ui::CrossAlign::stretch)})});
    El content = ui::column({eyebrow("Preferences", pal), ui::sized(NAN, 6), textLine("Settings", styled(displayStyle(), pal.ink, 28.0), 1),
                             ui::sized(NAN, 16), std::move(list)},
                            0, ui::MainAlign::start, ui::CrossAlign::stretch);
    return settings::centredPane(ui::maxWidth(640, glassPane({.palette = &pal, .child = std::move(content), .insets = ui::Insets::all(24), .width = 640})));
  }

 private:
  // Builds the cards from top to bottom in the order they are pushed. Controls take their values
  // from s now, while their callbacks go through the hub pointer later, so no callback may capture
  // a local by reference.
  std::vector<El> sections(const app::MockPalette& pal, app::AppState& s, const PreferencesOverlayProps& p) {
    app::AppState* hub = &s;
    std::vector<El> out{profileSection(pal, s)};
    // Backup and linking live on the sync panel; the way there sits under the account it backs up to.
    auto onDevices = p.onDevices;
    // The whole row is the button here, with the arrow only as a hint, unlike the goals and
    // reminders rows where a pill is tapped.
    El devices = ui::box({.semanticRole = "button",
                          .semanticLabel = "Devices and sync",
                          .child = rowShell(pal, "Devices and sync", "Back up your notebooks and link your other devices",
                                            deskIcon(DeskIcon::arrowRight, 16, pal.inkMuted))});
    out.push_back(section(pal, "Devices", {tapTarget(std::move(devices), [onDevices] {
                            if (onDevices) onDevices();
                          })}));
    // The theme index is cast straight to and from app::ThemeMode, so the three labels have to
    // stay in the order of that enum's values.
    out.push_back(section(pal, "Appearance",
                          {choiceRow(pal, "Theme", "Match the system, or pick light / dark", {"System", "Light", "Dark"},
                                     static_cast<int>(s.themeMode),
                                     [hub](int i) { hub->setThemeMode(static_cast<app::ThemeMode>(i)); }),
                           divider(pal), accentRow(pal, s.accent, [hub](app::ThemeAccent a) { hub->setAccent(a); })}));
    El picker = ui::box({.padding = {14, 0, 14, 14}, .child = tutor::avatarPicker(s, pal)});
    // Paired by index with the language labels and with languageIndex: tapping the third label
    // sends "hi", and languageIndex("hi") returns 2 to highlight it. A new language needs all
    // three changed together. Being static, the table can be used in the callback without a
    // capture.
    static const char* const kCodes[] = {"en", "ta", "hi"};
    // The voice row passes a null end because its control, the avatar picker, needs the full width
    // and follows as a row of its own. Replies are cast by index like the theme, so label order
    // must match app::RuvoReplyMode.
    out.push_back(section(
        pal, "Tutor",
        {rowShell(pal, "Voice & avatar", "Who Ruvo looks and sounds like", nullptr), std::move(picker), divider(pal),
         choiceRow(pal, "Language", "The language Ruvo speaks and replies in", {"English", "தமிழ்", "हिन्दी"},
                   languageIndex(s.ruvoLanguage), [hub](int i) { hub->setRuvoLanguage(kCodes[i]); }),
         divider(pal),
         toggleRow(pal, "Say “Hey Ruvo” (beta)", "Listens on this device only — nothing is recorded or sent.", s.wakeEnabled,
                   [hub](bool on) { (void)hub->setWakeEnabled(on); }),
         divider(pal),
         choiceRow(pal, "Replies", "How Ruvo shows what it says", {"Text", "Subtitle", "Off"}, static_cast<int>(s.replyMode),
                   [hub](int i) { hub->setReplyMode(static_cast<app::RuvoReplyMode>(i)); })}));
    // Subtitle, button label and action are worked out together in mathReadingRow, so they
    // describe the same state of the download.
    MathReadingRow math = mathReadingRow(s.mathReadingReady, s.mathReadingBusy, s.mathReadingReceived, s.mathReadingTotal,
                                         s.mathReadingSize, s.mathReadingError);
    // The action is captured by value, so a tap does what the button said when it was built, even
    // if the hub has moved on since.
    std::function<void()> mathAction = [hub, a = math.action] {
      if (a == MathReadingAction::fetch) (void)hub->fetchMathReading();
      if (a == MathReadingAction::clear) (void)hub->clearMathReading();
    };
    // The handwriting row ignores the bool it is given, because the hub offers a flip here and not
    // a setter; the other toggles pass the new value on.
    out.push_back(section(
        pal, "Writing",
        {toggleRow(pal, "Remember last page", "Reopen a notebook where you left off", s.rememberLastPage,
                   [hub](bool on) { hub->setRememberLastPage(on); }),
         divider(pal),
         toggleRow(pal, "Draw with touch by default", "Otherwise touch pans and the stylus draws", s.touchDrawDefault,
                   [hub](bool on) { hub->setTouchDrawDefault(on); }),
         divider(pal), actionRow(pal, "Reading maths", math.subtitle, math.button, mathAction), divider(pal),
         toggleRow(pal, "Show what handwriting reading found", "Boxes the text Ruvo is given for each thing you write",
                   s.recognitionDebug, [hub](bool) { hub->toggleRecognitionDebug(); })}));
    // Empty when there is no preferences store or no folder was chosen. The row then shows dataDir
    // as the current folder and isCustom is false.
    std::optional<std::string> chosen = s.preferences ? app::readChosenLibraryDir(*s.preferences) : std::nullopt;
    out.push_back(section(pal, "Storage",
                          {ui::keyed("location", notebookLocationRow({.palette = &pal,
                                                                      .state = hub,
                                                                      .currentDir = chosen.value_or(s.dataDir),
                                                                      .defaultDir = s.dataDir,
                                                                      .isCustom = chosen.has_value(),
                                                                      .relaunch = p.relaunch}))}));
    // Copied out of the props so the tap callbacks own them. Each is tested before the call, since
    // both default to empty and calling an empty std::function throws.
    auto onGoals = p.onGoals, onReminders = p.onReminders;
    out.push_back(section(pal, "Goals", {actionRow(pal, "Your goals", "Exams you’re preparing for", "Manage", [onGoals] {
                            if (onGoals) onGoals();
                          })}));
    out.push_back(section(pal, "Plan & reminders", {actionRow(pal, "Study reminders", "Schedule and nudges", "Manage", [onReminders] {
                            if (onReminders) onReminders();
                          })}));
    out.push_back(section(pal, "About", {versionRow(pal)}));
    return out;
  }
};

// Defined down here because make_unique needs the complete PreferencesState, which is declared
// after the element.
std::unique_ptr<ui::State> PreferencesElement::createState() const { return std::make_unique<PreferencesState>(); }

}  // namespace

ui::El preferencesOverlay(PreferencesOverlayProps p) { return std::make_shared<PreferencesElement>(std::move(p)); }

}  // namespace plumo::desk
