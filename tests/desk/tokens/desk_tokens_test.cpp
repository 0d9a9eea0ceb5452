// The desk's shared elements rendered headless: ruled paper, the two button styles in their
// states and with their icons, the surface status block and the error classification behind it.
#include "desk/tokens/desk_tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/async/fake_scheduler.h"
#include "desk/tokens/animated_box.h"
#include "desk/tokens/surface_status.h"
#include "tests/desk/icons.h"
#include "tests/desk/semantics.h"
#include "ui/animation.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using app::lightPalette;
using test::find;

// Unpremultiplied ARGB of an opaque pixel.
uint32_t opaque(uint32_t premultiplied) { return premultiplied | 0xFF000000u; }

// Each channel of a within one step of b.
bool near(uint32_t a, uint32_t b, int tolerance = 1) {
  // Alpha at shift 24 is compared along with the three colour channels, so all four must be within
  // the tolerance. The channels are cast to int before subtracting because an unsigned difference
  // would wrap when a is the smaller: 0x10 against 0x11 must give 1, not a huge number.
  for (int shift : {0, 8, 16, 24}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

// `fg` at `alpha` over opaque white.
uint32_t overWhite(ui::Color fg, double alpha) {
  // The alpha is first rounded to one of the 255 steps an 8-bit colour can hold, so the expected
  // value carries the same rounding as a stored colour. For 0.45 that is 114.75, rounded to 115,
  // giving about 0.451.
  double a = std::lround(alpha * 255) / 255.0;
  auto ch = [&](int shift) {
    // Source-over on white: each channel is the weighted mean of the colour and 255. The alpha
    // byte of fg plays no part; the opacity comes from the parameter alone.
    double c = ((fg.argb >> shift) & 0xFF) * a + 255 * (1 - a);
    return static_cast<uint32_t>(std::lround(c)) << shift;
  };
  return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// Gathers the distinct colours of one row. Comparing the result with a one-element set checks two
// things at once: that the row has the expected colour and that no pixel in it differs.
std::set<uint32_t> rowColours(const ui::ImageSurface& img, int y) {
  std::set<uint32_t> seen;
  for (int x = 0; x < img.width(); ++x) seen.insert(img.pixel(x, y));
  return seen;
}

std::set<uint32_t> columnColours(const ui::ImageSurface& img, int x) {
  std::set<uint32_t> seen;
  for (int y = 0; y < img.height(); ++y) seen.insert(img.pixel(x, y));
  return seen;
}

ui::El paper(double marginX) { return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = {notebookPaper(lightPalette, marginX)}}); }

// Pins down the boundary for the first rule, which falls on row 26. A height of 26 has rows 0 to
// 25 and shows none, while one more pixel of height makes row 26 appear ruled. The margin is 0,
// which draws no margin line, so each row stays a single colour.
TEST(NotebookPaper, RulesLieStrictlyInsideTheHeight) {
  auto low = ui::renderElement(paper(0), {120, 26});
  for (int y = 0; y < 26; ++y) EXPECT_EQ(rowColours(*low, y), std::set<uint32_t>{0xFFF1EBDD}) << "row " << y;

  auto high = ui::renderElement(paper(0), {120, 27});
  EXPECT_EQ(rowColours(*high, 26), std::set<uint32_t>{0xFFDCD2BE});
  for (int y = 0; y < 26; ++y) EXPECT_EQ(rowColours(*high, y), std::set<uint32_t>{0xFFF1EBDD}) << "row " << y;
}

// The line needs a position above 0 and below the width of 120: 0, -4, 120 and 150 draw nothing,
// 60 does. The paper is 20 high, short of the first rule at row 26, so any pixel that differs from
// the paper colour must belong to the margin line.
TEST(NotebookPaper, TheMarginLineOnlyInsideTheWidth) {
  struct Case {
    double marginX;
    bool drawn;
  } cases[] = {{0, false}, {-4, false}, {120, false}, {150, false}, {60, true}};
  for (const auto& c : cases) {
    auto img = ui::renderElement(paper(c.marginX), {120, 20});
    bool seen = false;
    for (int x = 0; x < 120; ++x) {
      for (uint32_t px : columnColours(*img, x)) seen |= px != 0xFFF1EBDD;
    }
    EXPECT_EQ(seen, c.drawn) << "marginX " << c.marginX;
  }
}

// A button centred on white with room for its shadow below.
struct ButtonScene {
  // The clock is declared before the root because the root is built from it; members are
  // initialised in declaration order and destroyed in reverse, so the clock outlives the root.
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
  explicit ButtonScene(ui::El button) {
    root.resize({300, 160});
    root.setContent(ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::box({.decoration = {.color = 0xFFFFFFFF}}),
                     ui::positioned({.left = 50, .top = 30, .width = 200, .child = std::move(button)})}}));
    root.flush();
  }
  // Looks for the enabled role first and then the disabled one, so tests can fetch a button by
  // label in either state. If neither exists, the failure is recorded with the semantic dump and
  // an empty node is returned, so the test goes on instead of stopping here.
  ui::SemanticNode node(const std::string& label) {
    for (const auto& role : {"button", "button disabled"}) {
      if (auto n = find(root, role, label)) return *n;
    }
    ADD_FAILURE() << "no button " << label << "\n" << root.semanticDump();
    return {};
  }
  // A pixel inside the button clear of its label: 6 in from the left edge, at half height.
  uint32_t fillOf(const ui::SemanticNode& n) {
    auto img = root.render();
    return img->pixel(static_cast<int>(n.rect.x + 6), static_cast<int>(n.rect.y + n.rect.height / 2));
  }
  // Lets a change of look run to its end.
  void settle() {
    // The first flush lets a pending change take effect before time moves, and the second shows
    // the state after it. The 250 ms step is longer than the 120 ms the press fill takes.
    root.flush();
    clock.advance(async::Millis(250));
    root.flush();
  }
  // Samples 8 pixels under the middle of the button's bottom edge. The scene behind is plain
  // white, so any other colour there comes from the shadow.
  uint32_t belowOf(const ui::SemanticNode& n) {
    auto img = root.render();
    return img->pixel(static_cast<int>(n.rect.x + n.rect.width / 2), static_cast<int>(n.rect.bottom() + 8));
  }
};

