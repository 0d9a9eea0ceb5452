/*
 * Builds the controls around the canvas: the selection bar, the title strip, the side rails, the
 * toolkit and the dock that slides the toolkit away. The builders take an inputs struct and report
 * back through its callbacks, so the notebook's data stays with the caller. The rails, toolkit and
 * dock are stateful elements: the element carries the latest inputs, while the state object holds
 * what belongs to the widget alone, namely the open panel, the expanded flag or the slide
 * position. Buttons, swatches, tabs and rows share tappable for gestures and semantics, and their
 * icons are drawn by paintChromeIcon.
 */
#include "canvas/widgets/canvas_chrome.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <numbers>

#include "canvas/widgets/chrome_text.h"
#include "canvas/widgets/dock_layout.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/node_key.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::canvas {
namespace {

using ui::El;

constexpr uint32_t kAccent = 0xFFF2A93B;
constexpr uint32_t kDeepAccent = 0xFFB8741A;
constexpr uint32_t kInk = 0xFF21314B;
constexpr uint32_t kMuted = 0xFF6A7286;
constexpr uint32_t kGlass = 0xE6FFFFFF;
// Alpha is the top byte. This is the ink colour 21314B at 0x26, 38 of 255 or about 15 %, and
// kFaint is the same ink at about 6 %; a new ink colour has to be carried into both.
constexpr uint32_t kHairline = 0x2621314B;
constexpr uint32_t kFaint = 0x0F21314B;
constexpr uint32_t kActiveIcon = 0xFF3A2708;
constexpr uint32_t kTeal = 0xFF0E8C86;

El tappable(std::string role, std::string label, std::function<void()> onTap, El child,
            std::function<void()> onDoubleTap = {}, uint32_t states = 0) {
  // Wraps a child in a semantic box and a gesture area. The callbacks are attached only when they
  // are set, and the pointer cursor appears only when there is one to call, so a control without
  // callbacks keeps its role and label but does not look clickable.
  ui::GestureProps g;
  g.behavior = ui::HitBehavior::opaque;
  // The adapter drops the tap position, which the callers do not need. It captures a copy, because
  // the gesture outlives this call.
  if (onTap) g.onTap = [onTap](ui::Point) { onTap(); };
  if (onDoubleTap) g.onDoubleTap = [onDoubleTap](ui::Point) { onDoubleTap(); };
  ui::BoxProps b;
  b.semanticRole = std::move(role);
  b.semanticLabel = std::move(label);
  b.semanticStates = states;
  b.child = std::move(child);
  g.child = ui::box(std::move(b));
  El out = ui::gestures(std::move(g));
  if (onTap || onDoubleTap) out = ui::mouseRegion({.cursor = "pointer", .child = std::move(out)});
  return out;
}

// How a round button reads: a plain press, one of a choice (a tool), or an on/off toggle.
enum class Press { plain, choice, toggle };

// A 40 × 40 round button; without a tap it is disabled (muted at half opacity). `name` is what
// a reader hears when there is no tooltip (an icon alone).
El roundButton(ChromeIcon icon, bool active, std::string tip, std::function<void()> onTap,
               std::function<void()> onDoubleTap = {}, Press press = Press::plain, std::string name = {}) {
  // Being enabled is derived from the callbacks, so callers disable a button by passing nullptr,
  // as the undo button does when there is nothing to undo.
  bool enabled = onTap || onDoubleTap;
  ui::BoxProps b;
  b.width = b.height = 40;
  b.decoration.circle = true;
  b.decoration.color = active ? ui::Color(kAccent) : ui::Color(kFaint);
  b.decoration.borderColor = active ? ui::Color(kAccent) : ui::Color(kHairline);
  b.decoration.borderWidth = 1;
  // Active wins over disabled: a tool or toggle that is on keeps the dark icon even without a
  // callback.
  ui::Color color = active ? ui::Color(kActiveIcon) : enabled ? ui::Color(kInk) : ui::Color(kMuted).withOpacity(0.5);
  b.child = ui::center(chromeIcon(icon, 20, color));
  // The tooltip doubles as the spoken label. It is copied rather than moved because it is used
  // again for the tooltip itself.
  std::string label = tip.empty() ? std::move(name) : tip;
  // A plain button reports no state. A choice or toggle is always checkable and adds the selected
  // bit while active, so a reader can tell "off" from "not a switch".
  uint32_t states = press == Press::plain ? 0u : uint32_t(ui::kSemanticCheckable) | (active ? uint32_t(ui::kSemanticSelected) : 0u);
  El button = tappable(enabled ? "button" : "disabled button", std::move(label), std::move(onTap),
                       ui::box(std::move(b)), std::move(onDoubleTap), states);
  return tip.empty() ? button : ui::tooltip(std::move(tip), std::move(button));
}

El label(std::string s, double size, uint32_t color, int weight = 400) {
  return ui::text(std::move(s), {.family = "Inter, DejaVu Sans", .weight = weight, .size = size, .color = color});
}

El glassPane(El child, double radius) {
  ui::BoxProps b;
  b.decoration.color = kGlass;
  b.decoration.borderColor = kHairline;
  b.decoration.borderWidth = 1;
  b.decoration.radius = radius;
  b.decoration.shadow = ui::Shadow{0x22000000, {0, 4}, 12};
  b.padding = {8, 8, 8, 8};
  b.child = std::move(child);
  // The blur gets the same radius as the box; with different values blurred corners would show
  // outside the rounded border.
  return ui::backdropBlur({.sigma = 22, .radius = radius, .child = ui::box(std::move(b))});
}

}  // namespace

std::string swatchName(uint32_t color) {
  // Relies on kSwatchColors and kSwatchNames being in the same order. The whole value is compared,
  // alpha included, so a palette colour with another alpha counts as custom.
  for (size_t i = 0; i < std::size(kSwatchColors); ++i)
    if (kSwatchColors[i] == color) return kSwatchNames[i];
  return "Custom colour";
}

ChromeIcon iconForTool(app::BrushTool tool) {
  switch (tool) {
    case app::BrushTool::pencil: return ChromeIcon::pencil;
    case app::BrushTool::pen: return ChromeIcon::pen;
    case app::BrushTool::highlighter: return ChromeIcon::marker;
    case app::BrushTool::eraser: return ChromeIcon::eraser;
    case app::BrushTool::select: return ChromeIcon::lasso;
    case app::BrushTool::pan: return ChromeIcon::pan;
  }
  return ChromeIcon::pen;
}

