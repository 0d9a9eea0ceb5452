// The avatar chooser on a real state hub with the shipped catalogue (atlases drawn by the build):
// its tiles, the ring on the chosen one, a tap choosing, and the tiles' own pictures.
#include "tutor/panel/avatar_picker.h"

#include <cmath>

#include "app/state/app_state.h"
#include "tests/tutor/panel/panel_fixture.h"

namespace plumo::tutor::test {
namespace {

class Picker : public ScreenTest {
 protected:
  void loadShipped() {
    auto t = state.loadAvatars();
    ASSERT_TRUE(t.done());
    ASSERT_EQ(state.avatars.size(), 7u);
  }
  std::vector<ui::SemanticNode> tiles() {
    root.flush();
    std::vector<ui::SemanticNode> out;
    for (const auto& n : root.semantics())
      if (n.role == "button") out.push_back(n);
    return out;
  }
  app::AppState state{clock};
};

TEST_F(Picker, AnEmptyCatalogueShowsNothing) {
  show(ui::center(avatarPicker(state, app::lightPalette)));
  EXPECT_FALSE(shows("avatar picker"));
  EXPECT_TRUE(tiles().empty());
}

TEST_F(Picker, SevenTilesFourARowCentredWithTheChosenOneSelected) {
  loadShipped();
  show(ui::center(avatarPicker(state, app::lightPalette)));
  auto all = tiles();
  ASSERT_EQ(all.size(), 7u);
  auto grid = find("avatar picker");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rect.width, 348);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].label, state.avatars[i].name);
    EXPECT_EQ(all[i].rect.width, 72);
    EXPECT_EQ(bool(all[i].states & ui::kSemanticSelected), i == 0) << i;
  }
  // Four in the first row 20 apart; the three of the second centred under them, 20 below.
  for (size_t i = 1; i < 4; ++i) EXPECT_DOUBLE_EQ(all[i].rect.x - all[i - 1].rect.x, 92);
  EXPECT_DOUBLE_EQ(all[4].rect.x - all[0].rect.x, 46);
  EXPECT_DOUBLE_EQ(all[4].rect.y - all[0].rect.y, all[0].rect.height + 20);
}

TEST_F(Picker, ATapChoosesTheAvatarAndMovesTheRing) {
  loadShipped();
  show(ui::center(avatarPicker(state, app::lightPalette)));
  const std::string third = state.avatars[2].name;
  tap("button", third);
  EXPECT_EQ(state.avatarId, state.avatars[2].id);
  auto all = tiles();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_FALSE(all[0].states & ui::kSemanticSelected);
  EXPECT_TRUE(all[2].states & ui::kSemanticSelected);
  // A choice made elsewhere moves the ring too.
  auto t = state.setAvatar(state.avatars[5].id);
  settle();
  EXPECT_TRUE(tiles()[5].states & ui::kSemanticSelected);
}

TEST_F(Picker, TilesShowTheirAtlasNotTheFallbackAndHoverGrowsTheCircle) {
  loadShipped();
  show(ui::center(avatarPicker(state, app::lightPalette)));
  settle(async::Millis(50));
  auto first = tiles()[0];
  const ui::Point centre{first.rect.x + 36, first.rect.y + 36};
  auto image = root.render();
  const uint32_t accent = app::lightPalette.accent.argb;
  EXPECT_NE(image->pixel(int(centre.x), int(centre.y)) | 0xFF000000, accent | 0xFF000000);
  // Just outside the resting circle: empty at rest, covered once the hovered circle has grown
  // (the glow alone is faint there).
  const int outside = int(centre.x + 38);
  EXPECT_EQ(image->pixel(outside, int(centre.y)) >> 24, 0u);
  ui::PointerEvent e;
  e.kind = ui::PointerKind::mouse;
  e.phase = ui::PointerPhase::hover;
  e.position = centre;
  root.dispatchPointer(e);
  settle(async::Millis(200));
  EXPECT_EQ(root.render()->pixel(outside, int(centre.y)) >> 24, 0xFFu);
}

}  // namespace
}  // namespace plumo::tutor::test
