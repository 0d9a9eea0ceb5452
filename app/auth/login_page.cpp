/*
 * Builds the welcome screen as a stack of layers over a LoginPresenter. The presenter holds the
 * slide, fade, busy flag and error text; its changed hook calls setState, and build() reads those
 * values afresh. Taps go the other way, from the gesture handlers into the presenter, which
 * decides whether they count. The state object itself keeps only what concerns the view: loaded
 * animations, the spinner and the hover flags.
 */
#include "app/auth/login_page.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "app/auth/dot_lottie.h"
#include "app/auth/google_g.h"
#include "app/auth/login_presenter.h"
#include "app/platform/platform_utils.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/lottie.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::app {
namespace {

using namespace plumo::ui;

constexpr Color kInk = 0xFF1F2A44;
constexpr Color kMuted = 0xFF4A5470;
constexpr Color kError = 0xFFC62828;
constexpr Color kLink = 0xFF6B7390;

// The slide text's box, 32 px in from the window's top-left corner: as wide as the window less
// 64 px below 720 px, else 620. Given the window's width.
struct SlideTextProps {
  El child;
};
// Reports the full window width as its own but gives its child a narrower fixed width, so the text
// wraps the same way whatever its natural size.
class SlideTextNode : public Node {
 public:
  static constexpr double kInset = 32;
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  Size layout(const Constraints& c) override {
    // An unbounded width is treated as 720, which makes the text 620 wide.
    double window = std::isfinite(c.maxWidth) ? c.maxWidth : 720;
    double w = LoginPresenter::slideTextWidth(window);
    // Minimum and maximum width are equal, which forces the wrap width: a 700 px window gives 636,
    // a 1000 px one gives 620.
    Size cs = children.empty() ? Size{} : layoutChild(*children[0], Constraints{w, w, 0, c.maxHeight});
    if (!children.empty()) children[0]->offset = {kInset, kInset};
    // Only the top inset is added to the height; nothing is reserved below the text.
    return c.constrain({window, cs.height + kInset});
  }
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    if (!children.empty()) {
      const Node& child = *children[0];
      // Reports the child's rectangle, moved by its offset, since this node's own box spans the
      // whole window.
      out.push_back({"group", "slide text", {origin.x + child.offset.x, origin.y + child.offset.y, child.size.width, child.size.height}});
    }
    Node::semantics(out, origin);
  }
};
El slideText(El child) { return makeElement<SlideTextProps, SlideTextNode>({std::move(child)}); }

// Null when the file cannot be read or the archive yields no JSON; animation() keeps that null as
// the result for the slide.
std::shared_ptr<LottieAnimation> loadSlide(const std::string& root, const Slide& slide) {
  auto bytes = readFileBytes((std::filesystem::path(root) / slide.asset).string());
  if (!bytes) return nullptr;
  auto json = dotLottieDecoder(*bytes);
  if (!json) return nullptr;
  return LottieAnimation::fromJson(std::move(*json), slide.asset);
}

// Declared ahead because the element names its state type as a template argument, while the state
// in turn reads the element's props.
class LoginPageState;
class LoginPageElement : public StatefulOf<LoginPageState> {
 public:
  explicit LoginPageElement(LoginPageProps p) : props(std::move(p)) {}
  LoginPageProps props;
};

// The hooks and gesture handlers capture this object, so the presenter must be closed before the
// state goes away; dispose() does that.
class LoginPageState : public State {
 public:
  // The hooks call props() each time they run instead of copying the callbacks, so they use the
  // props the element holds at that moment.
  void initState() override {
    LoginPresenter::Hooks hooks;
    // Without a signIn callback the task completes false, and the presenter shows its failure
    // text.
    hooks.signIn = [this] { return props().signIn ? props().signIn() : async::ready(false); };
    hooks.done = [this] {
      if (props().onDone) props().onDone();
    };
    hooks.changed = [this] { setState(); };
    hooks.failureText = [this] { return props().failureText ? props().failureText() : std::string(); };
    presenter_ = std::make_unique<LoginPresenter>(std::move(hooks), root().scheduler());
    spin_ = std::make_unique<AnimationController>(async::Millis(900), root().scheduler());
    // Opened last: this starts the timer and fades that lead to rebuilds, and build() dereferences
    // both presenter_ and spin_.
    presenter_->open();
  }
  // Closing stops the presenter's callbacks into this object. presenter_ itself stays until
  // destruction, when its destructor calls close() again and finds nothing to do.
  void dispose() override {
    presenter_->close();
    spin_.reset();
  }