// Draws an icon in a square of side w. The coordinates in the cases are fractions of w, with y
// pointing down, and the helpers only add to the current path; the single stroke at the end draws
// everything with one colour and width. A case that strokes or clears the path itself would change
// what that last stroke covers.
void paintChromeIcon(cairo_t* cr, ChromeIcon icon, double w, ui::Color color) {
  cairo_save(cr);
  color.apply(cr);
  // Width follows size down to a floor: 20 gives about 1.82, while 14 would give 1.27 and is
  // raised to 1.4. The floor takes over below 15.4.
  cairo_set_line_width(cr, std::max(1.4, w / 11));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  auto line = [&](double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0 * w, y0 * w);
    cairo_line_to(cr, x1 * w, y1 * w);
  };
  auto ring = [&](double cx, double cy, double r) {
    // Without a new sub-path cairo would join the previous point to the start of the circle with a
    // line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx * w, cy * w, r * w, 0, 2 * std::numbers::pi);
  };
  auto rect = [&](double x, double y, double rw, double rh) { ui::roundedRectPath(cr, {x * w, y * w, rw * w, rh * w}, 0.06 * w); };
  switch (icon) {
    case ChromeIcon::pencil:
    case ChromeIcon::pen:
      line(0.2, 0.8, 0.75, 0.25);
      line(0.2, 0.8, 0.3, 0.55);
      // The pen is the pencil with one more line at the tip.
      if (icon == ChromeIcon::pen) line(0.2, 0.8, 0.45, 0.7);
      break;
    case ChromeIcon::marker: rect(0.3, 0.2, 0.4, 0.45); line(0.2, 0.85, 0.8, 0.85); break;
    case ChromeIcon::eraser: rect(0.2, 0.35, 0.6, 0.35); line(0.45, 0.35, 0.45, 0.7); break;
    case ChromeIcon::lasso:
      // Cairo transforms points as they are added, so the circle becomes an ellipse 0.32 wide and
      // 0.192 high in radius, centred at y = 0.36. Restoring before the tail and the final stroke
      // keeps both from being squashed.
      cairo_save(cr);
      cairo_scale(cr, 1, 0.6);
      cairo_arc(cr, 0.5 * w, 0.6 * w, 0.32 * w, 0, 2 * std::numbers::pi);
      cairo_restore(cr);
      line(0.35, 0.6, 0.3, 0.85);
      break;
    case ChromeIcon::pan: line(0.5, 0.15, 0.5, 0.85); line(0.15, 0.5, 0.85, 0.5); break;
    case ChromeIcon::undo:
    case ChromeIcon::redo: {
      bool undo = icon == ChromeIcon::undo;
      // Mirrors the arrowhead: x becomes o + s × x, so the tip at 0.25 for undo lies at 1 - 0.25 =
      // 0.75 for redo.
      double s = undo ? 1 : -1, o = undo ? 0 : 1;
      cairo_arc(cr, 0.5 * w, 0.55 * w, 0.25 * w, std::numbers::pi, 2 * std::numbers::pi);
      // Drops the arc just added and draws the same upper half from right to left, so that redo
      // has its own path direction.
      if (!undo) cairo_new_path(cr), cairo_arc_negative(cr, 0.5 * w, 0.55 * w, 0.25 * w, 2 * std::numbers::pi, std::numbers::pi);
      line(o + s * 0.25, 0.55, o + s * 0.12, 0.42);
      line(o + s * 0.25, 0.55, o + s * 0.38, 0.42);
      break;
    }
    case ChromeIcon::chevronUp: line(0.25, 0.6, 0.5, 0.35); line(0.5, 0.35, 0.75, 0.6); break;
    case ChromeIcon::chevronDown:
    case ChromeIcon::expand: line(0.25, 0.4, 0.5, 0.65); line(0.5, 0.65, 0.75, 0.4); break;
    case ChromeIcon::spark:
      line(0.5, 0.15, 0.5, 0.85); line(0.15, 0.5, 0.85, 0.5); line(0.3, 0.3, 0.7, 0.7); line(0.7, 0.3, 0.3, 0.7);
      break;
    case ChromeIcon::page: rect(0.25, 0.15, 0.5, 0.7); line(0.35, 0.4, 0.65, 0.4); line(0.35, 0.55, 0.65, 0.55); break;
    case ChromeIcon::link: rect(0.12, 0.38, 0.4, 0.24); rect(0.48, 0.38, 0.4, 0.24); break;
    case ChromeIcon::plus: line(0.5, 0.2, 0.5, 0.8); line(0.2, 0.5, 0.8, 0.5); break;
    case ChromeIcon::duplicate:
    case ChromeIcon::copy: rect(0.3, 0.3, 0.5, 0.5); line(0.2, 0.65, 0.2, 0.2); line(0.2, 0.2, 0.65, 0.2); break;
    case ChromeIcon::scan: rect(0.2, 0.2, 0.6, 0.6); line(0.2, 0.5, 0.8, 0.5); break;
    case ChromeIcon::touch: ring(0.5, 0.35, 0.15); line(0.5, 0.5, 0.5, 0.85); break;
    case ChromeIcon::zoom: ring(0.42, 0.42, 0.24); line(0.6, 0.6, 0.85, 0.85); break;
    case ChromeIcon::desk: rect(0.15, 0.2, 0.3, 0.6); rect(0.55, 0.2, 0.3, 0.25); rect(0.55, 0.55, 0.3, 0.25); break;
    case ChromeIcon::settings: ring(0.5, 0.5, 0.15); ring(0.5, 0.5, 0.32); break;
    case ChromeIcon::book: rect(0.15, 0.2, 0.35, 0.6); rect(0.5, 0.2, 0.35, 0.6); break;
    case ChromeIcon::check: ring(0.5, 0.5, 0.35); line(0.33, 0.5, 0.45, 0.62); line(0.45, 0.62, 0.68, 0.38); break;
    case ChromeIcon::cloud: ring(0.38, 0.55, 0.18); ring(0.62, 0.5, 0.22); break;
    case ChromeIcon::warning: ring(0.5, 0.5, 0.35); line(0.5, 0.3, 0.5, 0.55); line(0.5, 0.68, 0.5, 0.7); break;
    case ChromeIcon::dragHandle:
      // Two short dashes at each of three heights, which makes a grip of six marks.
      for (double y : {0.3, 0.5, 0.7}) line(0.35, y, 0.4, y), line(0.6, y, 0.65, y);
      break;
    case ChromeIcon::remove:
      rect(0.28, 0.3, 0.44, 0.55); line(0.2, 0.3, 0.8, 0.3); line(0.4, 0.18, 0.6, 0.18);
      break;
    case ChromeIcon::close: line(0.28, 0.28, 0.72, 0.72); line(0.72, 0.28, 0.28, 0.72); break;
    case ChromeIcon::nextLine:
      line(0.78, 0.2, 0.78, 0.6); line(0.78, 0.6, 0.22, 0.6); line(0.22, 0.6, 0.38, 0.45); line(0.22, 0.6, 0.38, 0.75);
      break;
    case ChromeIcon::chat:
      rect(0.15, 0.2, 0.7, 0.45); line(0.3, 0.65, 0.25, 0.85); line(0.25, 0.85, 0.45, 0.65);
      break;
    case ChromeIcon::move:
      line(0.5, 0.12, 0.5, 0.88); line(0.12, 0.5, 0.88, 0.5);
      line(0.4, 0.22, 0.5, 0.12); line(0.6, 0.22, 0.5, 0.12); line(0.4, 0.78, 0.5, 0.88); line(0.6, 0.78, 0.5, 0.88);
      line(0.22, 0.4, 0.12, 0.5); line(0.22, 0.6, 0.12, 0.5); line(0.78, 0.4, 0.88, 0.5); line(0.78, 0.6, 0.88, 0.5);
      break;
    case ChromeIcon::replay:
      // Starts at the top, where the arrowhead sits at (0.5, 0.2), and sweeps 1.7π, about 306°,
      // leaving a gap on the upper left.
      cairo_arc(cr, 0.5 * w, 0.5 * w, 0.3 * w, -0.5 * std::numbers::pi, 1.2 * std::numbers::pi);
      line(0.5, 0.2, 0.62, 0.1); line(0.5, 0.2, 0.62, 0.3);
      break;
    case ChromeIcon::play: line(0.32, 0.2, 0.32, 0.8); line(0.32, 0.8, 0.8, 0.5); line(0.8, 0.5, 0.32, 0.2); break;
    case ChromeIcon::arrowDown: line(0.5, 0.2, 0.5, 0.8); line(0.28, 0.58, 0.5, 0.8); line(0.72, 0.58, 0.5, 0.8); break;
    case ChromeIcon::presenter: rect(0.15, 0.18, 0.7, 0.45); line(0.5, 0.63, 0.5, 0.85); line(0.32, 0.85, 0.68, 0.85); break;
    case ChromeIcon::exitFullScreen:
      line(0.4, 0.2, 0.4, 0.4); line(0.4, 0.4, 0.2, 0.4); line(0.6, 0.2, 0.6, 0.4); line(0.6, 0.4, 0.8, 0.4);
      line(0.4, 0.8, 0.4, 0.6); line(0.4, 0.6, 0.2, 0.6); line(0.6, 0.8, 0.6, 0.6); line(0.6, 0.6, 0.8, 0.6);
      break;
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

El chromeIcon(ChromeIcon icon, double size, ui::Color color) {
  ui::CustomPaintProps p;
  // Captures by value because painting happens after this call returns. The drawing uses the
  // requested size and not the one passed to the painter; the box around it has that same size.
  p.painter = [icon, size, color](cairo_t* cr, ui::Size) { paintChromeIcon(cr, icon, size, color); };
  return ui::sized(size, size, ui::customPaint(std::move(p)));
}

// ---- selection bar ----

El selectionBar(SelectionBarInputs in) {
  // Empty text means an icon alone: it is labelled "Clear" for readers and drawn in
  // half-transparent white, and the colour argument has no effect.
  auto button = [](ChromeIcon icon, std::string text, uint32_t color, std::function<void()> onTap) {
    El content = text.empty() ? chromeIcon(icon, 20, ui::Color(0xFFFFFFFF).withOpacity(0.54))
                              : ui::row({chromeIcon(icon, 18, color), label(text, 13, color)}, 4);
    return tappable("button", text.empty() ? "Clear" : text, std::move(onTap), std::move(content));
  };
  ui::BoxProps pill;
  pill.decoration.color = 0xF01A1A20;
  pill.decoration.radius = 24;
  pill.decoration.shadow = ui::Shadow{0x33000000, {0, 4}, 12};
  pill.padding = {16, 10, 12, 10};
  pill.semanticRole = "selection bar";
  pill.child = ui::row({label(selectedCountText(in.selectedCount), 13, ui::Color(0xFFFFFFFF).withOpacity(0.7).argb),
                        button(ChromeIcon::copy, "Copy", 0xFFFFFFFF, std::move(in.onCopy)),
                        button(ChromeIcon::remove, "Delete", 0xFFD91919, std::move(in.onDelete)),
                        button(ChromeIcon::close, "", 0xFFFFFFFF, std::move(in.onClear))},
                       14, ui::MainAlign::start, ui::CrossAlign::center);
  // Aligned to the top centre of whatever space the caller gives it.
  return ui::align(ui::Alignment::topCenter(), ui::box(std::move(pill)));
}

// ---- title strip ----

El canvasTitleStrip(TitleStripInputs in) {
  // Without a notebook the strip takes no space, and the name can be dereferenced from here on.
  if (!in.notebookName) return ui::sized(0, 0);
  SaveChip chip = saveIndicator(in.status, in.saving, in.unsavedStrokes);
  // Maps the save state to an icon. Both cloud states share one picture, and anything else becomes
  // a warning; the spinner would land there too, but `mark` below draws it separately.
  ChromeIcon icon = chip.icon == SaveIcon::checkCircle ? ChromeIcon::check
                    : chip.icon == SaveIcon::cloudDone || chip.icon == SaveIcon::cloudUpload ? ChromeIcon::cloud
                                                                                                 : ChromeIcon::warning;
  // A still three-quarter ring. Radius 5.5 plus half the line width of 2 reaches 6.5, which
  // exactly fills the 13 × 13 box.
  El mark = chip.icon == SaveIcon::spinner ? El(ui::sized(13, 13, ui::customPaint({.painter = [c = chip.color](cairo_t* cr, ui::Size) {
                                               ui::Color(c).apply(cr);
                                               cairo_set_line_width(cr, 2);
                                               cairo_arc(cr, 6.5, 6.5, 5.5, 0, 1.5 * std::numbers::pi);
                                               cairo_stroke(cr);
                                             }})))
                                           : chromeIcon(icon, 14, chip.color);
  ui::BoxProps chipBox;
  chipBox.semanticRole = "save indicator";
  chipBox.semanticLabel = chip.label;
  chipBox.child = ui::row({mark, label(chip.label, 12, chip.color, 600)}, 5, ui::MainAlign::start, ui::CrossAlign::center);
  El indicator = ui::tooltip(chip.label, ui::box(std::move(chipBox)));

  ui::TextProps name;
  name.text = *in.notebookName;
  name.style = {.family = "Inter, DejaVu Sans", .weight = 600, .size = 15, .color = kInk};
  name.maxLines = 1;
  El title = ui::row({chromeIcon(ChromeIcon::book, 18, kInk), ui::flexible(1, ui::richText(std::move(name)), false),
                      chromeIcon(ChromeIcon::expand, 16, kMuted)},
                     6, ui::MainAlign::start, ui::CrossAlign::center);
  // The menu hangs under the button's own rectangle, read when it is tapped.
  std::function<void()> openMenu;
  // The callback holds a copy of this key and withNodeKey attaches it to the button below. When
  // the key has no rectangle at the time of the tap, the menu does not open.
  ui::NodeKey at;
  if (in.onOpenMenu)
    openMenu = [at, open = std::move(in.onOpenMenu)] {
      if (auto r = at.rectInRoot()) open(*r);
    };
  // Decided before openMenu is moved into the button on the next line; a strip without a menu is
  // announced as a plain title.
  std::string role = openMenu ? "button" : "title";
  El titleButton = ui::withNodeKey(at, tappable(std::move(role), *in.notebookName, std::move(openMenu), std::move(title)));
  // The title button takes the width that is left, so a long name gives way to the save indicator
  // and the trailing element.
  std::vector<El> parts{ui::expanded(std::move(titleButton)), indicator};
  if (in.trailing) parts.push_back(std::move(in.trailing));
  return ui::padding({64, 14, 16, 0}, ui::row(std::move(parts), 12, ui::MainAlign::start, ui::CrossAlign::center));
}

// ---- side rails ----

std::string experimentTitle(const std::string& title) {
  // The unsigned char parameter matters: isspace is undefined for negative values, which the bytes
  // of UTF-8 letters can be in a signed char. An empty title counts as blank as well, since all_of
  // is true for no elements.
  bool blank = std::all_of(title.begin(), title.end(), [](unsigned char c) { return std::isspace(c); });
  return blank ? "Experiment" : title;
}

namespace {

// At most one panel is open at a time; `none` means only the tabs show.
enum class Rail { none, pages, links, sessions, experiments };

class SideRailsState;
class SideRailsElement : public ui::StatefulOf<SideRailsState> {
 public:
  explicit SideRailsElement(SideRailInputs in) : inputs(std::move(in)) {}
  SideRailInputs inputs;
};

// Holds which panel is open and the scroll position of the page list, so both outlast new inputs
// from the caller. Data such as pages, links and sessions is read from the element at each build.
class SideRailsState : public ui::State {
 public:
  // Created here because the controller needs the root's scheduler.
  void initState() override { pagesScroll_ = std::make_shared<ui::ScrollController>(root().scheduler()); }

  El build(ui::BuildContext&) override {
    const SideRailInputs& in = element<SideRailsElement>().inputs;
    // A panel whose list empties stays open, empty, until the student closes it.
    std::vector<El> tabs{tab(Rail::pages, ChromeIcon::page, "Pages"), tab(Rail::links, ChromeIcon::link, "Links")};
    // The last two tabs appear only while they have entries, unlike pages and links, whose panels
    // also offer a way to add one.
    if (!in.sessions.empty()) tabs.push_back(tab(Rail::sessions, ChromeIcon::spark, "Taught"));
    if (!in.scriptTitles.empty()) tabs.push_back(tab(Rail::experiments, ChromeIcon::scan, "Try"));
    std::vector<El> parts{ui::column(std::move(tabs), 10)};
    // Limits the panel's height to 380; longer content scrolls inside panelFrame.
    if (rail_ != Rail::none) parts.push_back(ui::box({.maxHeight = 380, .child = panel(in)}));
    return ui::row(std::move(parts), 8, ui::MainAlign::start, ui::CrossAlign::start);
  }

 private:
  void toggle(Rail r) {
    // Tapping the open tab closes it, and tapping another switches straight over. The next line
    // reads rail_ after the change, so the scroll is requested on opening and not on closing.
    setState([this, r] { rail_ = rail_ == r ? Rail::none : r; });
    if (rail_ == Rail::pages) revealCurrentPage();
  }

  void didUpdate(const ui::Element& old) override {
    int before = static_cast<const SideRailsElement&>(old).inputs.currentPage;
    // Scrolls only when the current page really changed. Rebuilds for other reasons would
    // otherwise pull the list back while the user scrolls it.
    if (rail_ == Rail::pages && before != element<SideRailsElement>().inputs.currentPage) revealCurrentPage();
  }

  // Centres the current page's row once the panel is laid out. Every row is built, so its
  // place is known and no estimate is needed.
  void revealCurrentPage() {
    const SideRailInputs& in = element<SideRailsElement>().inputs;
    // Nothing to reveal when the index is outside the list or there is a single page.
    if (in.currentPage < 0 || in.currentPage >= in.pageCount || in.pageCount <= 1) return;
    // The posted task may run after this state is gone, so it must test this token before it
    // touches a member.
    std::weak_ptr<void> alive = liveness();
    root().scheduler().post([this, alive] {
      if (alive.expired() || rail_ != Rail::pages) return;
      // Read again, because the inputs may have been replaced between the post and this moment.
      const SideRailInputs& now = element<SideRailsElement>().inputs;
      // For page index 10: 27 + 400 + 20 = 447. A viewport of 300 then gives a target of 297,
      // which the clamp keeps between the top and the largest offset.
      double rowCentre = kListTop + now.currentPage * kRowExtent + kRowExtent / 2;
      double target = std::clamp(rowCentre - pagesScroll_->viewport() / 2, 0.0, pagesScroll_->maxOffset());
      if (pagesScroll_->maxOffset() > 0) pagesScroll_->animateTo(target, async::Millis(180), ui::curves::easeOut);
    });
  }

  // Shared by the reorderable list, the height of its box and the scroll arithmetic, which agree
  // only while they use the same value. The row's own box is 36 high.
  static constexpr double kRowExtent = 40;
  static constexpr double kHandleExtent = 6 + 16 + 3;  // the row's padding, the handle and a little beyond
  static constexpr double kListTop = 27;  // the heading row and the gap below it

  // Draws one vertical tab with an icon above turned text. The active tab is filled with the
  // accent colour, and tapping goes through toggle.
  El tab(Rail r, ChromeIcon icon, std::string text) {
    bool active = rail_ == r;
    ui::BoxProps b;
    b.width = 32;
    b.padding = {0, 8, 0, 8};
    b.decoration.color = active ? ui::Color(kAccent).withOpacity(0.9) : ui::Color(kGlass);
    b.decoration.borderColor = active ? ui::Color(kAccent) : ui::Color(kHairline);
    b.decoration.borderWidth = 1;
    b.decoration.radius = 10;
    uint32_t ink = active ? kActiveIcon : kInk;
    // The label turned a quarter counter-clockwise reads bottom to top.
    double len = 9.0 * text.size() + 6;
    // Moves the origin to the bottom and turns by -90°, so text runs upwards and its baseline lies
    // at x = 2 + 11 = 13 of 16. The length allows 9 units per character plus 6: "Pages" gets 51.
    El turned = ui::sized(16, len, ui::customPaint({.painter = [text, ink, len](cairo_t* cr, ui::Size) {
      cairo_save(cr);
      cairo_translate(cr, 2, len);
      cairo_rotate(cr, -std::numbers::pi / 2);
      ui::Color(ink).apply(cr);
      cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
      cairo_set_font_size(cr, 11);
      cairo_move_to(cr, 0, 11);
      cairo_show_text(cr, text.c_str());
      cairo_restore(cr);
    }}));
    b.child = ui::column({chromeIcon(icon, 16, active ? ui::Color(kActiveIcon) : ui::Color(kMuted)), turned}, 6,
                         ui::MainAlign::start, ui::CrossAlign::center);
    return tappable("tab", text, [this, r] { toggle(r); }, ui::box(std::move(b)));
  }

  El panelFrame(std::string title, size_t count, std::vector<El> body, std::optional<std::pair<std::string, std::function<void()>>> add) {
    // The height of this heading and the gap of 8 after it are what kListTop stands for; a change
    // to either moves the rows and needs a matching change there.
    std::vector<El> rows{ui::row({label(title, 11, kMuted, 700), label(std::to_string(count), 11, kMuted)}, 8)};
    rows.push_back(ui::column(std::move(body), 4, ui::MainAlign::start, ui::CrossAlign::stretch));
    // Panels that pass no `add` end after their body, without the divider and the button.
    if (add) {
      rows.push_back(ui::box({.height = 1, .decoration = {.color = kHairline}}));
      rows.push_back(tappable("button", add->first, add->second,
                              ui::row({chromeIcon(ChromeIcon::plus, 16, kDeepAccent), label(add->first, 13, kDeepAccent, 600)}, 6)));
    }
    return ui::box({.width = 224,
                    .child = glassPane(ui::scrollView({.controller = rail_ == Rail::pages ? pagesScroll_ : nullptr,
                                                       .child = ui::column(std::move(rows), 8, ui::MainAlign::start,
                                                                           ui::CrossAlign::stretch)}),
                                       16)});
  }

  El panel(const SideRailInputs& in) {
    switch (rail_) {
      case Rail::pages: {
        std::vector<El> rows;
        for (int i = 0; i < in.pageCount; ++i) rows.push_back(ui::keyed(std::to_string(i), pageRow(in, i)));
        // The callback is copied out of the inputs and tested when called, so a caller that leaves
        // it unset gets a list whose drops change nothing.
        El list = ui::reorderableList({.children = std::move(rows), .itemExtent = kRowExtent,
                                       .onReorder = [f = in.onReorderPage](int from, int to) {
                                         if (f) f(from, to);
                                       },
                                       .handleExtent = kHandleExtent});
        // The list gets its full height, 480 for 12 pages, so the scrolling is done by the frame
        // around it. That is also why revealCurrentPage can compute a row's place from its index.
        return panelFrame("PAGES", static_cast<size_t>(in.pageCount), {ui::box({.height = kRowExtent * in.pageCount, .child = list})},
                          std::pair<std::string, std::function<void()>>{"Add page", in.onAddPage});
      }
      case Rail::links: {
        std::vector<El> rows;
        if (in.flags.empty()) rows.push_back(label("No links on this page yet.", 13, kMuted));
        for (size_t i = 0; i < in.flags.size(); ++i) {
          // The callbacks capture the index by value, because the loop variable and the reference
          // to the inputs do not live as long as the row.
          int index = static_cast<int>(i);
          ui::TextProps t;
          t.text = in.flags[i].label;
          t.style = {.family = "Inter, DejaVu Sans", .size = 13, .color = kInk};
          t.maxLines = 1;
          // The remove button sits inside the row, which has its own tap for opening the link;
          // both pass the same index.
          El remove = tappable("button", "Remove link", [f = in.onRemoveFlag, index] { if (f) f(index); },
                               chromeIcon(ChromeIcon::close, 16, kMuted));
          rows.push_back(tappable("link", in.flags[i].label, [f = in.onOpenFlag, index] { if (f) f(index); },
                                  ui::row({chromeIcon(ChromeIcon::link, 16, kDeepAccent), ui::expanded(ui::richText(std::move(t))), remove}, 6,
                                          ui::MainAlign::start, ui::CrossAlign::center)));
        }
        return panelFrame("LINKS", in.flags.size(), std::move(rows),
                          std::pair<std::string, std::function<void()>>{"Link", in.onAddFlag});
      }
      case Rail::sessions: {
        std::vector<El> rows;
        const int n = static_cast<int>(in.sessions.size());
        // Only the display order is turned around: three sessions are shown as 2, 1, 0, and the
        // callbacks still receive the stored index.
        for (int k = 0; k < n; ++k) rows.push_back(sessionRow(in, n - 1 - k));  // the latest recorded first
        return panelFrame("TAUGHT HERE", in.sessions.size(), std::move(rows), std::nullopt);
      }
      case Rail::experiments: {
        std::vector<El> rows;
        for (size_t i = 0; i < in.scriptTitles.size(); ++i) {
          int index = static_cast<int>(i);
          // The blank title fallback is used for both the text and the spoken label.
          std::string t = experimentTitle(in.scriptTitles[i]);
          rows.push_back(tappable("experiment", t, [f = in.onOpenScript, index] { if (f) f(index); },
                                  ui::row({chromeIcon(ChromeIcon::play, 16, kMuted), label(t, 13, kInk)}, 6)));
        }
        return panelFrame("TRY IT", in.scriptTitles.size(), std::move(rows), std::nullopt);
      }
      case Rail::none: break;
    }
    return ui::sized(0, 0);
  }

  El sessionRow(const SideRailInputs& in, int index) {
    const TaughtSession& s = in.sessions[static_cast<size_t>(index)];
    // Computed once for the visible title and the row's semantic label, so the two cannot differ.
    const std::string titleLine = sessionTitleLine(s.title, s.hour, s.minute);
    ui::TextProps title;
    title.text = titleLine;
    title.style = {.family = "Inter, DejaVu Sans", .weight = 600, .size = 13, .color = kInk};
    title.maxLines = 1;
    std::vector<El> parts{chromeIcon(ChromeIcon::spark, 16, kAccent),
                          ui::expanded(ui::column({ui::richText(std::move(title)),
                                                   label(sessionDetailLine(s.hour, s.minute, s.lengthSeconds, s.lecture), 11, kMuted)},
                                                  2, ui::MainAlign::start, ui::CrossAlign::stretch))};
    // The continue button appears only for sessions that allow it; deleting is offered for each
    // one.
    if (s.canContinue)
      parts.push_back(tappable("button", "Continue session", [f = in.onContinueSession, index] { if (f) f(index); },
                               chromeIcon(ChromeIcon::play, 16, kDeepAccent)));
    parts.push_back(tappable("button", "Delete session", [f = in.onDeleteSession, index] { if (f) f(index); },
                             chromeIcon(ChromeIcon::close, 16, kMuted)));
    return tappable("session", titleLine, [f = in.onOpenSession, index] { if (f) f(index); },
                    ui::row(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::center));
  }

  El pageRow(const SideRailInputs& in, int i) {
    // The current page is marked in the icon's colour, the text weight, the background, the role
    // and the selected state, all from this one flag.
    bool current = i == in.currentPage;
    // Only the handle starts moving the row (the list's handle extent covers it).
    std::vector<El> parts{ui::mouseRegion({.cursor = "grab", .child = chromeIcon(ChromeIcon::dragHandle, 16, kMuted)}),
                          chromeIcon(ChromeIcon::page, 16, current ? kDeepAccent : kMuted),
                          ui::expanded(label("Page " + std::to_string(i + 1), 13, kInk, current ? 600 : 400)),
                          tappable("button", "Duplicate page", [f = in.onDuplicatePage, i] { if (f) f(i); },
                                   chromeIcon(ChromeIcon::duplicate, 16, kMuted))};
    // A single page has no delete button, so the last page cannot be removed from this panel.
    if (in.pageCount >= 2)
      parts.push_back(tappable("button", "Delete page", [f = in.onDeletePage, i] { if (f) f(i); },
                               chromeIcon(ChromeIcon::remove, 16, 0xFFC2543B)));
    ui::BoxProps b;
    b.height = 36;
    // The left padding puts the handle at 6 to 22 and the page icon at 28, so the drag area of 25
    // ends in the gap between them. Changing this padding or the row's gap affects kHandleExtent.
    b.padding = {6, 0, 6, 0};
    b.decoration.radius = 8;
    if (current) {
      b.decoration.color = ui::Color(kAccent).withOpacity(0.14);
      b.decoration.borderColor = ui::Color(kAccent).withOpacity(0.5);
      b.decoration.borderWidth = 1;
    }
    b.child = ui::row(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::center);
    // A screen reader hears which row is the page on the canvas.
    return tappable(current ? "current page" : "page", "Page " + std::to_string(i + 1),
                    [f = in.onScrollToPage, i] { if (f) f(i); }, ui::box(std::move(b)), {},
                    current ? uint32_t(ui::kSemanticSelected) : 0u);
  }

  Rail rail_ = Rail::none;
  std::shared_ptr<ui::ScrollController> pagesScroll_;
};

// ---- toolkit ----

struct ToolRow {
  app::BrushTool tool;
  const char* label;
};
// The order here is the order of the buttons in the ribbon.
constexpr ToolRow kTools[] = {{app::BrushTool::pencil, "Pencil"}, {app::BrushTool::pen, "Pen"},
                              {app::BrushTool::highlighter, "Marker"}, {app::BrushTool::eraser, "Eraser"},
                              {app::BrushTool::select, "Lasso"}, {app::BrushTool::pan, "Pan"}};

class ToolkitState;
class ToolkitElement : public ui::StatefulOf<ToolkitState> {
 public:
  explicit ToolkitElement(ToolkitInputs in) : inputs(std::move(in)) {}
  ToolkitInputs inputs;
};

// `choice`: one of the ribbon's eight (the pill's swatch only opens the ribbon).
El swatch(uint32_t color, bool selected, std::function<void()> onTap, bool choice) {
  ui::BoxProps b;
  b.width = b.height = 28;
  b.decoration.circle = true;
  b.decoration.color = color;
  b.decoration.borderColor = selected ? ui::Color(kInk) : ui::Color(kHairline);
  b.decoration.borderWidth = selected ? 2.5 : 1;
  // Selection is told through the role text and the thicker border. The checkable state is added
  // only for ribbon swatches, since the one in the pill is a button that opens the ribbon.
  return tappable(selected ? "selected swatch" : "swatch", swatchName(color), std::move(onTap), ui::box(std::move(b)), {},
                  choice ? uint32_t(ui::kSemanticCheckable) : 0u);
}

// Switches between a compact pill and the full ribbon. Only the expanded flag is kept here; the
// brush comes in with the inputs, and a change goes out through onBrushChanged and shows once new
// inputs arrive.
class ToolkitState : public ui::State {
 public:
  El build(ui::BuildContext&) override {
    const ToolkitInputs& in = element<ToolkitElement>().inputs;
    return expanded_ ? ribbon(in) : pill(in);
  }

 private:
  void setExpanded(bool on) { setState([this, on] { expanded_ = on; }); }

  // The round tutor button, used by both forms. The teal dot is stacked in the corner while
  // connected, and an empty tip leaves the tooltip out, as in the pill.
  El spark(const ToolkitInputs& in, std::string tip) {
    ui::BoxProps b;
    b.width = b.height = 40;
    b.decoration.circle = true;
    b.decoration.gradient = ui::linearGradient({0, 0}, {1, 1}, {{0, kAccent}, {1, kDeepAccent}});
    std::vector<El> layers{ui::fill(ui::center(chromeIcon(ChromeIcon::spark, 20, kActiveIcon)))};
    if (in.ruvoConnected)
      layers.push_back(ui::positioned({.top = 0, .right = 0, .child = ui::box({.width = 11, .height = 11,
                                                         .decoration = {.color = kTeal, .borderColor = 0xFFFFFFFF,
                                                                        .borderWidth = 1.5, .circle = true}})}));
    b.child = ui::stack(std::move(layers));
    El button = tappable("button", "Ruvo", in.onTutor, ui::box(std::move(b)));
    return tip.empty() ? button : ui::tooltip(std::move(tip), std::move(button));
  }

  El pill(const ToolkitInputs& in) {
    El divider = ui::box({.width = 1, .height = 24, .decoration = {.color = kHairline}});
    // Shows the current tool but is never drawn as active, since a tap opens the ribbon and a
    // double tap cycles the tool.
    El tools = roundButton(iconForTool(in.brush.tool), false, "Tools · double tap to cycle", [this] { setExpanded(true); },
                           in.onCycleTool);
    El content = ui::row({tools, swatch(in.brush.color, false, [this] { setExpanded(true); }, false),
                          roundButton(ChromeIcon::undo, false, "Undo", in.canUndo ? in.onUndo : nullptr), divider,
                          spark(in, ""),
                          roundButton(ChromeIcon::chevronUp, false, "", [this] { setExpanded(true); }, {}, Press::plain,
                                      "Expand the toolkit")},
                         8, ui::MainAlign::start, ui::CrossAlign::center);
    return ui::box({.semanticRole = "toolkit", .semanticLabel = "pill", .child = glassPane(std::move(content), 26)});
  }

  El ribbon(const ToolkitInputs& in) {
    const app::BrushConfig& brush = in.brush;
    // Copied so that the lambdas below own the callback and do not refer to the inputs, which a
    // later update replaces.
    auto changed = in.onBrushChanged;
    std::vector<El> rows;
    rows.push_back(ui::row({label("TOOLKIT", 11, kMuted, 700), ui::spacer(),
                            roundButton(ChromeIcon::undo, false, "Undo  (two fingers, or Ctrl+Z)", in.canUndo ? in.onUndo : nullptr),
                            roundButton(ChromeIcon::redo, false, "Redo  (three fingers, or Ctrl+Shift+Z)",
                                        in.canRedo ? in.onRedo : nullptr),
                            roundButton(ChromeIcon::chevronDown, false, "", [this] { setExpanded(false); }, {},
                                        Press::plain, "Collapse the toolkit")},
                           6, ui::MainAlign::start, ui::CrossAlign::center));
    std::vector<El> tools;
    for (const ToolRow& t : kTools) {
      // Each button carries a complete brush prepared in advance with one field replaced, so
      // switching from pen to marker keeps colour and size. Sizes and swatches below work in the
      // same way.
      app::BrushConfig next = brush;
      next.tool = t.tool;
      tools.push_back(roundButton(
          iconForTool(t.tool), brush.tool == t.tool, t.label, [changed, next] {
            if (changed) changed(next);
          },
          {}, Press::choice));
    }
    rows.push_back(ui::wrap({.spacing = 6, .runSpacing = 6, .children = std::move(tools)}));
    // The size row is left out for the lasso and the pan tool.
    if (brush.tool != app::BrushTool::select && brush.tool != app::BrushTool::pan) {
      std::vector<El> sizes;
      for (app::BrushSize size : {app::BrushSize::small, app::BrushSize::medium, app::BrushSize::large}) {
        app::BrushConfig next = brush;
        next.size = size;
        // Taken from the changed brush, so the label and the radius belong to the current tool at
        // that size.
        app::BrushPreset preset = next.preset();
        bool selected = size == brush.size;
        // A hint of the size and not its true scale: radius 3 gives a dot of 7.1, and radius 20
        // would give 19 and is cut to 16.
        double dot = std::clamp(preset.radius * 0.7 + 5, 5.0, 16.0);
        ui::BoxProps b;
        b.padding = {10, 6, 12, 6};
        b.decoration.radius = 16;
        b.decoration.color = selected ? ui::Color(kAccent).withOpacity(0.16) : ui::Color(kFaint);
        b.decoration.borderColor = selected ? ui::Color(kAccent) : ui::Color(kHairline);
        b.decoration.borderWidth = selected ? 1.5 : 1;
        b.child = ui::row({ui::box({.width = dot, .height = dot,
                                    .decoration = {.color = selected ? kDeepAccent : kMuted, .circle = true}}),
                           label(preset.label, 12, selected ? kInk : kMuted, 600)},
                          6, ui::MainAlign::start, ui::CrossAlign::center);
        sizes.push_back(tappable(selected ? "selected size" : "size", preset.label, [changed, next] {
          if (changed) changed(next);
        }, ui::box(std::move(b)), {}, ui::kSemanticCheckable));
      }
      rows.push_back(ui::row(std::move(sizes), 6));
    }
    std::vector<El> swatches;
    for (uint32_t c : kSwatchColors) {
      app::BrushConfig next = brush;
      next.color = c;
      swatches.push_back(swatch(c, brush.color == c, [changed, next] {
        if (changed) changed(next);
      }, true));
    }
    rows.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(swatches)}));
    rows.push_back(ui::box({.height = 1, .decoration = {.color = kHairline}}));
    // The scan button gets an empty function when no callback is set, so it is drawn as enabled.
    // The other buttons in this row pass theirs through and read as disabled when it is missing.
    rows.push_back(ui::row({roundButton(ChromeIcon::scan, false, "Scan a page", in.onScan ? in.onScan : [] {}),
                            roundButton(ChromeIcon::touch, in.touchDrawing, "Draw with touch", in.onToggleTouch, {},
                                        Press::toggle),
                            roundButton(ChromeIcon::zoom, in.zoomOpen, "Zoom window — write large", in.onToggleZoom, {},
                                        Press::toggle),
                            roundButton(ChromeIcon::desk, false, "Desk", in.onDesk),
                            roundButton(ChromeIcon::settings, false, "Preferences", in.onPreferences), ui::spacer(),
                            spark(in, "Ruvo — your tutor")},
                           6, ui::MainAlign::start, ui::CrossAlign::center));
    // The width depends on the screen, and the wraps above break their buttons and swatches into
    // lines to fit it.
    El content = ui::box({.width = toolkitRibbonWidth(in.screenWidth),
                          .child = ui::column(std::move(rows), 10, ui::MainAlign::start, ui::CrossAlign::stretch)});
    return ui::box({.semanticRole = "toolkit", .semanticLabel = "ribbon", .child = glassPane(std::move(content), 22)});
  }

  bool expanded_ = false;
};

