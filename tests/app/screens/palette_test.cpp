/*
 * Checks how a palette is looked up by brightness and accent, how it is copied, and how a theme
 * hands it to the elements below. Many checks compare addresses, because the theme tests tie a
 * reader's rebuild to the palette object. PaletteReader turns the palette it finds into a visible
 * tag and bumps a counter owned by ThemeTest, so a test can show a tree again and see whether the
 * reader was built.
 */
#include "app/screens/palette.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

using namespace plumo;
using app::Brightness;
using app::MockPalette;
using app::ThemeAccent;

namespace {

TEST(ResolvePalette, MarigoldAnswersTheConstantsThemselves) {
  EXPECT_EQ(&app::resolvePalette(Brightness::light, ThemeAccent::marigold), &app::lightPalette);
  EXPECT_EQ(&app::resolvePalette(Brightness::dark, ThemeAccent::marigold), &app::darkPalette);
}

TEST(ResolvePalette, OtherAccentsChangeOnlyTheAccentPairAndAreCached) {
  struct Case {
    ThemeAccent accent;
    uint32_t fill, deep;
  } cases[] = {{ThemeAccent::teal, 0xFF2FA79B, 0xFF1E837A},
               {ThemeAccent::rose, 0xFFE0748B, 0xFFC2536A},
               {ThemeAccent::violet, 0xFF9781DE, 0xFF7862C4},
               {ThemeAccent::sky, 0xFF4C93D6, 0xFF2F72B4}};
  for (const auto& c : cases) {
    for (const MockPalette* base : {&app::lightPalette, &app::darkPalette}) {
      Brightness b = base->isDark ? Brightness::dark : Brightness::light;
      // Marks a failure with accent times ten plus brightness, both as enum values: accent 2 with
      // brightness 1 would read 21.
      SCOPED_TRACE(static_cast<int>(c.accent) * 10 + static_cast<int>(b));
      const MockPalette& p = app::resolvePalette(b, c.accent);
      // The second lookup must return the same object, not an equal copy.
      EXPECT_EQ(&app::resolvePalette(b, c.accent), &p);
      EXPECT_EQ(p.accent, ui::Color(c.fill));
      EXPECT_EQ(p.accentDeep, ui::Color(c.deep));
      // Putting the base accents back must give the base palette again, so a difference in any
      // other compared field fails here.
      EXPECT_EQ(p.copyWith(base->accent, base->accentDeep), *base);
    }
  }
}

TEST(ResolvePalette, DarkRoseKeepsTheDarkValues) {
  const MockPalette& p = app::resolvePalette(Brightness::dark, ThemeAccent::rose);
  EXPECT_TRUE(p.isDark);
  EXPECT_EQ(p.paper, ui::Color(0xFF17140F));
  EXPECT_EQ(p.glassEdge, ui::Color(0x1FFFFFFF));
  EXPECT_EQ(p.teal, ui::Color(0xFF46A9A0));
}

TEST(MockPaletteCopy, OmittedAccentColoursKeepTheirValue) {
  // nullopt keeps the accent, while the second argument replaces accentDeep alone.
  MockPalette p = app::lightPalette.copyWith(std::nullopt, 0xFF000001);
  EXPECT_EQ(p.accent, app::lightPalette.accent);
  EXPECT_EQ(p.accentDeep, ui::Color(0xFF000001));
  EXPECT_EQ(app::lightPalette.copyWith(), app::lightPalette);
}

// Shows the palette it reads, and counts its builds.
struct PaletteReader : ui::StatelessElement {
  // build() is const, so the count is kept through a pointer to an integer outside the element.
  int* builds;
  explicit PaletteReader(int* builds) : builds(builds) {}
  ui::El build(ui::BuildContext& ctx) const override {
    ++*builds;
    const MockPalette& p = app::PlumoTheme::of(ctx);
    // "light" needs the address of the constant itself. An equal copy of the light palette would
    // be tagged "other".
    return ui::test::tagged(&p == &app::lightPalette ? "light" : p.isDark ? "dark" : "other", nullptr, 5, 5);
  }
};

struct ThemeTest : ui::test::UiFixture {
  int builds = 0;
  // Each show() in a test gets this same element, so a rebuild comes from the palette and not from
  // a new reader.
  ui::El reader = std::make_shared<PaletteReader>(&builds);
};

TEST_F(ThemeTest, WithoutAThemeAboveTheLightPaletteApplies) {
  show(ui::padding({.left = 1}, reader));
  EXPECT_TRUE(shows("light"));
}

TEST_F(ThemeTest, ReadersRebuildOnlyForANewPaletteObject) {
  show(app::plumoTheme(app::darkPalette, ui::padding({.left = 1}, reader)));
  ASSERT_TRUE(shows("dark"));
  int before = builds;
  // The theme and padding elements are new but the palette object is the same, so the count must
  // not move.
  show(app::plumoTheme(app::darkPalette, ui::padding({.left = 1}, reader)));
  EXPECT_EQ(builds, before);
  show(app::plumoTheme(app::lightPalette, ui::padding({.left = 1}, reader)));
  EXPECT_EQ(builds, before + 1);
  EXPECT_TRUE(shows("light"));
}

}  // namespace
