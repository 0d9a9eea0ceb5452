/*
 * Converts pointer drags into normalised corner positions and paints the resulting quad with
 * cairo. The rectangle from frameRect links pixels to the photo: panStart, panUpdate and paintQuad
 * all take it, and need the same one for a handle to be grabbed and moved where it is drawn.
 * panStart picks the corner, panUpdate writes it, and both share dragIndex_, where -1 means no
 * drag. The two painters differ in their mapping: paintQuad goes through a frame, paintCropOutline
 * scales the corners straight to its box.
 */
#include "capture/warp/calibration.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "ui/paint.h"

namespace plumo::capture {

namespace {

// The colour's own alpha byte is multiplied by the argument, so 0xFF2F7BF6 with 0.8 paints at 0.8.
void setColor(cairo_t* cr, uint32_t argb, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0 * alpha);
}

void quadPath(cairo_t* cr, const std::array<std::pair<double, double>, 4>& q) {
  cairo_move_to(cr, q[0].first, q[0].second);
  for (int i = 1; i < 4; ++i) cairo_line_to(cr, q[i].first, q[i].second);
  cairo_close_path(cr);
}

// The area minus the quad, even-odd.
void dimOutside(cairo_t* cr, double w, double h, const std::array<std::pair<double, double>, 4>& q, double alpha) {
  cairo_save(cr);
  // Inside the quad a point is enclosed by both the rectangle and the quad, an even count, so it
  // stays unpainted; outside it is enclosed once and gets dimmed. The save and restore keep this
  // fill rule from reaching later fills.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 0, 0, w, h);
  quadPath(cr, q);
  cairo_set_source_rgba(cr, 0, 0, 0, alpha);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A text's laid-out size, and drawing it with its top left at (x, y).
struct Label {
  // An owned reference that drawLabel releases, so each Label is to be drawn exactly once.
  PangoLayout* layout;
  double width, height;
};
Label label(cairo_t* cr, const std::string& text, int pixels, int weight) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Inter, DejaVu Sans");
  // An absolute size is in Pango units per device unit, so the text does not scale with the font
  // resolution.
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return {layout, double(w), double(h)};
}
void drawLabel(cairo_t* cr, Label l, double x, double y) {
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, l.layout);
  g_object_unref(l.layout);
}

}  // namespace

FrameRect CalibrationEditor::frameRect(double areaWidth, double areaHeight) const {
  if (!imageSize_ || imageSize_->second <= 0 || areaHeight <= 0) return {0, 0, areaWidth, areaHeight};
  const double a = double(imageSize_->first) / imageSize_->second;
  // The photo is wider than the area, so the width decides: 4000 × 3000 in 800 × 800 gives a
  // height of 600 and a top of 100.
  if (a > areaWidth / areaHeight) {
    const double h = areaWidth / a;
    return {0, (areaHeight - h) / 2, areaWidth, h};
  }
  // Here the height decides: 3000 × 4000 in 800 × 600 gives a width of 450 and a left of 175.
  const double w = a * areaHeight;
  return {(areaWidth - w) / 2, 0, w, areaHeight};
}

void CalibrationEditor::panStart(double x, double y, const FrameRect& frame) {
  dragIndex_ = -1;
  // The strict comparison below starts at the grab distance, so a press exactly 28 px from a
  // handle grabs nothing.
  double best = kGrabDistance;
  for (int i = 0; i < 4; ++i) {
    const double cx = frame.left + corners_[size_t(i)].x * frame.width, cy = frame.top + corners_[size_t(i)].y * frame.height;
    const double d = std::hypot(x - cx, y - cy);
    if (d < best) best = d, dragIndex_ = i;  // a tie keeps the earlier corner
  }
}

bool CalibrationEditor::panUpdate(double x, double y, const FrameRect& frame) {
  // The size test also guards the divisions below against an empty frame.
  if (dragIndex_ < 0 || frame.width <= 0 || frame.height <= 0) return false;
  // With a frame of left 175 and width 450, x = 400 gives 0.5, and x = 700 is held at 1.
  corners_[size_t(dragIndex_)] = {std::clamp((x - frame.left) / frame.width, 0.0, 1.0),
                                  std::clamp((y - frame.top) / frame.height, 0.0, 1.0)};
  return true;
}

// The photo's size is kept, so the frame stays the same after a reset.
void CalibrationEditor::reset() {
  corners_ = CameraWarp::identity().corners;
  rotation_ = 0;
}

std::string CalibrationEditor::rotateTooltip() const {
  return "Rotate 90\xC2\xB0 (currently " + std::to_string(rotation_ * 90) + "\xC2\xB0)";
}

void paintQuad(cairo_t* cr, double areaWidth, double areaHeight, const FrameRect& frame,
               const std::array<WarpPoint, 4>& corners) {
  std::array<std::pair<double, double>, 4> q;
  for (size_t i = 0; i < 4; ++i) q[i] = {frame.left + corners[i].x * frame.width, frame.top + corners[i].y * frame.height};
  dimOutside(cr, areaWidth, areaHeight, q, 0.5);
  cairo_save(cr);
  quadPath(cr, q);
  setColor(cr, kCalibrationBlue);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // Same order as the corners array, clockwise from the top left.
  static const char* kNames[] = {"TL", "TR", "BR", "BL"};
  for (size_t i = 0; i < 4; ++i) {
    // Drawing the previous label leaves a current point, and cairo_arc would join it to the circle
    // with a line.
    cairo_new_path(cr);
    cairo_arc(cr, q[i].first, q[i].second, kHandleRadius, 0, 2 * M_PI);
    setColor(cr, kCalibrationBlue);
    // The circle's path is kept for the white ring stroked next.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    Label l = label(cr, kNames[i], 10, 400);
    cairo_set_source_rgb(cr, 1, 1, 1);
    drawLabel(cr, l, q[i].first - l.width / 2, q[i].second - l.height / 2);
  }
  cairo_restore(cr);
}

void paintCropOutline(cairo_t* cr, double width, double height, const CameraWarp& warp, uint32_t accent) {
  std::array<std::pair<double, double>, 4> q;
  for (size_t i = 0; i < 4; ++i) q[i] = {warp.corners[i].x * width, warp.corners[i].y * height};
  dimOutside(cr, width, height, q, 0.4);
  cairo_save(cr);
  quadPath(cr, q);
  setColor(cr, accent);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  if (warp.quarterTurns != 0) {
    Label l = label(cr, "\xE2\x86\xBB " + std::to_string(warp.quarterTurns * 90) + "\xC2\xB0", 12, 600);
    // The tag hangs from the top-right corner, starting 50 px to its left and 8 px below.
    const double x = q[1].first - 50, y = q[1].second + 8;
    // The extra 10 and 4 are twice the 5 and 2 px by which the text is shifted below, which
    // centres it in the tag.
    const double w = l.width + 10, h = l.height + 4;
    ui::roundedRectPath(cr, {x, y, w, h}, 4);
    setColor(cr, accent, 0.8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.07, 0.07, 0.07);
    drawLabel(cr, l, x + 5, y + 2);
  }
  cairo_restore(cr);
}

}  // namespace plumo::capture
