// The calibration editor's frame and drags, and the two quad painters rendered to pixels.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <memory>

#include "capture/warp/calibration.h"

namespace plumo::capture {
namespace {

// These tests drive a CalibrationEditor through frame fitting, handle drags and quarter turns,
// then run the two painters on a white cairo canvas and read back single pixels. The editor keeps
// corners as fractions of the photo, and the caller passes the fitted frame into each drag call,
// so the expected corners follow from pointer position and frame alone. A drag runs panStart,
// panUpdate, panEnd, and the dragged index lives in the editor between those calls. The painter
// tests compare chosen pixels against blended colours worked out by hand, within a tolerance.
TEST(CalibrationEditor, ThePhotoIsFittedIntoTheArea) {
  CalibrationEditor e(CameraWarp::identity());
  EXPECT_EQ(e.frameRect(800, 800), (FrameRect{0, 0, 800, 800})) << "before the size is known";
  e.setImageSize(4000, 3000);
  EXPECT_EQ(e.frameRect(800, 800), (FrameRect{0, 100, 800, 600}));
  e.setImageSize(3000, 4000);
  EXPECT_EQ(e.frameRect(800, 800), (FrameRect{100, 0, 600, 800}));
}

// The limit is exclusive: 27 pixels away grabs the handle and exactly 28 does not. The last case
// steps 27/√2 on both axes, so its straight-line distance is again 27.
TEST(CalibrationEditor, DragsTakeTheNearestHandleWithin28Pixels) {
  const FrameRect frame{0, 100, 800, 600};
  struct Case {
    double x, y;
    int index;
  };
  // TL sits at (0, 100), TR at (800, 100).
  for (const auto& c : {Case{28, 100, -1}, Case{27, 100, 0}, Case{0, 128, -1}, Case{800, 127, 1},
                        Case{800 - 27 / std::sqrt(2.0), 100 + 27 / std::sqrt(2.0), 1}}) {
    CalibrationEditor e(CameraWarp::identity());
    e.setImageSize(4000, 3000);
    e.panStart(c.x, c.y, frame);
    EXPECT_EQ(e.dragIndex(), c.index) << c.x << "," << c.y;
    // panUpdate reports whether a handle is held, so a start that missed makes the later move
    // return false.
    EXPECT_EQ(e.panUpdate(400, 400, frame), c.index >= 0);
    if (c.index < 0) {
      EXPECT_EQ(e.corners(), CameraWarp::identity().corners) << "nothing moves";
    }
  }

  // Equidistant from TL and TR: TL, the one listed first.
  CameraWarp close = CameraWarp::identity();
  // In the 800 × 600 frame these corners lie at x = 392 and x = 408, both at y = 100 + 0.5 · 600 =
  // 400, so a press at (400, 400) is 8 pixels from each.
  close.corners[0] = {0.49, 0.5};
  close.corners[1] = {0.51, 0.5};
  CalibrationEditor e(close);
  e.panStart(400, 400, frame);
  EXPECT_EQ(e.dragIndex(), 0);

  // Past the photo's edge the handle stays on it.
  e.panUpdate(900, 750, frame);
  EXPECT_EQ(e.corners()[0], (WarpPoint{1, 1}));
  // Unclamped this would be (-20/800, (40 - 100)/600) = (-0.025, -0.1); each axis is held to 0..1.
  e.panUpdate(-20, 40, frame);
  EXPECT_EQ(e.corners()[0], (WarpPoint{0, 0}));
  // 200/800 and (250 - 100)/600 both give 0.25. The drag survived the two clamped moves, so
  // leaving the photo does not let go of the handle.
  e.panUpdate(200, 250, frame);
  EXPECT_EQ(e.corners()[0], (WarpPoint{0.25, 0.25}));
  e.panEnd();
  EXPECT_EQ(e.dragIndex(), -1);
  EXPECT_FALSE(e.panUpdate(300, 300, frame));
}

TEST(CalibrationEditor, TurnsAndReset) {
  CalibrationEditor e(CameraWarp::identity());
  for (int i = 0; i < 3; ++i) e.rotate();
  EXPECT_EQ(e.rotateTooltip(), "Rotate 90\xC2\xB0 (currently 270\xC2\xB0)");
  e.rotate();
  EXPECT_EQ(e.rotation(), 0);
  // One turn is left on and a corner is moved as well, so reset has to clear both before the
  // result counts as identity.
  e.rotate();
  e.setImageSize(100, 100);
  e.panStart(0, 0, {0, 0, 100, 100});
  e.panUpdate(10, 10, {0, 0, 100, 100});
  EXPECT_FALSE(e.result().isIdentity());
  e.reset();
  EXPECT_TRUE(e.result().isIdentity());
}

struct Canvas {
  Canvas(int w, int h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy),
        cr(cairo_create(surface.get()), cairo_destroy) {
    // A white, opaque background makes a dimmed pixel a plain grey whose level gives the opacity
    // of the black over it.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
  }
  // Red, green and blue of a pixel.
  std::array<int, 3> at(int x, int y) {
    // Cairo may hold back drawing, so the surface must be flushed before its memory is read
    // directly.
    cairo_surface_flush(surface.get());
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels.
    const auto* row = cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
  }
  // Declared before cr because members are built in this order and destroyed in reverse: the
  // context needs the surface to exist first.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr;
};

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 3) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  return true;
}

