// Dialogs, menus, sheets, snack bars, tooltips and the page stack.
#include "tests/ui/ui_fixture.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::ui::test {
namespace {

using async::Millis;

// The page fills the view and logs each tap that reaches it, so an empty log shows that an overlay
// kept the tap to itself.
struct OverlayTest : UiFixture {
  std::vector<std::string> log;
  El page() {
    return gestures({.behavior = HitBehavior::opaque, .onTap = [this](Point) { log.push_back("page"); },
                     .child = box({})});
  }
};

// The result is finished by the closer handed to the builder, and it carries the closer's value as
// a std::any. Reading it needs the exact type, hence the explicit std::string at the close.
TEST_F(OverlayTest, DialogReturnsWhatItClosesWith) {
  show(page());
  auto result = root.overlays().showDialog([](Closer close) {
    // The closer is copied into the handler, which runs long after the builder has returned.
    return gestures({.behavior = HitBehavior::opaque, .onTap = [close](Point) { close(std::string("ok")); },
                     .child = tagged("dialog body", nullptr, 100, 40)});
  });
  root.flush();
  Rect body = *rectOf("dialog body");
  EXPECT_EQ(body.center(), (Point{200, 150}));  // centred in the 400x300 view
  tap(body.center());
  ASSERT_TRUE(result.done());
  EXPECT_EQ(std::any_cast<std::string>(result.get()), "ok");
  EXPECT_EQ(root.overlays().count(), 0u);
  EXPECT_TRUE(log.empty());  // the page never saw the tap
}

// One dialog setting and whether a tap on the barrier should finish the dialog. In both cases the
// page beneath must stay untouched.
struct BarrierCase {
  const char* name;
  bool dismissable;
  bool closes;
};
class BarrierTable : public OverlayTest, public ::testing::WithParamInterface<BarrierCase> {};

TEST_P(BarrierTable, TapOutside) {
  show(page());
  auto result = root.overlays().showDialog([](Closer) { return sized(50, 50); }, {.dismissable = GetParam().dismissable});
  root.flush();
  // The dialog is 50 x 50 in the middle of a 400 x 300 view, so this corner belongs to the
  // barrier.
  tap({5, 5});
  EXPECT_EQ(result.done(), GetParam().closes);
  EXPECT_TRUE(log.empty());
  if (result.done()) {
    // Dismissal finishes the result with an empty value, which is how a caller tells it from a
    // choice.
    EXPECT_FALSE(result.get().has_value());
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, BarrierTable,
                         ::testing::Values(BarrierCase{"Dismissable", true, true}, BarrierCase{"Modal", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayTest, MenuOpensBelowAnchorOrAboveNearTheBottom) {
  show(page());
  int picked = -1;
  // The anchor ends at y = 30 + 20 = 50 and the menu is expected at 54, a gap of 4, with its left
  // edge on the anchor's.
  auto choice = root.overlays().showMenu({20, 30, 40, 20}, {{"Rename", [&] { picked = 0; }}, {"Delete", [&] { picked = 1; }}});
  root.flush();
  Rect menu;
  for (auto& s : root.semantics())
    if (s.role == "menu") menu = s.rect;
  EXPECT_EQ(menu.x, 20);
  EXPECT_EQ(menu.y, 54);
  tap(rectOf("Delete")->center());
  ASSERT_TRUE(choice.done());
  // Choosing an item does two things: it runs the item's own callback and finishes the result with
  // the item's index, here 1 for the second.
  EXPECT_EQ(std::any_cast<int>(choice.get()), 1);
  EXPECT_EQ(picked, 1);

  // This anchor reaches y = 300, the bottom of the view, so there is no room below and the menu
  // has to end above 280.
  auto low = root.overlays().showMenu({20, 280, 40, 20}, {{"Rename", {}}});
  root.flush();
  for (auto& s : root.semantics())
    if (s.role == "menu") menu = s.rect;
  EXPECT_LT(menu.bottom(), 280);
  tap({390, 5});  // outside: dismissed with no value
  EXPECT_TRUE(low.done());
}

TEST_F(OverlayTest, AMenuRowCanCarryAnIconAColourAndItsOwnHeight) {
  show(page());
  (void)root.overlays().showMenu({20, 30, 40, 20}, {{"Rename", {}},
                                                     {.label = "Remove", .color = Color(0xFFC2543B),
                                                      .icon = tagged("bin", nullptr, 18, 18), .height = 48}});
  root.flush();
  Rect rename = *rectOf("Rename"), remove = *rectOf("Remove"), bin = *rectOf("bin");
  EXPECT_EQ(rename.height, 36) << "an item without a height keeps the menu's";
  EXPECT_EQ(remove.height, 48);
  EXPECT_LT(bin.right(), remove.x + remove.width / 2) << "the icon leads the row";
  EXPECT_NEAR(bin.center().y, remove.center().y, 0.5);
  Rect menu;
  for (auto& s : root.semantics())
    if (s.role == "menu") menu = s.rect;
  // The two rows take 36 + 48 = 84, and the menu adds 12 of its own, 96 in all.
  EXPECT_EQ(menu.height, 36 + 48 + 12);
  // The label's red shows among the row's pixels, right of the icon.
  auto img = root.render();
  bool red = false;
  // The scan starts past the icon so that only the label can supply the colour, and it stops at
  // the first match.
  for (int x = int(bin.right()) + 1; x < int(remove.right()) && !red; ++x)
    for (int y = int(remove.y); y < int(remove.bottom()) && !red; ++y) {
      uint32_t px = img->pixel(x, y);
      int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      // The full label colour has r 194, g 84, b 59, which gives differences of 110 and 135 and
      // passes. Greys have equal channels and can't pass, while partly covered edge pixels may
      // fall short, so one match is enough.
      red = r > 150 && r - g > 60 && r - b > 60;
    }
  EXPECT_TRUE(red);
}

TEST_F(OverlayTest, SnackBarClosesAfterItsDurationAndIsReplacedByTheNext) {
  show(page());
  root.overlays().showSnackBar("Saved", Millis(3000));
  EXPECT_TRUE(shows("Saved"));
  clock.advance(Millis(2000));
  // Shown 2 s into the first bar's 3 s. The first bar's time would end 1 s from now, so still
  // seeing the new text after 2999 ms proves that the old timer doesn't close the new bar.
  root.overlays().showSnackBar("step 2: 14 strokes", Millis(3000));
  EXPECT_FALSE(shows("Saved"));
  clock.advance(Millis(2999));
  EXPECT_TRUE(shows("step 2: 14 strokes"));
  clock.advance(Millis(1));
  EXPECT_FALSE(shows("step 2: 14 strokes"));
  tap({200, 280});  // a snack bar never blocks the page
  EXPECT_EQ(log, (std::vector<std::string>{"page"}));
}

TEST_F(OverlayTest, TooltipAppearsAfterHoverDelayAndGoesOnExit) {
  // The 40 x 40 anchor is centred on (200, 150) and ends at y = 170, the line the tip must lie
  // below.
  show(center(tooltip("Undo", sized(40, 40))));
  pointer(PointerPhase::hover, {200, 150}, 0, PointerKind::mouse);
  clock.advance(kTooltipDelay - Millis(1));
  EXPECT_FALSE(shows("Undo"));
  clock.advance(Millis(1));
  auto tip = rectOf("Undo");
  ASSERT_TRUE(tip);
  EXPECT_GT(tip->y, 170);  // under the anchor
  // The clock is not moved after this, so leaving the anchor has to hide the tip at once.
  pointer(PointerPhase::hover, {5, 5}, 0, PointerKind::mouse);
  EXPECT_FALSE(shows("Undo"));
}

TEST_F(OverlayTest, PushedPageCoversAndPopReturnsItsResult) {
  show(page());
  auto result = root.navigator().push(tagged("second page"));
  EXPECT_TRUE(shows("second page"));
  tap({100, 100});
  EXPECT_TRUE(log.empty());  // the page below gets nothing
  // The value given to pop() finishes the result that push() returned.
  EXPECT_TRUE(root.navigator().pop(42));
  EXPECT_EQ(std::any_cast<int>(result.get()), 42);
  // The first page can't be popped: pop() returns false and the page stays to take the next tap.
  EXPECT_FALSE(root.navigator().pop());
  tap({100, 100});
  clock.advance(Millis(500));
  EXPECT_EQ(log, (std::vector<std::string>{"page"}));
}

TEST_F(OverlayTest, BottomSheetSitsAtTheBottom) {
  show(page());
  // NAN leaves the width open, so the sheet stretches the body to the view's 400 while the height
  // stays 80.
  auto sheet = root.overlays().showBottomSheet([](Closer) { return tagged("sheet body", nullptr, NAN, 80); });
  root.flush();
  Rect r = *rectOf("sheet body");
  EXPECT_EQ(r.bottom(), 300);
  EXPECT_EQ(r.width, 400);
  root.overlays().dismissTop();
  // Dismissing from outside finishes the result too, so nobody is left waiting for the sheet.
  EXPECT_TRUE(sheet.done());
}

// A native field shows above all the layer paints: under a sheet's, a dialog's or a page's cover
// it is not placed (it would sit over the sheet and take its taps); its text waits for it.
TEST_F(OverlayTest, AFieldUnderACoverIsNotPlacedUntilTheCoverGoes) {
  // The text lives in the controller, which the test holds, so it doesn't depend on the native
  // field being placed.
  auto name = std::make_shared<TextFieldController>();
  name->setText("Optics");
  show(column({textField({.controller = name}), sized(NAN, 200)}));
  ASSERT_EQ(root.nativeFields().placed().size(), 1u);

  auto sheetField = std::make_shared<TextFieldController>();
  auto sheet = root.overlays().showBottomSheet([sheetField](Closer) { return textField({.controller = sheetField}); });
  root.flush();
  ASSERT_EQ(root.nativeFields().placed().size(), 1u) << "the field under the sheet is still placed";
  // Compared by controller, since the count of one would be the same if the wrong field had been
  // kept.
  EXPECT_EQ(root.nativeFields().placed()[0].props->controller, sheetField);
  auto dialog = root.overlays().showDialog([](Closer) { return sized(50, 50); });
  root.flush();
  // The dialog covers the sheet as well as the page, so neither of the two fields may be placed.
  EXPECT_TRUE(root.nativeFields().placed().empty());
  // Two calls, because each removes only the topmost overlay: first the dialog, then the sheet.
  root.overlays().dismissTop();
  root.overlays().dismissTop();
  root.flush();
  ASSERT_EQ(root.nativeFields().placed().size(), 1u);
  EXPECT_EQ(root.nativeFields().placed()[0].props->controller->text(), "Optics");

  auto page = root.navigator().push(box({}));
  root.flush();
  // A pushed page hides the field just as an overlay's cover does, although it belongs to the
  // navigator.
  EXPECT_TRUE(root.nativeFields().placed().empty());
  root.navigator().pop();
  root.flush();
  EXPECT_EQ(root.nativeFields().placed().size(), 1u);

  // A menu's clear barrier leaves the fields as they are.
  (void)root.overlays().showMenu({0, 0, 10, 10}, {MenuItem{.label = "one"}});
  root.flush();
  EXPECT_EQ(root.nativeFields().placed().size(), 1u);
}

}  // namespace
}  // namespace plumo::ui::test