TEST(HighlighterButton, DisabledHasNoShadowAndIsDrawnAtReducedOpacity) {
  int taps = 0;
  // Both buttons share one counter, so the two taps further down are told apart by order: the
  // disabled one must leave it at 0 before the enabled one takes it to 1.
  ButtonScene enabled(highlighterButton({.label = "Go", .onPressed = [&] { ++taps; }, .expand = true}));
  ButtonScene disabled(highlighterButton({.label = "Go", .onPressed = [&] { ++taps; }, .expand = true, .enabled = false}));
  auto on = enabled.node("Go"), off = disabled.node("Go");
  EXPECT_NE(enabled.belowOf(on), 0xFFFFFFFFu);  // the accent shadow
  EXPECT_EQ(disabled.belowOf(off), 0xFFFFFFFFu);
  EXPECT_TRUE(near(opaque(disabled.fillOf(off)), overWhite(lightPalette.accent, 0.45)));
  EXPECT_TRUE(near(opaque(enabled.fillOf(on)), lightPalette.accent.argb));

  test::tap(disabled.root, off);
  EXPECT_EQ(taps, 0);
  test::tap(enabled.root, on);
  EXPECT_EQ(taps, 1);
}

// A button given its own fill darkens that fill when pressed, while one without changes to the
// palette's deep accent. The pointer goes down and is never released, so the pressed look is still
// there when the pixels are read.
TEST(HighlighterButton, PressedShowsItsFillDarkenedOrTheDeepAccent) {
  const ui::Color teal = lightPalette.teal;
  ButtonScene filled(highlighterButton({.label = "Ask", .expand = true, .fill = teal, .foreground = 0xFFFFFFFF}));
  ButtonScene plain(highlighterButton({.label = "Ask", .expand = true}));
  for (ButtonScene* s : {&filled, &plain}) {
    auto n = s->node("Ask");
    test::pointerAt(s->root, ui::PointerPhase::down, test::centreOf(n));
    s->settle();
  }
  // Mixes black at alpha 0x22 into the colour, which keeps 221/255 of each channel: 200 becomes
  // 173. The rendered pixel may be one step off, but pressedFill must match exactly.
  auto dark = [](uint32_t c) {
    auto ch = [&](int shift) { return static_cast<uint32_t>(std::lround(((c >> shift) & 0xFF) * (1 - 0x22 / 255.0))) << shift; };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
  };
  EXPECT_TRUE(near(filled.fillOf(filled.node("Ask")), dark(teal.argb)));
  EXPECT_TRUE(near(plain.fillOf(plain.node("Ask")), lightPalette.accentDeep.argb));
  EXPECT_EQ(pressedFill(lightPalette, teal), ui::Color(dark(teal.argb)));
}

