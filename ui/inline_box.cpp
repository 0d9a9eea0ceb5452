/*
 * Places InlineBox objects within Pango text. addInlineBoxAttr attaches a shape attribute that
 * reserves the box's rectangle in the line, and renderShape paints the box there when the layout
 * is drawn. Each attribute owns a heap-allocated shared_ptr, which Pango duplicates and deletes
 * through copyBox and freeBox, so the box lives as long as any copy of the attribute.
 */
#include "ui/inline_box.h"

#include <pango/pangocairo.h>

#include <mutex>

#include "ui/text.h"

namespace plumo::ui {
namespace {

// Pango calls this with the current point on the baseline at the shape's origin.
void renderShape(cairo_t* cr, PangoAttrShape* attr, gboolean doPath, gpointer) {
  if (doPath || !attr->data) return;
  const auto* box = static_cast<const std::shared_ptr<const InlineBox>*>(attr->data);
  if (!*box || !(*box)->paint) return;
  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  cairo_save(cr);
  cairo_translate(cr, x + double(attr->logical_rect.x) / PANGO_SCALE, y + double(attr->logical_rect.y) / PANGO_SCALE);
  (*box)->paint(cr);
  cairo_restore(cr);
}

gpointer copyBox(gconstpointer data) {
  return new std::shared_ptr<const InlineBox>(*static_cast<const std::shared_ptr<const InlineBox>*>(data));
}
void freeBox(gpointer data) { delete static_cast<std::shared_ptr<const InlineBox>*>(data); }

}  // namespace

void addInlineBoxAttr(PangoAttrList* attrs, std::shared_ptr<const InlineBox> box, size_t start, size_t end,
                      double fontSize) {
  static std::once_flag once;
  std::call_once(once, [] { pango_cairo_context_set_shape_renderer(textContext(), renderShape, nullptr, nullptr); });
  // Offsets are from the baseline, negative upwards. A centred box of height 20 at font size 10
  // gets -13, so it reaches 13 above and 7 below.
  const double top = box->align == InlineBox::Align::baseline ? -box->baseline
                                                               : -(box->size.height / 2 + 0.3 * fontSize);
  PangoRectangle rect{0, static_cast<int>(top * PANGO_SCALE), static_cast<int>(box->size.width * PANGO_SCALE),
                      static_cast<int>(box->size.height * PANGO_SCALE)};
  auto* data = new std::shared_ptr<const InlineBox>(std::move(box));
  PangoAttribute* a = pango_attr_shape_new_with_data(&rect, &rect, data, copyBox, freeBox);
  // Pango counts these indices in bytes of UTF-8, with the end exclusive.
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(attrs, a);
}

}  // namespace plumo::ui