  El build(BuildContext&) override {
    const LoginPresenter& p = *presenter_;
    int index = p.slide();
    const Slide& slide = kSlides[static_cast<size_t>(index)];
    // Acts only when the spinner and the busy flag disagree, so a rebuild in the middle of a
    // sign-in does not restart the turn.
    if (p.busy() != spin_->animating()) p.busy() ? spin_->repeat() : spin_->stop();
    double fade = p.fade();

    // The list order is the stack's order: background, animation, white wash, slide text, then the
    // controls.
    std::vector<El> layers;
    // What does not move between animation frames is painted once and kept (repaint boundaries).
    layers.push_back(fill(repaintBoundary(box({.decoration = {.gradient = linearGradient({0, 0}, {1, 1}, {{0, 0xFFF6F1FF}, {0.5, 0xFFEFF5FF}, {1, 0xFFFFF4E8}})}}))));
    // Slide 0 stays centred, while the others are shifted by -0.1. The animation and the text
    // below take the same fade value, so they vanish and return together.
    layers.push_back(fill(opacity(fade, lottieView({.animation = animation(index), .scale = 0.8, .shiftY = index > 0 ? -0.1 : 0.0}))));
    // The wash lies over the animation, not under it. Its white falls from about 90% opaque (0xE6)
    // at the top-left corner, through 50% (0x80), to fully clear, which keeps the text readable.
    layers.push_back(fill(repaintBoundary(box({.decoration = {.gradient = linearGradient({0, 0}, {0.75, 0.75}, {{0, 0xE6FFFFFF}, {0.45, 0x80FFFFFF}, {1, 0x00FFFFFF}})}}))));
    // The opacity wraps the repaint boundary and not the reverse, so a fade need not change the
    // text painting kept inside it.
    layers.push_back(positioned({.left = 0, .top = 0, .right = 0,
                                 .child = opacity(fade, repaintBoundary(slideText(column({text(slide.title, {.weight = 800, .size = 40, .color = kInk}),
                                                                          text(slide.text, {.size = 18, .lineHeight = 1.3, .color = kMuted})},
                                                                         12, MainAlign::start, CrossAlign::start))))}));
    layers.push_back(positioned({.left = 0, .right = 0, .bottom = 28, .child = center(dots())}));
    layers.push_back(positioned({.right = 32, .bottom = 56, .child = repaintBoundary(actions())}));
    layers.push_back(positioned({.left = 32, .bottom = 24, .child = makerLink()}));
    return box({.semanticRole = "page", .semanticLabel = "Welcome", .child = stack({.fit = StackFit::expand, .children = std::move(layers)})});
  }

  LoginPresenter& presenter() { return *presenter_; }

 private:
  const LoginPageProps& props() const { return element<LoginPageElement>().props; }

  // Loads a slide on first use, reading and decoding the file during build(), then answers from
  // the map. A failed load is stored as null too, so a missing file is not tried again on every
  // rebuild. Entries are keyed by index alone, so a later change of assetRoot does not reload
  // them.
  std::shared_ptr<LottieAnimation> animation(int index) {
    auto it = animations_.find(index);
    if (it == animations_.end()) it = animations_.emplace(index, loadSlide(props().assetRoot, kSlides[static_cast<size_t>(index)])).first;
    return it->second;
  }

  // Each handler captures its own i by value. The 4 px padding enlarges the tap target, so a
  // resting 8 x 8 dot answers over 16 x 16.
  El dots() {
    std::vector<El> out;
    for (int i = 0; i < static_cast<int>(kSlides.size()); ++i) {
      out.push_back(gestures({.behavior = HitBehavior::opaque,
                              .onTap = [this, i](Point) { presenter_->jumpTo(i); },
                              .child = box({.padding = Insets::all(4),
                                            .semanticRole = i == presenter_->slide() ? "button selected" : "button",
                                            .semanticLabel = "Slide " + std::to_string(i + 1),
                                            .child = box({.width = presenter_->dotWidth(i), .height = 8,
                                                          .decoration = {.color = presenter_->dotColor(i), .radius = 4}})})}));
    }
    return flex({.mainSize = MainSize::min, .spacing = 2, .children = std::move(out)});
  }

  // The error line and the stop button do not appear together: signIn() clears the error as it
  // sets busy, and sets a new one only after clearing busy.
  El actions() {
    std::vector<El> col;
    col.push_back(text("plumo", {.family = "Sans", .weight = 800, .size = 34, .letterSpacing = -0.5, .color = kInk}));
    if (!presenter_->error().empty()) col.push_back(text(presenter_->error(), {.size = 13, .color = kError}));
    col.push_back(googleButton());
    if (presenter_->busy()) col.push_back(stopButton());
    col.push_back(guestButton());
    return column(std::move(col), 12, MainAlign::start, CrossAlign::end);
  }