// The button draws its icon after the label at 18 pixels in its foreground; each of these icons
// is a picture of its own.
TEST(HighlighterButton, ShowsItsIconAfterTheLabel) {
  // Every icon is drawn in turn and all four are looked for, with and without expand. That makes
  // 32 checks of which 8 expect a match, so a matcher that accepted any icon would fail as well as
  // a button drawing the wrong one.
  const DeskIcon icons[] = {DeskIcon::plus, DeskIcon::sparkle, DeskIcon::lock, DeskIcon::forum};
  for (bool expand : {false, true}) {
    for (DeskIcon icon : icons) {
      ButtonScene s(highlighterButton({.label = "Go on", .icon = icon, .expand = expand}));
      auto n = s.node("Go on");
      const ui::Point fill{n.rect.x + 6, n.rect.y + n.rect.height / 2};
      for (DeskIcon other : icons)
        EXPECT_EQ(test::showsIcon(s.root, n, other, 18, onAccent, fill), other == icon)
            << static_cast<int>(icon) << " drawn, " << static_cast<int>(other) << " looked for, expand " << expand;
    }
  }
  ButtonScene plain(highlighterButton({.label = "Go on"}));
  auto n = plain.node("Go on");
  EXPECT_FALSE(test::showsIcon(plain.root, n, DeskIcon::plus, 18, onAccent, {n.rect.x + 6, n.rect.y + n.rect.height / 2}));
}

TEST(GhostButton, HoveredAndPressedShowsThePressedFill) {
  ButtonScene s(ghostButton({.label = "Try again", .expand = true}));
  auto n = s.node("Try again");
  EXPECT_EQ(s.fillOf(n), 0xFFFFFFFFu);
  test::pointerAt(s.root, ui::PointerPhase::hover, test::centreOf(n));
  s.settle();
  EXPECT_TRUE(near(s.fillOf(n), overWhite(lightPalette.inkMuted, 0.08)));
  test::pointerAt(s.root, ui::PointerPhase::down, test::centreOf(n));
  s.settle();
  EXPECT_TRUE(near(s.fillOf(n), overWhite(lightPalette.inkMuted, 0.16)));
}

// Both buttons move to the pressed fill over 120 ms rather than at once.
TEST(DeskButtons, APressFillsOverAHundredAndTwentyMilliseconds) {
  struct Case {
    const char* name;
    ui::El button;
    uint32_t rest, pressed;
  } cases[] = {
      {"ghost", ghostButton({.label = "B", .expand = true}), 0xFFFFFFFFu, overWhite(lightPalette.inkMuted, 0.16)},
      {"highlighter", highlighterButton({.label = "B", .expand = true}), lightPalette.accent.argb,
       lightPalette.accentDeep.argb},
  };
  for (auto& c : cases) {
    ButtonScene s(c.button);
    auto n = s.node("B");
    test::pointerAt(s.root, ui::PointerPhase::down, test::centreOf(n));
    EXPECT_TRUE(near(s.fillOf(n), c.rest)) << c.name << ": no jump";
    s.clock.advance(async::Millis(60));
    s.root.flush();
    uint32_t mid = s.fillOf(n);
    // The half-way pixel must differ from both ends by more than 3 in at least one channel. This
    // rules out a fill that jumps at once as well as one that waits until the end.
    EXPECT_FALSE(near(mid, c.rest, 3) || near(mid, c.pressed, 3)) << c.name << " half way";
    s.clock.advance(async::Millis(60));
    s.root.flush();
    EXPECT_TRUE(near(s.fillOf(n), c.pressed)) << c.name << " at 120 ms";
  }
}

