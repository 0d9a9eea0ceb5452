/*
 * Draws the window controls and keeps the middle one in step with the window. A tap goes out as a
 * call on the window manager channel and does not touch the icon; the "maximize" and "unmaximize"
 * events that come back set the flag the row is built from. Each button runs its own hover
 * animation and rebuilds as it advances. The row subscribes in a callback posted from initState,
 * asks once for the present state, and unsubscribes in dispose.
 */
#include "app/screens/window_buttons.h"

#include <optional>
#include <string>

#include "app/platform/method_channels.h"
#include "app/screens/palette.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::app {
namespace {

using namespace plumo::ui;

constexpr Color kDarkPanel = 0xFF1F2229;
constexpr Color kLightPanel = 0xFFFCFCFD;
constexpr Color kCloseHover = 0xFFE81123;
constexpr async::Millis kHoverDuration{120};

enum class Icon { minimise, maximise, restore, close };

// Coordinates are fractions of the width and the height is not read, so the icon box has to be
// square. The cases only lay down a path; the one stroke at the end draws it.
void paintIcon(cairo_t* cr, Icon icon, Size s, Color color) {
  double w = s.width;
  color.apply(cr);
  // A tenth of the width, but no thinner than 1.2: a 16 px icon gets 1.6, a 14 px one 1.4, and
  // below 12 px the floor applies.
  cairo_set_line_width(cr, std::max(1.2, w / 10));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (icon) {
    case Icon::minimise:
      cairo_move_to(cr, 0.25 * w, 0.5 * w);
      cairo_line_to(cr, 0.75 * w, 0.5 * w);
      break;
    case Icon::maximise:
      roundedRectPath(cr, {0.2 * w, 0.2 * w, 0.6 * w, 0.6 * w}, 0.1 * w);
      break;
    case Icon::restore: {
      // The front square whole, and of the one behind only what shows above and to the right.
      double side = 0.54 * w, front = 0.14 * w, back = 0.32 * w;
      roundedRectPath(cr, {front, back, side, side}, 0.08 * w);
      // The front square spans 0.14 to 0.68 across and 0.32 to 0.86 down. This open line starts on
      // its top edge at (0.32, 0.32), goes up to 0.14, right to 0.86, down to 0.68 and back to its
      // right edge at (0.68, 0.68), so no line of the rear square crosses the front one.
      cairo_move_to(cr, back, back);
      cairo_line_to(cr, back, front);
      cairo_line_to(cr, back + side, front);
      cairo_line_to(cr, back + side, front + side);
      cairo_line_to(cr, front + side, front + side);
      break;
    }
    case Icon::close:
      cairo_move_to(cr, 0.28 * w, 0.28 * w);
      cairo_line_to(cr, 0.72 * w, 0.72 * w);
      cairo_move_to(cr, 0.72 * w, 0.28 * w);
      cairo_line_to(cr, 0.28 * w, 0.72 * w);
      break;
  }
  cairo_stroke(cr);
}

struct WindowButtonProps {
  Icon icon = Icon::minimise;
  std::string label{};
  MockPalette palette = lightPalette;
  std::function<void()> onTap{};
  double iconSize = 16;
  std::optional<Color> hoverColor{};
  std::optional<Color> hoverIconColor{};
};

class WindowButtonState;

class WindowButton : public StatefulOf<WindowButtonState> {
 public:
  explicit WindowButton(WindowButtonProps p) : props(std::move(p)) {}
  WindowButtonProps props;
};

class WindowButtonState : public State {
 public:
  void initState() override {
    hover_ = std::make_unique<AnimationController>(kHoverDuration, root().scheduler());
    hover_->addListener([this] { setState(); });
  }
  // The controller's listener captures `this`, so the controller is destroyed here and cannot call
  // into a removed button.
  void dispose() override { hover_.reset(); }

