/*
 * Shows the app wrapper around a probe and checks that changes of theme mode and accent in
 * AppState reach both the content and the window buttons. The usual path is to change `state`,
 * flush the root, then read the palette address and build count the probe kept. The buttons are
 * judged by a pixel of their fill instead. The window manager channel is shared, so SetUp()
 * installs a handler before the app is shown and TearDown() clears it after the app is gone.
 */
#include "app/screens/plumo_app.h"

#include <gtest/gtest.h>

#include "app/platform/method_channels.h"
#include "app/screens/palette.h"
#include "app/screens/window_buttons.h"
#include "tests/app/screens/pixels.h"
#include "tests/ui/ui_fixture.h"

using namespace plumo;
using namespace plumo::ui;
using app::Brightness;
using app::ThemeAccent;
using app::ThemeMode;

namespace {

constexpr double kScale = 2;

// Keeps the palette it last read, and counts its builds.
struct PaletteProbe : StatelessElement {
  // Held through a shared pointer, because build() is const and still has to record what it saw.
  struct Seen {
    const app::MockPalette* palette = nullptr;
    int builds = 0;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  El build(BuildContext& ctx) const override {
    seen->palette = &app::PlumoTheme::of(ctx);
    ++seen->builds;
    return box({.decoration = {.color = 0xFF000000}});
  }
};

struct PlumoAppTest : test::UiFixture {
  app::AppState state{clock};
  std::shared_ptr<PaletteProbe> probe = std::make_shared<PaletteProbe>();

  void SetUp() override {
    // Answers every window call with false, so the buttons take the window as not maximised.
    app::MethodChannels::instance().setHandler(
        app::kWindowManagerChannel,
        [](const std::string&, const nlohmann::json&) { return app::ChannelResult(nlohmann::json(false)); });
    show(app::plumoApp(state, probe), {400, 300});
  }
  // The root outlives this fixture's state, so the app goes first.
  void TearDown() override {
    show(box({}));
    app::MethodChannels::instance().setHandler(app::kWindowManagerChannel, nullptr);
  }

  // The resting fill of a window button, inside its circle and clear of the icon.
  uint32_t buttonFill(const std::string& label) {
    // Nine units right of the centre. Minimise spans x 296 to 326, so its centre is (311, 21), the
    // point is (320, 21) and the pixel at scale 2 is (640, 42).
    Point p = rectOf(label).value().center() + Point{9, 0};
    auto image = root.render(kScale);
    return image->pixel(static_cast<int>(p.x * kScale), static_cast<int>(p.y * kScale));
  }
  int count(const std::string& label) {
    int n = 0;
    // The comparison adds 1 for each match, so a second row of buttons would show up as 2.
    for (auto& s : root.semantics()) n += s.label == label;
    return n;
  }
};

TEST_F(PlumoAppTest, ThemeModeSetsTheBrightnessOfTheWindowButtons) {
  // The probe paints black, so the resting fill is the panel at 0.82 over black: 0xFC is 252, and
  // 252 * 0.82 rounds to 207, or 0xCF. near() allows 2 per channel.
  constexpr uint32_t kLightPanel = 0xFFFCFCFD, kDarkPanel = 0xFF1F2229;
  // Without a display there are no GTK settings: the system mode is light.
  EXPECT_TRUE(app::test::near(buttonFill("Minimise"), app::test::overBlack(kLightPanel, 0.82)));
  struct Case {
    ThemeMode mode;
    uint32_t panel;
  } cases[] = {{ThemeMode::dark, kDarkPanel},
               {ThemeMode::light, kLightPanel},
               {ThemeMode::dark, kDarkPanel},
               {ThemeMode::system, kLightPanel}};
  // Each step changes the brightness from the one before. Dark comes just before system, so a
  // system mode that did nothing would be noticed.
  for (const auto& c : cases) {
    state.setThemeMode(c.mode);
    EXPECT_TRUE(app::test::near(buttonFill("Minimise"), app::test::overBlack(c.panel, 0.82)))
        << static_cast<int>(c.mode);
  }
}

TEST_F(PlumoAppTest, TheChosenAccentReachesEveryPaletteReader) {
  EXPECT_EQ(probe->seen->palette, &app::lightPalette);
  state.setAccent(ThemeAccent::rose);
  root.flush();
  EXPECT_EQ(probe->seen->palette, &app::resolvePalette(Brightness::light, ThemeAccent::rose));
  EXPECT_EQ(probe->seen->palette->accent, Color(0xFFE0748B));
  // Only the brightness changes here; the rose accent chosen before has to survive it.
  state.setThemeMode(ThemeMode::dark);
  root.flush();
  EXPECT_EQ(probe->seen->palette, &app::resolvePalette(Brightness::dark, ThemeAccent::rose));
}

TEST_F(PlumoAppTest, ANotificationThatKeepsThePaletteRebuildsNoReader) {
  state.setAccent(ThemeAccent::sky);
  root.flush();
  int builds = probe->seen->builds;
  // Neither setting the accent it already has nor a bare notification changes the palette object,
  // so the reader must stay unbuilt.
  state.setAccent(ThemeAccent::sky);
  state.notifyListeners();
  root.flush();
  EXPECT_EQ(probe->seen->builds, builds);
}

TEST_F(PlumoAppTest, OneRowOfWindowButtonsSitsInTheTopRightCorner) {
  EXPECT_EQ(count("Minimise"), 1);
  EXPECT_EQ(count("Close"), 1);
  EXPECT_EQ(rectOf("Close"), (Rect{400 - 6 - 30, 6, 30, 30}));
}

}  // namespace