// An index tab turns active over 220 ms along an ease-out curve: past half way at half time.
TEST(IndexTab, ActivatingEasesOutOverTwoHundredAndTwentyMilliseconds) {
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
  root.resize({200, 80});
  // Sets the whole content again with only the active flag changed. The test depends on the tab
  // carrying its current look over to the new content, since a tab starting afresh would have
  // nothing to animate from.
  auto show = [&](bool active) {
    root.setContent(ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::box({.decoration = {.color = 0xFFFFFFFF}}),
                     ui::positioned({.left = 0, .top = 0,
                                     .child = indexTab({.label = "Name", .icon = DeskIcon::person, .active = active})})}}));
    root.flush();
  };
  // Near the tab's right edge, clear of its icon and label.
  auto fill = [&] {
    // The role changes with the state, from "tab" to "tab selected", so both are tried.
    auto n = find(root, "tab", "Name");
    if (!n) n = find(root, "tab selected", "Name");
    auto img = root.render();
    return img->pixel(static_cast<int>(n->rect.right() - 4), static_cast<int>(n->rect.y + n->rect.height / 2));
  };
  // The expected pixel at progress t. The blend of wash and accent can itself be translucent, so
  // its own alpha is used to lay it over the white background.
  auto at = [&](double t) {
    ui::Color c = ui::lerp(lightPalette.wash, lightPalette.accent, t);
    return overWhite(ui::Color(c.argb | 0xFF000000u), c.a());
  };
  show(false);
  EXPECT_TRUE(near(fill(), at(0)));
  show(true);
  EXPECT_TRUE(near(fill(), at(0))) << "no jump";
  clock.advance(async::Millis(110));
  root.flush();
  // 110 of 220 ms is a progress of 0.5 before easing. The pixel must match the eased value, and
  // the next check makes sure it is also clearly apart from the linear one.
  EXPECT_TRUE(near(fill(), at(ui::curves::easeOut(0.5)), 2)) << std::hex << fill() << " " << at(ui::curves::easeOut(0.5));
  EXPECT_FALSE(near(fill(), at(0.5), 3)) << "linear, not eased";
  clock.advance(async::Millis(110));
  root.flush();
  EXPECT_TRUE(near(fill(), at(1)));
}

// The cases fix the precedence. Sign-in wording matches in any case, as "Please Sign In again"
// shows, and an error text outranks the empty flag: "Server answered 500" stays an error even when
// empty is true. The flag decides only when there is no error, choosing between empty and loading.
TEST(ClassifySurfaceError, SignInThenOfflineThenEmptyElseError) {
  using K = SurfaceStatusKind;
  struct Case {
    std::optional<std::string> error;
    bool empty;
    K kind;
  } cases[] = {
      {"Please Sign In again", false, K::signIn},
      {"Sign-in expired", false, K::signIn},
      // "signing in" holds neither "sign in" nor "sign-in".
      {"Network error while signing in", false, K::offline},
      {"Failed host lookup", false, K::offline},
      {"Connection timed out", false, K::offline},
      {"Placement not available yet", false, K::empty},
      {"You are all caught up", false, K::empty},
      {"Server answered 500", false, K::error},
      {"Server answered 500", true, K::error},
      {std::nullopt, false, K::loading},
      {std::nullopt, true, K::empty},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifySurfaceError(c.error, c.empty), c.kind) << c.error.value_or("(none)") << " empty=" << c.empty;
  }
  EXPECT_EQ(toString(K::signIn), "SurfaceStatusKind.signIn");
}