  El build(BuildContext&) override {
    const WindowButtonProps& b = element<WindowButton>().props;
    double t = hover_->value();
    Color panel = b.palette.isDark ? kDarkPanel : kLightPanel;
    Color ink = b.palette.ink.withOpacity(0.85);
    // At t = 0 the fill is the panel at 0.82 opacity, at t = 1 the hover colour. Without a hover
    // colour the target is the panel itself, so an ordinary button merely turns opaque, while the
    // close button turns red.
    Color fill = lerp(panel.withOpacity(0.82), b.hoverColor.value_or(panel), t);
    // Without a hover icon colour both ends are the same ink and the icon does not change.
    Color iconColor = lerp(ink, b.hoverIconColor.value_or(ink), t);
    // The painter captures this copy and iconColor by value, so it does not depend on the props or
    // on locals of this build.
    Icon icon = b.icon;
    BoxProps circle;
    circle.width = kWindowButtonSize;
    circle.height = kWindowButtonSize;
    circle.decoration = {.color = fill, .borderColor = b.palette.ink.withOpacity(0.14), .borderWidth = 1, .circle = true};
    circle.alignment = Alignment::center();
    circle.semanticRole = "button";
    circle.semanticLabel = b.label;
    circle.child = customPaint({.painter = [icon, iconColor](cairo_t* cr, Size s) { paintIcon(cr, icon, s, iconColor); },
                                .size = {b.iconSize, b.iconSize}});
    auto onTap = b.onTap;
    El button = gestures({.behavior = HitBehavior::opaque,
                          .onTap = [onTap](Point) {
                            if (onTap) onTap();
                          },
                          .child = box(std::move(circle))});
    // The gap is outside the mouse region, so it neither highlights nor takes taps. It is part of
    // the reserved corner: 6 + 3 * (4 + 30) = 108 px wide.
    return padding({.left = kWindowButtonGap}, mouseRegion({.onEnter = [this] { setHovered(true); },
                                             .onExit = [this] { setHovered(false); },
                                             .cursor = "pointer",
                                             .child = std::move(button)}));
  }

 private:
  void setHovered(bool hovered) {
    // A repeated enter or exit must not start the animation again.
    if (hovered == hovered_) return;
    setState([&] { hovered_ = hovered; });
    hovered ? hover_->forward() : hover_->reverse();
  }

  bool hovered_ = false;
  std::unique_ptr<AnimationController> hover_;
};

El windowButton(WindowButtonProps p) { return std::make_shared<WindowButton>(std::move(p)); }

// The closure keeps only the pointer, so `method` must outlive the button; the string literals
// passed below do. The answer to the call is ignored.
std::function<void()> windowCall(const char* method) {
  return [method] { MethodChannels::instance().invoke(kWindowManagerChannel, method); };
}

class WindowButtonsState;

class WindowButtons : public StatefulOf<WindowButtonsState> {};

class WindowButtonsState : public State {
 public:
  void initState() override {
    // The callback may run after the row has been removed. The liveness check then keeps it from
    // touching `this` and from registering a listener that dispose could no longer remove.
    root().scheduler().post([this, alive = liveness()] {
      if (!alive.expired()) listen();
    });
  }
  void dispose() override {
    // Zero means listen() has not run, so there is nothing to remove.
    if (listener_ != 0) MethodChannels::instance().removeListener(listener_);
    listener_ = 0;
  }

  El build(BuildContext& ctx) override {
    MockPalette p = PlumoTheme::of(ctx);
    // One flag picks the middle button's icon, label and call together, so what it shows is what a
    // tap asks for.
    return flex(FlexProps{
        .mainSize = MainSize::min,
        .children = {
            windowButton({.icon = Icon::minimise, .label = "Minimise", .palette = p, .onTap = windowCall("minimize")}),
            windowButton({.icon = maximized_ ? Icon::restore : Icon::maximise,
                          .label = maximized_ ? "Restore" : "Maximise",
                          .palette = p,
                          .onTap = windowCall(maximized_ ? "unmaximize" : "maximize"),
                          .iconSize = 14}),
            windowButton({.icon = Icon::close,
                          .label = "Close",
                          .palette = p,
                          .onTap = windowCall("close"),
                          .hoverColor = kCloseHover,
                          .hoverIconColor = 0xFFFFFFFF}),
        }});
  }

 private:
  void listen() {
    auto& channels = MethodChannels::instance();
    // Subscribing comes before the question below, so a change that follows the answer still
    // reaches the flag.
    listener_ = channels.addListener(kWindowManagerChannel, [this](const std::string& event, const nlohmann::json&) {
      if (event == "maximize") setState([this] { maximized_ = true; });
      if (event == "unmaximize") setState([this] { maximized_ = false; });
    });
    ChannelResult answer = channels.invoke(kWindowManagerChannel, "isMaximized");
    // An answer that is an error or not a boolean leaves the flag as it was, and later events
    // still correct it.
    if (auto* v = std::get_if<nlohmann::json>(&answer); v && v->is_boolean()) {
      bool maximized = v->get<bool>();
      setState([this, maximized] { maximized_ = maximized; });
    }
  }

  bool maximized_ = false;
  MethodChannels::ListenerId listener_ = 0;
};

}  // namespace

El windowButtons() { return std::make_shared<WindowButtons>(); }

El withWindowButtons(El content) {
  if (!isFramelessDesktop()) return content;
  return stack(StackProps{.fit = StackFit::expand,
                          .children = {std::move(content), positioned({.top = kWindowButtonsMargin, .right = kWindowButtonsMargin, .child = windowButtons()})}});
}

}  // namespace plumo::app
