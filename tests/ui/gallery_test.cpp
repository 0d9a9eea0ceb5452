// Screenshot tests of the gallery's blocks: rendered headless and compared with the committed
// reference images within a small per-pixel tolerance. Blocks with text are checked through
// the semantic dump instead, since fonts differ between machines.
// PLUMO_UPDATE_GOLDEN=1 rewrites the references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/async/fake_scheduler.h"
#include "ui/gallery/gallery.h"
#include "ui/root.h"

namespace plumo::ui {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(PLUMO_UI_GOLDEN_DIR);

// Share of pixels whose channels all lie within `tolerance` of the reference.
double matching(const ImageSurface& a, const ImageSurface& b, int tolerance) {
  if (a.width() != b.width() || a.height() != b.height()) return 0;
  long good = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
      bool ok = true;
      for (int s : {0, 8, 16, 24}) ok = ok && std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)) <= tolerance;
      good += ok;
    }
  return double(good) / double(a.width() * a.height());
}

class GalleryBlocks : public ::testing::TestWithParam<std::string> {};

TEST_P(GalleryBlocks, MatchesReference) {
  async::FakeScheduler clock;
  for (auto& b : gallery::blocks()) {
    if (b.name != GetParam()) continue;
    auto img = renderElement(b.scene, b.size, 1, clock);
    auto path = kGolden / (b.name + ".png");
    if (std::getenv("PLUMO_UPDATE_GOLDEN")) img->writePng(path.string());
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    ImageSurface ref(cairo_image_surface_create_from_png(path.c_str()));
    ASSERT_EQ(cairo_surface_status(ref.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_GE(matching(*img, ref, 6), 0.995) << b.name;
    return;
  }
  FAIL() << "no block " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Pixels, GalleryBlocks,
                         ::testing::Values("decorations", "layout", "layers", "frost", "controls"),
                         [](const auto& info) { return info.param; });

TEST(Gallery, TextBlocksListTheirTextsAndRectangles) {
  async::FakeScheduler clock;
  for (auto& b : gallery::blocks()) {
    if (!b.hasText) continue;
    UiRoot root(clock);
    root.resize(b.size);
    root.setContent(b.scene);
    auto sem = root.semantics();
    auto find = [&](const std::string& label) -> const SemanticNode* {
      for (auto& s : sem)
        if (s.label == label) return &s;
      return nullptr;
    };
    if (b.name == "typography") {
      auto* eyebrow = find("TOOLKIT");
      auto* title = find("Study notebook");
      auto* rich = find("Ink colour and size");
      ASSERT_TRUE(eyebrow && title && rich) << root.semanticDump();
      EXPECT_EQ(eyebrow->rect.x, 12);
      EXPECT_EQ(eyebrow->rect.y, 12);
      EXPECT_EQ(title->rect.y, eyebrow->rect.bottom() + 6);
      EXPECT_GT(title->rect.height, eyebrow->rect.height);  // 22 px type over 11 px
      EXPECT_EQ(rich->rect.width, b.size.width - 24);       // stretched across the column
    }
    if (b.name == "list") {
      ASSERT_TRUE(find("Row 0") && find("Row 4")) << root.semanticDump();
      EXPECT_NEAR(find("Row 4")->rect.center().y, 4 * 24 + 12, 1);  // centred in its 24 px row
      EXPECT_EQ(find("Row 5"), nullptr);  // 120 / 24 rows in view, the rest never built
    }
  }
}

}  // namespace
}  // namespace plumo::ui