// ---- slide-away dock ----

// Shows the top `fraction` of its child's height; reports the child's full height, which is
// how far a full slide travels.
struct RevealCutProps {
  // 1 shows the whole child and 0 nothing; layout clamps values outside that range.
  double fraction = 1;
  std::function<void(double)> onChildHeight;
  El child;
};
// Reports a reduced height to its parent while the child keeps its full size. It does no clipping
// itself: the dock wraps it in a clipping layer, without which the hidden part would still be
// painted.
class RevealCutNode final : public ui::Node {
 public:
  ui::Bounds measurePaintExtent() const override { return childrenExtent(); }
  ui::Size layout(const ui::Constraints& c) override {
    const auto& p = ui::propsOf<RevealCutProps>(*this);
    if (children.empty()) return c.constrain({0, 0});
    // Laid out with loosened constraints and at full height, so the child does not reflow while it
    // slides.
    ui::Size full = layoutChild(*children[0], c.loosened());
    children[0]->offset = {};
    // Sent on each layout, so the travel follows when the child changes height, for example from
    // pill to ribbon.
    if (p.onChildHeight) p.onChildHeight(full.height);
    // A child 200 high at fraction 0.25 takes up 50. The width does not change during a slide.
    return c.constrain({full.width, full.height * std::clamp(p.fraction, 0.0, 1.0)});
  }
};
El revealCut(RevealCutProps p) { return ui::makeElement<RevealCutProps, RevealCutNode>(std::move(p)); }

