// What the canvas chrome's widgets share: their colours, the tappable wrapper, the round button,
// labels and the glass pane. Only for canvas/widgets' chrome files.
#pragma once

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

#include "canvas/widgets/canvas_chrome.h"

namespace plumo::canvas::chrome_parts {

using ui::El;

constexpr uint32_t kAccent = 0xFFF2A93B;
constexpr uint32_t kDeepAccent = 0xFFB8741A;
constexpr uint32_t kInk = 0xFF21314B;
constexpr uint32_t kMuted = 0xFF6A7286;
constexpr uint32_t kGlass = 0xE6FFFFFF;
constexpr uint32_t kHairline = 0x2621314B;
constexpr uint32_t kFaint = 0x0F21314B;
constexpr uint32_t kActiveIcon = 0xFF3A2708;
constexpr uint32_t kTeal = 0xFF0E8C86;

inline El tappable(std::string role, std::string label, std::function<void()> onTap, El child,
            std::function<void()> onDoubleTap = {}, uint32_t states = 0) {
  ui::GestureProps g;
  g.behavior = ui::HitBehavior::opaque;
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
inline El roundButton(ChromeIcon icon, bool active, std::string tip, std::function<void()> onTap,
               std::function<void()> onDoubleTap = {}, Press press = Press::plain, std::string name = {}) {
  bool enabled = onTap || onDoubleTap;
  ui::BoxProps b;
  b.width = b.height = 40;
  b.decoration.circle = true;
  b.decoration.color = active ? ui::Color(kAccent) : ui::Color(kFaint);
  b.decoration.borderColor = active ? ui::Color(kAccent) : ui::Color(kHairline);
  b.decoration.borderWidth = 1;
  ui::Color color = active ? ui::Color(kActiveIcon) : enabled ? ui::Color(kInk) : ui::Color(kMuted).withOpacity(0.5);
  b.child = ui::center(chromeIcon(icon, 20, color));
  std::string label = tip.empty() ? std::move(name) : tip;
  uint32_t states = press == Press::plain ? 0u : uint32_t(ui::kSemanticCheckable) | (active ? uint32_t(ui::kSemanticSelected) : 0u);
  El button = tappable(enabled ? "button" : "disabled button", std::move(label), std::move(onTap),
                       ui::box(std::move(b)), std::move(onDoubleTap), states);
  return tip.empty() ? button : ui::tooltip(std::move(tip), std::move(button));
}

inline El label(std::string s, double size, uint32_t color, int weight = 400) {
  return ui::text(std::move(s), {.family = "Inter, DejaVu Sans", .weight = weight, .size = size, .color = color});
}

inline El glassPane(El child, double radius) {
  ui::BoxProps b;
  b.decoration.color = kGlass;
  b.decoration.borderColor = kHairline;
  b.decoration.borderWidth = 1;
  b.decoration.radius = radius;
  b.decoration.shadow = ui::Shadow{0x22000000, {0, 4}, 12};
  b.padding = {8, 8, 8, 8};
  b.child = std::move(child);
  return ui::backdropBlur({.sigma = 22, .radius = radius, .child = ui::box(std::move(b))});
}

}  // namespace plumo::canvas::chrome_parts