struct StatusScene {
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
  explicit StatusScene(SurfaceStatusProps p) {
    root.resize({400, 500});
    root.setContent(surfaceStatus(std::move(p)));
    root.flush();
  }
  // Tests for the prefix "button", so disabled buttons are listed too. Labels keep the order of
  // the semantics list, which lets the table below check order as well as presence.
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    for (const auto& n : root.semantics()) {
      if (n.role.rfind("button", 0) == 0) out.push_back(n.label);
    }
    return out;
  }
};

// Sign-in prefers its own button and falls back to the retry when no sign-in callback is given.
// The empty kind ignores a retry, and an action label without a callback yields no button. With
// both on an error, the retry comes first.
TEST(SurfaceStatus, ButtonsFollowTheKindAndTheActionsGiven) {
  using K = SurfaceStatusKind;
  auto act = [] {};
  using V = std::vector<std::string>;
  struct Case {
    SurfaceStatusProps props;
    V buttons;
  } cases[] = {
      {{.kind = K::signIn, .onSignIn = act, .onRetry = act}, V{"Sign in with Google"}},
      {{.kind = K::signIn, .onRetry = act}, V{"Try again"}},
      {{.kind = K::signIn}, V{}},
      {{.kind = K::empty, .onRetry = act}, V{}},
      {{.kind = K::empty, .actionLabel = "Add a goal", .onAction = act}, V{"Add a goal"}},
      {{.kind = K::offline, .onRetry = act, .actionLabel = "Browse"}, V{"Try again"}},
      {{.kind = K::error, .onRetry = act, .actionLabel = "Browse", .onAction = act}, V{"Try again", "Browse"}},
  };
  for (auto& c : cases) {
    StatusScene s(c.props);
    EXPECT_EQ(s.buttons(), c.buttons) << toString(c.props.kind);
  }
}

TEST(SurfaceStatus, TextsOfTheKindsAndTheirReplacements) {
  StatusScene error({.kind = SurfaceStatusKind::error});
  EXPECT_TRUE(test::shows(error.root, "Something went wrong"));
  EXPECT_TRUE(test::shows(error.root, "That didn\u2019t load. Please try again."));
  StatusScene offline({.kind = SurfaceStatusKind::offline});
  EXPECT_TRUE(test::shows(offline.root, "You're offline"));
  StatusScene empty({.kind = SurfaceStatusKind::empty, .title = "No plan yet", .message = "Add a goal first."});
  EXPECT_TRUE(test::shows(empty.root, "No plan yet"));
  EXPECT_FALSE(test::shows(empty.root, "Nothing here yet"));
  EXPECT_TRUE(test::shows(empty.root, "Add a goal first."));
  // Loading shows a progress node and drops the caller's title, unlike the empty kind above, where
  // the title replaces the default.
  StatusScene loading({.kind = SurfaceStatusKind::loading, .title = "ignored", .onRetry = [] {}});
  EXPECT_TRUE(find(loading.root, "progress", ""));
  EXPECT_FALSE(test::shows(loading.root, "ignored"));
}

// The same panel title and raw error text are passed in each case. The first two errors classify
// as sign-in and offline, and their fixed wording replaces both strings; the last two keep the
// panel's title and the raw message.
TEST(SurfaceStatus, SignInAndOfflineReadTheKindsWordsNotThePanelsOrTheRawText) {
  struct Case {
    const char* error;
    const char* title;
    const char* message;
  } cases[] = {
      {"sign in for reminders", "Sign in to continue", "Signing in is how your course and progress are saved to you."},
      {"DremaException(0: network error: Failed to connect)", "You're offline", "Check your connection and try again."},
      {"Server answered 500", "No papers yet", "Server answered 500"},
      {"No papers available yet.", "No papers yet", "No papers available yet."},
  };
  for (const auto& c : cases) {
    StatusScene s(panelStatus({.kind = classifySurfaceError(std::string(c.error)),
                               .title = "No papers yet",
                               .message = std::string(c.error),
                               .onRetry = [] {}}));
    EXPECT_TRUE(test::shows(s.root, c.title)) << c.error << "\n" << s.root.semanticDump();
    EXPECT_TRUE(test::shows(s.root, c.message)) << c.error;
  }
}

