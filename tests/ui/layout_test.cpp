// Layout: constraints in, sizes and offsets out.
#include <functional>

#include "tests/ui/ui_fixture.h"

namespace plumo::ui::test {
namespace {

// in is what the parent allows, and size is what the element must make of it. Rects read x, y,
// width, height; an empty list checks the overall size alone.
struct LayoutCase {
  const char* name;
  std::function<El()> build;
  Constraints in;
  Size size;                                  // of the whole element
  std::vector<std::pair<const char*, Rect>> rects;  // tagged children
};

class LayoutTable : public UiFixture, public ::testing::WithParamInterface<LayoutCase> {};

// The constraints are set before show so that they apply to the layout of this content. The 1000
// by 1000 view exceeds them in each case, so the expected sizes come from the constraints and not
// from the view.
TEST_P(LayoutTable, SizesAndOffsets) {
  const LayoutCase& c = GetParam();
  root.contentConstraints = c.in;
  show(c.build(), {1000, 1000});
  ASSERT_NE(root.content(), nullptr);
  EXPECT_EQ(root.content()->size, c.size) << root.semanticDump();
  for (auto& [label, rect] : c.rects) {
    auto r = rectOf(label);
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(*r, rect) << label << "\n" << root.semanticDump();
  }
}

// Loose allows 0 to 200 by 0 to 100; tight demands exactly 200 by 100.
const Constraints kLoose = Constraints::loose({200, 100});
const Constraints kTight = Constraints::tight({200, 100});

// A NAN width leaves that side to the constraints. Padding adds up to 5 + 10 + 7 = 22 by 6 + 10 +
// 8 = 24. In the plain row, b starts after 10 plus the gap of 5 and is centred at (20 - 10) / 2 =
// 5. Aspect 4 takes the full width of 200 and so a height of 50; aspect 1 would need a height of
// 200, so it shrinks to 100 by 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTable,
    ::testing::Values(
        LayoutCase{"FixedSizeInLoose", [] { return tagged("a", nullptr, 40, 30); }, kLoose, {40, 30}, {{"a", {0, 0, 40, 30}}}},
        LayoutCase{"FixedSizeInTightIsOverruled", [] { return tagged("a", nullptr, 40, 30); }, kTight, {200, 100}, {}},
        LayoutCase{"EmptyBoxFillsBounded", [] { return tagged("a"); }, kLoose, {200, 100}, {}},
        LayoutCase{"Padding",
                   [] { return padding({5, 6, 7, 8}, tagged("a", nullptr, 10, 10)); },
                   kLoose, {22, 24}, {{"a", {5, 6, 10, 10}}}},
        LayoutCase{"RowStartCentredCross",
                   [] { return row({tagged("a", nullptr, 10, 20), tagged("b", nullptr, 30, 10)}, 5); },
                   kLoose, {200, 20}, {{"a", {0, 0, 10, 20}}, {"b", {15, 5, 30, 10}}}},
        LayoutCase{"RowFlexShares",
                   [] {
                     // The fixed child is laid out first and leaves 180, split 1 to 3 into 45 and
                     // 135; y therefore starts at 20 + 45 = 65.
                     return row({tagged("f", nullptr, 20, 10), flexible(1, tagged("x")), flexible(3, tagged("y"))}, 0,
                                MainAlign::start, CrossAlign::start);
                   },
                   Constraints{0, 200, 0, 10}, {200, 10}, {{"x", {20, 0, 45, 10}}, {"y", {65, 0, 135, 10}}}},
        LayoutCase{"ColumnSpaceBetween",
                   [] {
                     // Three children use 30 of the 100, and the remaining 70 is split over two
                     // gaps of 35, which puts b at 45 and c at 90.
                     return column({tagged("a", nullptr, 10, 10), tagged("b", nullptr, 10, 10), tagged("c", nullptr, 10, 10)},
                                   0, MainAlign::spaceBetween, CrossAlign::start);
                   },
                   kLoose, {10, 100}, {{"a", {0, 0, 10, 10}}, {"b", {0, 45, 10, 10}}, {"c", {0, 90, 10, 10}}}},
        LayoutCase{"ColumnMinSizeEndAligned",
                   [] {
                     // With the minimum main size the height is the children's 20, not the 100
                     // allowed. The width is that of the widest child, 30, and end alignment moves
                     // a to 30 - 10 = 20.
                     return flex({.axis = Axis::vertical, .crossAlign = CrossAlign::end, .mainSize = MainSize::min,
                                  .children = {tagged("a", nullptr, 10, 10), tagged("b", nullptr, 30, 10)}});
                   },
                   kLoose, {30, 20}, {{"a", {20, 0, 10, 10}}, {"b", {0, 10, 30, 10}}}},
        LayoutCase{"ColumnStretch",
                   [] {
                     // Stretching gives the child the full cross extent of 200, while its height
                     // of 10 along the main axis is kept.
                     return column({tagged("a", nullptr, NAN, 10)}, 0, MainAlign::start, CrossAlign::stretch);
                   },
                   kLoose, {200, 100}, {{"a", {0, 0, 200, 10}}}},
        LayoutCase{"CenterInTight", [] { return center(tagged("a", nullptr, 20, 10)); }, kTight, {200, 100},
                   {{"a", {90, 45, 20, 10}}}},
        LayoutCase{"AlignBottomRight", [] { return align(Alignment::bottomRight(), tagged("a", nullptr, 20, 10)); },
                   kTight, {200, 100}, {{"a", {180, 90, 20, 10}}}},
        LayoutCase{"MaxWidthCentres", [] { return maxWidth(120, tagged("a", nullptr, NAN, 10)); }, kTight, {200, 100},
                   {{"a", {40, 0, 120, 100}}}},
        LayoutCase{"AspectLimitedByHeight", [] { return aspect(4, tagged("a")); }, kLoose, {200, 50},
                   {{"a", {0, 0, 200, 50}}}},
        LayoutCase{"AspectLimitedByWidth", [] { return aspect(1, tagged("a")); }, kLoose, {100, 100},
                   {{"a", {0, 0, 100, 100}}}},
        LayoutCase{"StackPositioned",
                   [] {
                     // Only the unpositioned base sizes the stack, at 100 by 80. From the right
                     // and bottom edges p lands at 100 - 10 - 20 = 70 and 80 - 5 - 20 = 55. With
                     // both left and right given, w gets its width from them: 100 - 10 - 10 = 80.
                     return stack({tagged("base", nullptr, 100, 80),
                                   positioned({.right = 10, .bottom = 5, .child = tagged("p", nullptr, 20, 20)}),
                                   positioned({.left = 10, .top = 10, .right = 10, .child = tagged("w", nullptr, NAN, 5)})});
                   },
                   kLoose, {100, 80}, {{"p", {70, 55, 20, 20}}, {"w", {10, 10, 80, 5}}}},
        LayoutCase{"StackExpandCentre",
                   [] {
                     // Under a loose fit the stack is as big as its largest child, 50 by 50, and b
                     // is centred in that at (50 - 10) / 2 = 20.
                     return stack(StackProps{.alignment = Alignment::center(), .fit = StackFit::loose,
                                             .children = {tagged("a", nullptr, 50, 50), tagged("b", nullptr, 10, 10)}});
                   },
                   kLoose, {50, 50}, {{"b", {20, 20, 10, 10}}}},
        LayoutCase{"WrapRuns",
                   [] {
                     // Two children need 80 + 10 + 80 = 170, and a third would need 260, over the
                     // 200 allowed, so it wraps. The first run is as tall as b, so the next starts
                     // at 12 + 4 = 16 and the total height is 26.
                     return wrap({.spacing = 10, .runSpacing = 4,
                                  .children = {tagged("a", nullptr, 80, 10), tagged("b", nullptr, 80, 12),
                                               tagged("c", nullptr, 80, 10)}});
                   },
                   kLoose, {170, 26}, {{"b", {90, 0, 80, 12}}, {"c", {0, 16, 80, 10}}}},
        LayoutCase{"WrapCentredRuns",
                   [] {
                     // Runs are centred within the widest run, 170, not within the 200 available:
                     // c moves to (170 - 80) / 2 = 45, while the first run stays at 0.
                     return wrap({.spacing = 10, .runSpacing = 4, .centerRuns = true,
                                  .children = {tagged("a", nullptr, 80, 10), tagged("b", nullptr, 80, 12),
                                               tagged("c", nullptr, 80, 10)}});
                   },
                   kLoose, {170, 26}, {{"a", {0, 0, 80, 10}}, {"c", {45, 16, 80, 10}}}},
        LayoutCase{"MarginAroundDecoratedBox",
                   [] {
                     // The margin adds 4 on each side of the element's own size, 58 by 28, but the
                     // semantic rectangle covers only the inner 50 by 20. Role and label are set
                     // by hand so that rectOf can find the box.
                     BoxProps p;
                     p.width = 50, p.height = 20, p.margin = Insets::all(4);
                     p.semanticRole = "box", p.semanticLabel = "m";
                     return box(std::move(p));
                   },
                   kLoose, {58, 28}, {{"m", {4, 4, 50, 20}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plumo::ui::test