TEST(QuadPainters, CalibrationQuadDimsOutsideAndDrawsLabelledHandles) {
  Canvas c(400, 300);
  CameraWarp warp = CameraWarp::identity();
  warp.corners = {WarpPoint{0.25, 0.25}, WarpPoint{0.75, 0.25}, WarpPoint{0.75, 0.75}, WarpPoint{0.25, 0.75}};
  paintQuad(c.cr.get(), 400, 300, FrameRect{0, 0, 400, 300}, warp.corners);
  if (std::getenv("PLUMO_PAINTER_PNG")) cairo_surface_write_to_png(c.surface.get(), "/tmp/plumo_quad.png");
  EXPECT_TRUE(near(c.at(20, 20), {128, 128, 128})) << "black at 50 % over white";
  EXPECT_TRUE(near(c.at(200, 150), {255, 255, 255})) << "inside untouched";
  // The handle's centre is (100, 75). This point is 13 pixels away, within the radius yet off the
  // letters in the middle.
  EXPECT_TRUE(near(c.at(100 + 12, 75 + 5), {0x2F, 0x7B, 0xF6}, 10)) << "inside a handle of radius 16";
  EXPECT_TRUE(near(c.at(100 + 16, 75), {255, 255, 255}, 60)) << "its white rim";
  EXPECT_TRUE(near(c.at(100 + 19, 75 - 19), {128, 128, 128})) << "outside the handle";
  // The label: white pixels at the handle's centre where the letters are.
  int white = 0;
  for (int y = 70; y < 80; ++y)
    for (int x = 92; x < 108; ++x) white += near(c.at(x, y), {255, 255, 255}, 40) ? 1 : 0;
  EXPECT_GT(white, 5);
}

TEST(QuadPainters, CropOutlineDimsAt40PercentAndTagsATurn) {
  const uint32_t accent = 0xFFF2A93B;
  CameraWarp warp = CameraWarp::identity();
  // On 400 × 300 the crop runs from (80, 60) to (320, 240), so (200, 60) is the middle of its top
  // edge.
  warp.corners = {WarpPoint{0.2, 0.2}, WarpPoint{0.8, 0.2}, WarpPoint{0.8, 0.8}, WarpPoint{0.2, 0.8}};
  Canvas plain(400, 300);
  paintCropOutline(plain.cr.get(), 400, 300, warp, accent);
  EXPECT_TRUE(near(plain.at(10, 10), {153, 153, 153})) << "black at 40 % over white";
  EXPECT_TRUE(near(plain.at(200, 150), {255, 255, 255}));
  EXPECT_TRUE(near(plain.at(200, 60), {0xF2, 0xA9, 0x3B}, 20)) << "the accent outline";
  EXPECT_TRUE(near(plain.at(280, 75), {255, 255, 255})) << "no tag without a turn";

  warp.quarterTurns = 1;
  Canvas turned(400, 300);
  paintCropOutline(turned.cr.get(), 400, 300, warp, accent);
  if (std::getenv("PLUMO_PAINTER_PNG")) cairo_surface_write_to_png(turned.surface.get(), "/tmp/plumo_outline.png");
  // The tag's top left is at the second corner (320, 60) moved by (-50, +8): accent at 80 %.
  const auto tag = turned.at(272, 70);
  // Each channel is 0.8 · accent + 0.2 · 255: red 242 gives 244.6, green 169 gives 186.2 and blue
  // 59 gives 98.2.
  EXPECT_TRUE(near(tag, {0xF4, 0xBA, 0x62}, 12)) << tag[0] << "," << tag[1] << "," << tag[2];
  int dark = 0;
  for (int y = 68; y < 86; ++y)
    for (int x = 272; x < 320; ++x) dark += turned.at(x, y)[0] < 80 ? 1 : 0;
  EXPECT_GT(dark, 10) << "the label's dark text";
}

}  // namespace
}  // namespace plumo::capture
