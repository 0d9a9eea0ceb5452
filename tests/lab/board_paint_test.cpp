// The lab board's painter on an image surface: a command that throws or leaves Cairo in error is
// dropped, and the commands after it still paint where the caller's context would.
#include "lab/board_paint.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plumo::lab {
namespace {

// The whole board filled red (1024 × 768 board units).
const tutor::DrawCmd kRedBoard = tutor::DrawCmd_Rect{0, 0, 1024, 768, "#FF0000", true, 1};

uint32_t pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

TEST(BoardPaint, ACommandThatFailsLeavesTheLaterOnesPainted) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 96);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, 64, 48);        // the board fills the lower right quarter
  cairo_rectangle(cr, 0, 0, 32, 48);  // and only its left half shows
  cairo_clip(cr);
  int calls = 0;
  auto paintOne = [&](cairo_t* c, ui::Size size, const tutor::DrawCmd& cmd) {
    switch (calls++) {
      case 0:
        cairo_scale(c, 0, 0);  // an error no later call on this context can clear
        break;
      case 1:
        throw std::runtime_error("broken command");
      default:
        break;
    }
    paintBoardCommand(c, size, cmd);
  };
  paintCommandsApart(cr, {64, 48}, {kRedBoard, kRedBoard, kRedBoard}, paintOne);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(pixel(surface, 80, 70), 0xFFFF0000u);
  EXPECT_EQ(pixel(surface, 110, 70), 0u);  // clipped
  EXPECT_EQ(pixel(surface, 30, 20), 0u);   // outside the translated board
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace plumo::lab