class DockState;
class DockElement : public ui::StatefulOf<DockState> {
 public:
  explicit DockElement(SlideAwayDockInputs in) : inputs(std::move(in)) {}
  SlideAwayDockInputs inputs;
};

// Slides the toolkit in and out on small screens. The animation controller holds the true
// position; reveal_ holds the travel and the rules for dragging and settling, and synced copies
// the position into it before those rules are used.
class DockState : public ui::State {
 public:
  void initState() override {
    ctrl_ = std::make_unique<ui::AnimationController>(async::Millis(static_cast<int>(SlideAwayReveal::kFullSlideMs)),
                                                      root().scheduler());
    // Starts fully shown. The value is set before the listener is added, so this first change does
    // not ask for a rebuild during initState.
    ctrl_->setValue(1);
    ctrl_->addListener([this] { setState(); });
  }
  void dispose() override {
    // Stopped before it is destroyed, because its listener calls into this state.
    if (ctrl_) ctrl_->stop();
    ctrl_.reset();
  }

  El build(ui::BuildContext&) override {
    const SlideAwayDockInputs& in = element<DockElement>().inputs;
    // On other screens the child is returned as it is, with no handle, no cut and no clipping
    // layer.
    if (!in.small) return in.child;
    // Small touch screens only: a handle above the toolkit slides it away and back.
    const double value = ctrl_->value();
    ui::GestureProps g;
    g.behavior = ui::HitBehavior::opaque;
    // The target is chosen at the moment of the tap from the present position, so a tap during a
    // slide works too.
    g.onTap = [this](ui::Point) { slideTo(synced().toggleTarget()); };
    g.onPanUpdate = [this](const ui::PanUpdate& u) {
      SlideAwayReveal& r = synced();
      r.drag(u.delta.y);
      // Writing the result back to the controller triggers the rebuild through its listener and
      // keeps the next synced call from undoing the drag.
      ctrl_->setValue(r.value());  // a drag follows the finger, no animation
    };
    // Passes the vertical part of the end value to settleTarget, which picks where the dock comes
    // to rest; slideTo then covers the remaining distance.
    g.onPanEnd = [this](ui::Point v) { slideTo(synced().settleTarget(v.y)); };
    g.child = ui::mouseRegion({.cursor = "pointer",
                               .child = ui::box({.width = 64, .height = 22,
                                                 .semanticRole = "button",
                                                 .semanticLabel = value >= 0.5 ? "Hide the tools" : "Show the tools",
                                                 .child = ui::center(ui::box(
                                                     {.width = 34, .height = 5,
                                                      .decoration = {.color = ui::Color(kMuted).withOpacity(0.55),
                                                                     .radius = 2.5}}))})});
    El cut = revealCut({.fraction = value,
                        .onChildHeight = [this](double h) { reveal_.setTravel(h); },
                        .child = in.child});
    // The handle stays outside the clipping layer, so it remains reachable when the toolkit is
    // fully hidden.
    return ui::column({ui::gestures(std::move(g)), ui::layer({.clip = ui::Clip::rect, .child = std::move(cut)})}, 0,
                      ui::MainAlign::start, ui::CrossAlign::end);
  }

 private:
  // The reveal's rules read the animation's present value.
  SlideAwayReveal& synced() {
    // Needed because an animation moves the controller without telling reveal_, whose own value
    // would be out of date.
    reveal_.set(ctrl_->value());
    return reveal_;
  }
  // Linear, 220 ms for a full slide, less for what is left to go.
  void slideTo(double target) {
    // The duration depends on the distance left, so the present value has to be copied in before
    // slideMs is asked.
    synced();
    ctrl_->animateTo(target, async::Millis(static_cast<int>(std::lround(reveal_.slideMs(target)))));
  }

  SlideAwayReveal reveal_;
  std::unique_ptr<ui::AnimationController> ctrl_;
};

}  // namespace

// The element classes live in an unnamed namespace, so these three functions are how other code
// creates them.
El canvasSideRails(SideRailInputs in) { return std::make_shared<SideRailsElement>(std::move(in)); }
El canvasToolkit(ToolkitInputs in) { return std::make_shared<ToolkitElement>(std::move(in)); }
El slideAwayDock(SlideAwayDockInputs in) { return std::make_shared<DockElement>(std::move(in)); }

}  // namespace plumo::canvas
