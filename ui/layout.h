// Layout elements: box, padding, alignment, max-width centring, aspect, fixed size, row and
// column with flexible shares, stack with positioned children, and wrap.
#pragma once

#include <functional>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ui/element.h"
#include "ui/paint.h"

namespace plumo::ui {

// (-1,-1) top-left, (0,0) centre, (1,1) bottom-right.
struct Alignment {
  double x = 0, y = 0;
  static constexpr Alignment topLeft() { return {-1, -1}; }
  static constexpr Alignment topCenter() { return {0, -1}; }
  static constexpr Alignment topRight() { return {1, -1}; }
  static constexpr Alignment centerLeft() { return {-1, 0}; }
  static constexpr Alignment center() { return {0, 0}; }
  static constexpr Alignment centerRight() { return {1, 0}; }
  static constexpr Alignment bottomLeft() { return {-1, 1}; }
  static constexpr Alignment bottomCenter() { return {0, 1}; }
  static constexpr Alignment bottomRight() { return {1, 1}; }
  Point place(Size outer, Size inner) const {
    return {(outer.width - inner.width) * (x + 1) / 2, (outer.height - inner.height) * (y + 1) / 2};
  }
};

// A box: optional fixed size, min/max limits, margin, padding, decoration and an aligned child.
// Without a child it fills the bounded space it is given (or takes its fixed size).
struct BoxProps {
  double width = NAN, height = NAN;
  double minWidth = 0, maxWidth = kInfinity, minHeight = 0, maxHeight = kInfinity;
  Insets margin{}, padding{};
  Decoration decoration{};
  std::optional<Alignment> alignment{};  // set: the box fills the space and aligns the child in it
  std::string semanticRole{};            // non-empty: listed in the semantic dump
  std::string semanticLabel{};
  std::string semanticValue{};                       // a slider's or a field's value as read out
  uint32_t semanticStates = 0;                       // SemanticState bits (selected, checked, disabled)
  std::function<void()> onIncrease{}, onDecrease{};  // a slider's steps, offered to readers as actions
  El child{};
};
El box(BoxProps p);
// The props of the box `n` shows, or null when it is no box.
const BoxProps* boxPropsOf(const Node& n);
inline El sized(double w, double h, El child = nullptr) { return box({.width = w, .height = h, .child = std::move(child)}); }
inline El padding(Insets in, El child) { return box({.padding = in, .child = std::move(child)}); }
El align(Alignment a, El child);
inline El center(El child) { return align(Alignment::center(), std::move(child)); }
// Centres the child horizontally, no wider than maxWidth.
El maxWidth(double maxWidth, El child);
// Sizes the child to width / height = ratio within the constraints.
El aspect(double ratio, El child);

enum class Axis { horizontal, vertical };
enum class MainAlign { start, end, center, spaceBetween, spaceAround, spaceEvenly };
enum class CrossAlign { start, end, center, stretch };
enum class MainSize { min, max };

struct FlexProps {
  Axis axis = Axis::horizontal;
  MainAlign mainAlign = MainAlign::start;
  CrossAlign crossAlign = CrossAlign::center;
  MainSize mainSize = MainSize::max;
  double spacing = 0;
  std::vector<El> children{};
};
El flex(FlexProps p);
El row(std::vector<El> children, double spacing = 0, MainAlign m = MainAlign::start,
       CrossAlign c = CrossAlign::center);
El column(std::vector<El> children, double spacing = 0, MainAlign m = MainAlign::start,
          CrossAlign c = CrossAlign::center);
// A share of the space a row or column has left; tight fills its share, loose may be smaller.
El flexible(int flex, El child, bool tight = true);
inline El expanded(El child) { return flexible(1, std::move(child), true); }
inline El spacer(int flex = 1) { return flexible(flex, box({}), true); }

enum class StackFit { loose, expand };
struct StackProps {
  Alignment alignment = Alignment::topLeft();
  StackFit fit = StackFit::loose;
  std::vector<El> children{};
};
El stack(StackProps p);
inline El stack(std::vector<El> children) { return stack(StackProps{.children = std::move(children)}); }
struct PositionedProps {
  double left = NAN, top = NAN, right = NAN, bottom = NAN, width = NAN, height = NAN;
  El child{};
};
El positioned(PositionedProps p);
inline El fill(El child) { return positioned({.left = 0, .top = 0, .right = 0, .bottom = 0, .child = std::move(child)}); }

struct WrapProps {
  double spacing = 0, runSpacing = 0;
  bool centerRuns = false;  // each run centred within the widest one
  std::vector<El> children{};
};
El wrap(WrapProps p);

}  // namespace plumo::ui
