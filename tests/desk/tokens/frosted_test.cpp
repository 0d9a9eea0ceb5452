// The glass pane's frosted backdrop and kept shadow against committed pictures of them: over a busy
// opaque picture, running off the window's bottom, and under a clip that shows only part of the
// backdrop, at several device scales. PLUMO_UPDATE_GOLDEN=1 rewrites the pictures.
#include "desk/tokens/frosted.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "base/async/fake_scheduler.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(PLUMO_DESK_GOLDEN_DIR);

// Stripes of colour crossed by dark discs: sharp edges in both directions.
ui::El busyPicture() {
  return ui::customPaint({.painter = [](cairo_t* cr, ui::Size s) {
    const uint32_t colours[] = {0xFFE8C15A, 0xFF3B7FC4, 0xFFF4F1EA, 0xFFC2543B, 0xFF2FA79B};
    for (int i = 0; i * 18 < s.width; ++i) {
      ui::Color(colours[i % 5]).apply(cr);
      cairo_rectangle(cr, i * 18, 0, 18, s.height);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.15);
    for (int i = 0; i < 7; ++i) {
      cairo_arc(cr, 20 + i * 33, 25 + (i * 47) % 120, 9 + i % 3 * 4, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 0, 150);
    cairo_line_to(cr, s.width, 10);
    cairo_stroke(cr);
  }});
}

ui::El over(std::vector<ui::El> top) {
  std::vector<ui::El> layers{ui::fill(busyPicture())};
  for (auto& t : top) layers.push_back(std::move(t));
  return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)});
}

// A bare frosted rectangle that runs past the bottom of the picture.
ui::El offTheBottom() {
  return over({ui::positioned({.left = 20, .top = 30, .width = 200, .height = 300,
                               .child = frostedBackdrop(26, 16, ui::box({}))})});
}

// A frosted rectangle inside a clipped band, as a scrolled panel shows its pane: it starts above
// the band and ends below it.
ui::El clippedPane() {
  ui::El pane = ui::positioned({.left = 14, .top = -70, .width = 150, .height = 360,
                                .child = frostedBackdrop(26, 16, ui::box({}))});
  return over({ui::positioned({.left = 30, .top = 40, .width = 190, .height = 90,
                               .child = ui::layer({.clip = ui::Clip::rect, .child = ui::stack({std::move(pane)})})})});
}

// A whole glass pane, its kept shadow below it, over the picture and running past its bottom.
ui::El glassOver() {
  return over({ui::positioned({.left = 40, .top = 24, .width = 160, .height = 200,
                               .child = glassPane({.child = ui::box({}), .radius = 16, .fill = true})})});
}

struct Scene {
  const char* name;
  std::function<ui::El()> build;
  double scale;
};

TEST(FrostedBackdrop, StaysWithinRoundingOfItsPictures) {
  const Scene scenes[] = {{"frosted_bottom_1x", offTheBottom, 1}, {"frosted_bottom_2x", offTheBottom, 2},
                          {"frosted_clipped_1x", clippedPane, 1}, {"frosted_clipped_1_5x", clippedPane, 1.5},
                          {"glass_pane_1x", glassOver, 1}, {"glass_pane_2x", glassOver, 2}};
  async::FakeScheduler clock;
  for (const auto& s : scenes) {
    auto img = ui::renderElement(s.build(), {240, 160}, s.scale, clock);
    auto path = kGolden / (std::string(s.name) + ".png");
    if (std::getenv("PLUMO_UPDATE_GOLDEN")) img->writePng(path.string());
    ui::ImageSurface ref(cairo_image_surface_create_from_png(path.c_str()));
    ASSERT_EQ(cairo_surface_status(ref.get()), CAIRO_STATUS_SUCCESS) << path;
    ASSERT_EQ(ref.width(), img->width()) << s.name;
    ASSERT_EQ(ref.height(), img->height()) << s.name;
    int worst = 0;
    long off = 0;
    for (int y = 0; y < img->height(); ++y)
      for (int x = 0; x < img->width(); ++x) {
        uint32_t p = img->pixel(x, y), q = ref.pixel(x, y);
        int d = 0;
        for (int sh : {0, 8, 16, 24}) d = std::max(d, std::abs(int((p >> sh) & 0xFF) - int((q >> sh) & 0xFF)));
        worst = std::max(worst, d);
        off += d > 1;
      }
    EXPECT_LE(worst, 3) << s.name;
    EXPECT_LE(off, img->width() * img->height() / 100) << s.name << ": pixels more than one step off";
  }
}

}  // namespace
}  // namespace plumo::desk
