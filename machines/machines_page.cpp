/*
 * Builds a scrolling gallery of example machines. A table pairs each title and blurb with a
 * function that produces the machine's declaration, and the page turns an entry into a card only
 * when the item builder is called with its index. The table is static, which lets that builder
 * refer to it after the page function has returned.
 */
#include "machines/machines_page.h"

#include <memory>

#include "desk/tokens/desk_tokens.h"
#include "machines/examples.h"
#include "machines/machine_view.h"
#include "ui/layout.h"
#include "ui/lazy_column.h"
#include "ui/text.h"

namespace plumo::machines {

using namespace ui;

// Built on first use and kept until the program ends. The third member is the function itself, so
// no declaration is made here.
const std::vector<GalleryEntry>& machineGallery() {
  static const std::vector<GalleryEntry> gallery{
      {"Dial indicator",
       "A magnetic base carrying a gauge over a carriage of gauge blocks. Slide the carriage, raise the plunger; the "
       "needle turns once per 20 units of travel.",
       dialIndicator},
      {"Turning dial",
       "A graduated dial on a stand, driven by a hand knob a quarter its radius. A full turn of the knob moves the dial "
       "a quarter turn \u2014 three of its twelve marks \u2014 and the other way. A spring pawl holds it against a "
       "reverse turn.",
       turningDial},
      {"Well hoist",
       "A hand crank through a 1:3 reduction to a rope drum, with a belt-driven flywheel. One turn of the handle is "
       "16.8 units of rope \u2014 mechanical advantage you can wind.",
       wellHoist},
  };
  return gallery;
}

namespace {

El intro(const app::MockPalette& palette) {
  El body = flex({.axis = Axis::vertical,
                  .crossAlign = CrossAlign::stretch,
                  .mainSize = MainSize::min,
                  .spacing = 8,
                  .children = {desk::eyebrow("Machines \u00b7 engine", palette),
                               text("Isometric part trees", {.weight = 700, .size = 24, .color = palette.ink}),
                               text("Each of these is a declaration \u2014 parts built from box, cylinder, lathe, tube and "
                                    "extrude; joints with limits, springs and motors; gears, belts and ropes between "
                                    "them. The app's own code owns the matrices and the solver; the declaration says "
                                    "only what the machine is. Drag a slider to work it, and read the audit beside the "
                                    "drawing: every check must be at zero before a figure is worth showing anybody.",
                                    {.size = 12, .color = palette.inkMuted})}});
  return desk::glassPane({.palette = &palette, .child = std::move(body), .radius = 16, .insets = Insets::all(18)});
}

// The entry's builder runs on each call and its result gets a new shared pointer, which the view
// takes for a new declaration even when the content is equal. Controls and rebuild stay empty, so
// the declaration is fixed for the life of the card.
El card(const app::MockPalette& palette, const GalleryEntry& entry) {
  auto view = std::make_shared<MachineView>();
  view->palette = palette;
  view->title = entry.title;
  view->subtitle = entry.blurb;
  view->spec = std::make_shared<const nlohmann::json>(entry.builder());
  view->standing = true;
  return view;
}

}  // namespace

El machinesPage(MachinesPageProps p) {
  // A null palette falls back to the light one. The item builder captures this copy by value,
  // since it may run after the caller's palette is gone.
  const app::MockPalette palette = p.palette ? *p.palette : app::lightPalette;
  const auto& gallery = machineGallery();
  return lazyColumn({.itemCount = static_cast<int>(gallery.size()) + 1,
                     .builder =
                         [palette, &gallery](int i) {
                           // Index 0 is the introduction, so item i shows entry i - 1: three
                           // entries make four items, and item 3 shows gallery[2].
                           El item = i == 0 ? intro(palette) : card(palette, gallery[static_cast<size_t>(i - 1)]);
                           return align(Alignment::topCenter(), maxWidth(640, std::move(item)));
                         },
                     .estimatedExtent = 600,
                     .spacing = 22,
                     .padding = {20, 64, 20, 40}});
}

}  // namespace plumo::machines