TEST(SurfaceStatus, TheTryAgainButtonRunsTheRetry) {
  int retries = 0;
  StatusScene s({.kind = SurfaceStatusKind::offline, .onRetry = [&] { ++retries; }});
  auto button = find(s.root, "button", "Try again");
  ASSERT_TRUE(button);
  test::tap(s.root, *button);
  EXPECT_EQ(retries, 1);
}

// A box whose look changes moves there over 140 ms; a change mid-run starts from where it is.
struct LookScene {
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
  LookScene() { root.resize({100, 60}); }
  // Fill and border take the same colour so that one value checks both, while the width varies
  // separately. The role and label are what look() uses to find the box again.
  void show(ui::Color fill, double width) {
    root.setContent(animatedBox({.width = 80, .height = 40,
                                 .decoration = {.color = fill, .borderColor = fill, .borderWidth = width},
                                 .semanticRole = "card", .semanticLabel = "c"}));
    root.flush();
  }
  // Takes an absolute time, not a step: the clock moves by the difference from now, so at(70)
  // followed by at(140) advances 70 ms each time. Times must therefore not go backwards within a
  // test.
  void at(int64_t ms) {
    clock.advance(async::Millis(ms) - clock.monotonicNow());
    root.flush();
  }
  // Reads the decoration from the box's node instead of from pixels, so colours and border widths
  // can be compared without rendering error. A missing box records a failure and yields a default
  // decoration.
  ui::Decoration look() {
    auto n = find(root, "card", "c");
    const ui::BoxProps* p = n && n->source ? ui::boxPropsOf(*n->source) : nullptr;
    if (!p) ADD_FAILURE() << root.semanticDump();
    return p ? p->decoration : ui::Decoration{};
  }
};

// The second look is set at time 0, so 70 ms is half of the 140 ms run: each colour channel is
// midway between 0 and 200, and the border midway between 1 and 2.
TEST(AnimatedBox, MovesToTheNewLookOverItsRun) {
  LookScene s;
  s.show(0xFF000000, 1);
  EXPECT_EQ(s.look().color, ui::Color(0xFF000000)) << "the first look shows at once";
  s.show(0xFFC8C8C8, 2);
  s.at(70);
  ui::Decoration mid = s.look();
  EXPECT_EQ(mid.color, ui::lerp(ui::Color(0xFF000000), ui::Color(0xFFC8C8C8), 0.5));
  EXPECT_EQ(mid.borderColor, mid.color);
  EXPECT_DOUBLE_EQ(mid.borderWidth, 1.5);
  s.at(140);
  EXPECT_EQ(s.look().color, ui::Color(0xFFC8C8C8));
  EXPECT_DOUBLE_EQ(s.look().borderWidth, 2);
}

// The reversal at 70 ms starts a full new run from the grey reached by then, about 100 per
// channel. At 140 ms that run is only half done, so the box is not yet black; it gets there at 70
// + 140 = 210 ms.
TEST(AnimatedBox, AChangeMidRunStartsFromTheCurrentLook) {
  LookScene s;
  s.show(0xFF000000, 1);
  s.show(0xFFC8C8C8, 1);
  s.at(70);
  ui::Color mid = s.look().color;
  s.show(0xFF000000, 1);
  EXPECT_EQ(s.look().color, mid) << "no jump back";
  s.at(140);
  EXPECT_NE(s.look().color, ui::Color(0xFF000000)) << "a fresh 140 ms run";
  s.at(210);
  EXPECT_EQ(s.look().color, ui::Color(0xFF000000));
}

}  // namespace
}  // namespace plumo::desk