  // The tap handler stays in place during a sign-in; onGoogle() ignores the press while busy. Only
  // the mark, label, tint and cursor change.
  El googleButton() {
    bool busy = presenter_->busy();
    El mark;
    if (busy) {
      double turn = spin_->value();
      mark = customPaint({.painter = [turn](cairo_t* cr, Size s) {
                            // For the 18 px mark the radius is 7.5; half the 2.5 px stroke takes
                            // the outer edge to 8.75, inside the 9 px half-width.
                            double r = s.width / 2 - 1.5;
                            cairo_set_line_width(cr, 2.5);
                            cairo_set_source_rgb(cr, 0x42 / 255.0, 0x85 / 255.0, 0xF4 / 255.0);
                            // The controller's value counts as a fraction of a full turn: 0.25
                            // starts the arc at about 1.57 radians. The arc then spans 4.5
                            // radians, leaving a gap that makes the rotation visible.
                            double a = turn * 6.283185307179586;
                            cairo_arc(cr, s.width / 2, s.height / 2, r, a, a + 4.5);
                            cairo_stroke(cr);
                          },
                          .size = {18, 18}});
    } else {
      mark = customPaint({.painter = [](cairo_t* cr, Size s) { paintGoogleG(cr, s.width); }, .size = {18, 18}});
    }
    // The hover flag is still tracked while busy, so the tint returns at the end of a sign-in if
    // the pointer has not left.
    Color fillColor = hoverGoogle_ && !busy ? 0xFFF1F3F6 : 0xFFFFFFFF;
    El face = box({.padding = Insets::symmetric(20, 12),
                   .decoration = {.color = fillColor, .radius = 24, .shadow = Shadow{0x29000000, {0, 2}, 6}},
                   .semanticRole = "button",
                   .semanticLabel = presenter_->googleLabel(),
                   .child = row({mark, text(presenter_->googleLabel(), {.weight = 600, .size = 15, .color = kInk})}, 10)});
    return mouseRegion({.onEnter = [this] { setState([this] { hoverGoogle_ = true; }); },
                        .onExit = [this] { setState([this] { hoverGoogle_ = false; }); },
                        .cursor = busy ? "default" : "pointer",
                        .child = gestures({.behavior = HitBehavior::opaque,
                                           .onTap = [this](Point) { presenter_->onGoogle(); },
                                           .child = face})});
  }

  // Shown during a sign-in as well, since onGuest() does not look at the busy flag; a guest need
  // not stop the wait first.
  El guestButton() {
    Color tint = hoverGuest_ ? 0x14304FFE : 0x00000000;
    El face = box({.padding = Insets::symmetric(14, 8),
                   .decoration = {.color = tint, .radius = 18},
                   .semanticRole = "button",
                   .semanticLabel = "Continue as Guest",
                   .child = row({text("Continue as Guest", {.weight = 600, .size = 14, .color = kInk}),
                                 text("→", {.weight = 600, .size = 15, .color = kInk})},
                                6)});
    return mouseRegion({.onEnter = [this] { setState([this] { hoverGuest_ = true; }); },
                        .onExit = [this] { setState([this] { hoverGuest_ = false; }); },
                        .cursor = "pointer",
                        .child = gestures({.behavior = HitBehavior::opaque,
                                           .onTap = [this](Point) { presenter_->onGuest(); },
                                           .child = face})});
  }

  // Ends the waiting only: the presenter disowns the attempt's result but does not cancel the
  // sign-in task.
  El stopButton() {
    El face = box({.padding = Insets::symmetric(14, 4),
                   .semanticRole = "button",
                   .semanticLabel = kStopWaiting,
                   .child = text(kStopWaiting, {.size = 13, .color = kMuted, .underline = true})});
    return mouseRegion({.cursor = "pointer",
                        .child = gestures({.behavior = HitBehavior::opaque,
                                           .onTap = [this](Point) { presenter_->stopWaiting(); },
                                           .child = face})});
  }

  // Without an openUrl callback a tap does nothing, though the link still reacts to the pointer.
  El makerLink() {
    return mouseRegion({.onEnter = [this] { setState([this] { hoverLink_ = true; }); },
                        .onExit = [this] { setState([this] { hoverLink_ = false; }); },
                        .cursor = "pointer",
                        .child = gestures({.behavior = HitBehavior::opaque,
                                           .onTap = [this](Point) {
                                             if (props().openUrl) props().openUrl(kMakerUrl);
                                           },
                                           .child = box({.semanticRole = "link",
                                                         .semanticLabel = kMakerName,
                                                         .child = text(kMakerName, {.size = 12, .color = hoverLink_ ? kInk : kLink, .underline = true})})})});
  }

  std::unique_ptr<LoginPresenter> presenter_;
  std::unique_ptr<AnimationController> spin_;
  // Slide index to animation; a null value marks a load that failed.
  std::map<int, std::shared_ptr<LottieAnimation>> animations_;
  bool hoverGoogle_ = false;
  bool hoverGuest_ = false;
  bool hoverLink_ = false;
};

}  // namespace

El loginPage(LoginPageProps p) { return std::make_shared<LoginPageElement>(std::move(p)); }

// For "/opt/x/assets" this gives "/opt/x", under which "assets/loaders/…" resolves. It relies on
// assetsDir() having no trailing slash, since parent_path() would then drop only the slash.
std::string loginAssetRoot() { return std::filesystem::path(assetsDir()).parent_path().string(); }

}  // namespace plumo::app
