/*
 * Isolates the commands of a frame from one another. The caller's target, transform and clip are
 * read once, and each command then gets a fresh context set up the same way. Its drawing reaches
 * the target only if it ended without an exception or a Cairo error.
 */
#include "lab/board_paint.h"

#include "canvas/painting/oscal_painter.h"

namespace plumo::lab {

namespace {

// The clip of the caller's context, to give each command's context the same one.
class ClipCopy {
 public:
  explicit ClipCopy(cairo_t* cr) : rects_(cairo_copy_clip_rectangle_list(cr)) {
    cairo_clip_extents(cr, &x0_, &y0_, &x1_, &y1_);
  }
  ~ClipCopy() { cairo_rectangle_list_destroy(rects_); }
  ClipCopy(const ClipCopy&) = delete;
  ClipCopy& operator=(const ClipCopy&) = delete;

  // The rectangles and the extents are in user space, so the target context must already have the
  // transform they were read under. An empty clip gives no rectangles, and clipping to the empty
  // path then hides everything, as it should.
  void apply(cairo_t* cr) const {
    if (rects_->status == CAIRO_STATUS_SUCCESS) {
      for (int i = 0; i < rects_->num_rectangles; ++i) {
        const cairo_rectangle_t& r = rects_->rectangles[i];
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      }
    } else {
      cairo_rectangle(cr, x0_, y0_, x1_ - x0_, y1_ - y0_);  // a clip no rectangles describe: its extents
    }
    cairo_clip(cr);
  }

 private:
  cairo_rectangle_list_t* rects_;
  double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

}  // namespace

void paintBoardCommand(cairo_t* cr, ui::Size size, const tutor::DrawCmd& cmd) {
  static const canvas::BoardImages noImages;
  // The painter takes a pointer to a list, so the command is wrapped in one that outlives paint().
  const std::vector<tutor::DrawCmd> one{cmd};
  canvas::OscalPainter painter;
  painter.commands = &one;
  painter.images = &noImages;
  painter.onNeedImage = [](const std::string&) {};
  painter.paint(cr, size);
}

void paintCommandsApart(cairo_t* cr, ui::Size size, const std::vector<tutor::DrawCmd>& frame,
                        const CommandPainter& paintOne) {
  if (frame.empty() || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_t* target = cairo_get_group_target(cr);
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  const ClipCopy clip(cr);
  for (const auto& cmd : frame) {
    cairo_t* own = cairo_create(target);
    cairo_set_matrix(own, &matrix);
    clip.apply(own);
    // Drawn into a group first, so a command that fails halfway leaves no part of itself behind.
    cairo_push_group(own);
    bool ok = true;
    try {
      paintOne(own, size, cmd);
    } catch (...) {
      ok = false;
    }
    ok = ok && cairo_status(own) == CAIRO_STATUS_SUCCESS;
    // Popped after a failure too; the pop also restores the state saved by the push, so the group
    // is laid down under the caller's transform and clip.
    cairo_pattern_t* group = cairo_pop_group(own);
    if (ok) {
      cairo_set_source(own, group);
      cairo_paint(own);
    }
    cairo_pattern_destroy(group);
    cairo_destroy(own);
  }
}

}  // namespace plumo::lab
