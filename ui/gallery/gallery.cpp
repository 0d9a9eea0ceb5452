/*
 * Builds a set of sample blocks that put the toolkit's drawing, layout, blending, blur, text,
 * input and scrolling elements on show. blocks() calls one builder for each block and pairs its
 * element tree with a name and a size; most builders wrap their content in paper(). The builders
 * share only constants and small helpers, and the tap handler does nothing, so no block depends on
 * another or on an earlier call.
 */
#include "ui/gallery/gallery.h"

#include <cmath>

#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::ui::gallery {
namespace {

// Alpha comes first: kGlass has 0xC6, 198 of 255 or about 78 percent, and kEdge has 0x66, which is
// 40 percent. The glass has to let the blurred stripes through.
constexpr Color kPaper = 0xFFF1EBDD, kInk = 0xFF21314B, kAccent = 0xFFF2A93B, kAccentDeep = 0xFFD98A1E,
                kTeal = 0xFF2E7D77, kGlass = 0xC6F8F9FB, kEdge = 0x66FFFFFF;

El swatch(Color c, double size = 28) {
  return box({.width = size, .height = size, .decoration = {.color = c, .circle = true}});
}

El paper(El child) { return box({.padding = Insets::all(12), .decoration = {.color = kPaper}, .child = std::move(child)}); }

El decorations() {
  // Five boxes of 60 and four gaps of 14 make 356, and the paper's padding of 12 a side brings
  // that to the 380 given in blocks(). The third box has a border and no fill; its radius of 30,
  // half its side, makes it round.
  return paper(row({box({.width = 60, .height = 60, .decoration = {.color = kAccent}}),
                    box({.width = 60, .height = 60, .decoration = {.color = kTeal, .radius = 14}}),
                    box({.width = 60, .height = 60,
                         .decoration = {.borderColor = kInk, .borderWidth = 3, .radius = 30}}),
                    box({.width = 60, .height = 60,
                         .decoration = {.gradient = linearGradient({0, 0}, {1, 1}, {{0, kAccent}, {1, kAccentDeep}}),
                                        .circle = true}}),
                    box({.width = 60, .height = 60,
                         .decoration = {.color = 0xFFFFFFFF, .radius = 12, .shadow = Shadow{0x55000000, {0, 4}, 6}}})},
                   14));
}

El layouts() {
  auto bar = [](Color c, double w, double h) { return box({.width = w, .height = h, .decoration = {.color = c}}); };
  // In the 300 wide block 276 is left inside the padding. The first row's fixed bars and gaps take
  // 30 + 30 + 18, leaving 198 for the two flexible bars. The eight swatches need 8 * 28 + 7 * 6 =
  // 266, so they still fit on one line.
  return paper(column(
      {row({bar(kAccent, 30, 20), expanded(bar(kTeal, NAN, 20)), flexible(2, bar(kInk, NAN, 20)), bar(kAccent, 30, 20)}, 6),
       row({bar(kInk, 20, 20), bar(kInk, 20, 30), bar(kInk, 20, 10)}, 0, MainAlign::spaceEvenly, CrossAlign::end),
       sized(NAN, 60,
             stack({box({.decoration = {.color = 0x22000000, .radius = 8}}),
                    positioned({.left = 8, .top = 8, .child = swatch(kTeal, 20)}),
                    positioned({.right = 8, .bottom = 8, .child = swatch(kAccentDeep, 20)}),
                    center(bar(kAccent, 80, 12))})),
       wrap({.spacing = 6, .runSpacing = 6,
             .children = {swatch(0xFF0D0D0D), swatch(0xFFD91919), swatch(0xFF1A5AE5), swatch(0xFF1AB840),
                          swatch(0xFFFFDD00), swatch(0xFFFF8008), swatch(0xFF9E1FD9), swatch(0xFF26B2CC)}})},
      10, MainAlign::start, CrossAlign::stretch));
}

El layers() {
  // The rotation is applied before the translation: a 30 square turned by 45 degrees about its
  // corner spans about -21 to 21 across and 0 to 42 down, and moving it by (30, 8) brings it
  // inside its 60 square. The two blend layers come last in their stacks because they act on what
  // is painted before them; for clear, the white only marks the area to erase.
  return paper(row(
      {opacity(0.4, box({.width = 60, .height = 60, .decoration = {.color = kInk}})),
       clipRounded(30, box({.width = 60, .height = 60, .decoration = {.gradient = linearGradient({0, 0}, {0, 1}, {{0, kTeal}, {1, kInk}})}})),
       sized(60, 60, align(Alignment::topLeft(),
                           transform(Matrix::rotation(M_PI / 4).then(Matrix::translation(30, 8)),
                                     box({.width = 30, .height = 30, .decoration = {.color = kAccent}})))),
       sized(60, 60, stack({box({.decoration = {.color = kAccent}}),
                            layer({.blend = BlendMode::multiply, .child = box({.decoration = {.color = 0xFF6090FF, .circle = true}})})})),
       sized(60, 60, stack({box({.decoration = {.color = kTeal}}),
                            center(layer({.blend = BlendMode::clear, .child = sized(24, 24, box({.decoration = {.color = 0xFFFFFFFF}}))}))}))},
      14));
}

El frost() {
  std::vector<El> stripes;
  for (int i = 0; i < 12; ++i) stripes.push_back(expanded(box({.decoration = {.color = i % 2 ? kInk : kAccent}})));
  // The stripes must come first, as the blur works on what lies behind it. In the 300 by 120 block
  // the panel is 300 - 80 = 220 by 120 - 40 = 80. All three radii are 22 so that shadow, blur and
  // glass share one outline.
  return stack({row(stripes),
                positioned({.left = 40, .top = 20, .right = 40, .bottom = 20,
                            .child = box({.decoration = {.radius = 22, .shadow = Shadow{0x33000000, {0, 6}, 8}},
                                          .child = backdropBlur({.sigma = 8, .radius = 22,
                                                                 .child = box({.decoration = {.color = kGlass, .borderColor = kEdge,
                                                                                              .borderWidth = 1, .radius = 22}})})})})});
}

El typography() {
  TextStyle eyebrow{.weight = 700, .size = 11, .letterSpacing = 1.5, .color = 0xFF6A7286};
  TextStyle title{.family = "Serif, DejaVu Serif", .weight = 600, .size = 22, .color = kInk};
  TextStyle body{.size = 14, .color = kInk};
  TextStyle figures{.size = 14, .color = kInk, .tabularFigures = true};
  return paper(column(
      {text("TOOLKIT", eyebrow), text("Study notebook", title),
       richText({.spans = {{.text = "Ink "}, {.text = "colour", .color = Color(0xFFD91919), .weight = 700},
                           {.text = " and size", .italic = true}},
                 .style = body}),
       richText({.text = "A long line that is cut after two lines with an ellipsis so the layout stays calm "
                         "even when the note is much longer than the space it is given on the page.",
                 .style = body,
                 .maxLines = 2}),
       text("12:05  3 / 14", figures)},
      6, MainAlign::start, CrossAlign::stretch));
}

El controls() {
  // tip serves as both tooltip and semantic label, so the two cannot drift apart.
  // HitBehavior::opaque makes the whole 40 by 40 square respond, corners outside the circle
  // included. active is fixed by the caller; a tap does not change it.
  auto roundButton = [](const char* tip, Color fill, bool active) {
    return tooltip(tip, mouseRegion({.cursor = "pointer",
                                     .child = gestures({.behavior = HitBehavior::opaque,
                                                        .onTap = [](Point) {},
                                                        .child = box({.width = 40, .height = 40,
                                                                      .decoration = {.color = fill,
                                                                                     .borderColor = active ? kAccent : 0x22203048,
                                                                                     .borderWidth = 1, .circle = true},
                                                                      .semanticRole = "button",
                                                                      .semanticLabel = tip})})}));
  };
  return paper(focusable({.child = row({roundButton("Pencil", kAccent, true), roundButton("Pen", 0x14203048, false),
                                         roundButton("Eraser", 0x14203048, false), roundButton("Undo", 0x14203048, false)},
                                        8)}));
}

El list() {
  // A fixed extent gives the full length without measuring rows: 1000 * 24 = 24000, of which the
  // 120 high block has room for five rows. The builder captures nothing, so it can be called long
  // after list() returns.
  return lazyList({.itemCount = 1000, .itemExtent = 24, .builder = [](int i) {
                     return box({.padding = Insets::symmetric(8, 0),
                                 .decoration = {.color = i % 2 ? Color(0xFFE8E0CF) : kPaper},
                                 .alignment = Alignment::centerLeft(),
                                 .child = text("Row " + std::to_string(i), {.size = 12, .color = kInk})});
                   }});
}

}  // namespace

std::vector<Block> blocks() {
  // Sizes include the paper's padding: the controls need 4 * 40 + 3 * 8 + 24 = 208 across, so 220
  // leaves 12 spare.
  return {
      {"decorations", {380, 84}, decorations()},
      {"layout", {300, 200}, layouts()},
      {"layers", {390, 84}, layers()},
      {"frost", {300, 120}, frost()},
      {"typography", {320, 190}, typography(), true},
      {"controls", {220, 64}, controls()},
      {"list", {200, 120}, list(), true},
  };
}

}  // namespace plumo::ui::gallery
