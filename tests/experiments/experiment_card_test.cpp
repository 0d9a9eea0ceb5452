/*
 * Mounts an experiment card and its rows in a headless UI root on a fake clock, then checks
 * layout, reported values and painted pixels. A test builds a component, hands it to show(), and
 * finds it again through the semantics list or by searching the node tree for its state. Input
 * goes in as pointer events or through the text controller, and time moves when the clock is
 * advanced. A second show() on the same root acts as the owner's rebuild, so tests that need fresh
 * state drop or replace the root first.
 */
#include "experiments/experiment_card.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::experiments {
namespace {

using app::lightPalette;

class Rows : public ::testing::Test {
 protected:
  // The root is kept between calls, so a component of the same type keeps its state and receives
  // the new properties. The size counts just when the root is created here; a test that wants
  // another size makes the root itself.
  void show(ui::El el, ui::Size size = {480, 800}) {
    if (!root) {
      root = std::make_unique<ui::UiRoot>(clock);
      root->resize(size);
    }
    root->setContent(std::move(el));
    root->flush();
  }
  // Gives the first match in semantics order, and an empty label matches any. The role carries the
  // state too, as in "switch off" or "button selected", so a changed state needs a different role
  // here.
  std::optional<ui::Rect> rectOf(const std::string& role, const std::string& label = "") {
    for (const auto& n : root->semantics())
      if (n.role == role && (label.empty() || n.label == label)) return n.rect;
    return std::nullopt;
  }
  int countRole(const std::string& role) {
    int k = 0;
    for (const auto& n : root->semantics()) k += n.role == role;
    return k;
  }
  void tapAt(ui::Point p) {
    ui::PointerEvent e{.phase = ui::PointerPhase::down, .position = p};
    root->dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root->dispatchPointer(e);
    // The fake clock has to be moved by hand; the flush after it applies what the tap and the
    // elapsed 400 ms changed.
    clock.advance(async::Millis(400));
    root->flush();
  }
  ui::El card(double stageHeight, int rows = 0) {
    auto c = std::make_shared<ExperimentCard>();
    c->palette = lightPalette;
    c->title = "Card";
    c->stage = ui::box({});
    c->stageHeight = stageHeight;
    for (int i = 0; i < rows; ++i) {
      auto r = std::make_shared<ExpSwitchRow>();
      r->palette = lightPalette;
      r->label = "row " + std::to_string(i);
      c->controls.push_back(r);
    }
    return c;
  }
  // The callback just records, and nothing feeds the reported value back into the row. A test
  // plays the owner by calling show() with another row. The reports vector must outlive the row,
  // which keeps the pointer.
  std::shared_ptr<ExpNumberRow> numberRow(double value, double min, double max, std::vector<double>* reports) {
    auto r = std::make_shared<ExpNumberRow>();
    r->palette = lightPalette;
    r->label = "n";
    r->value = value, r->min = min, r->max = max;
    r->onChanged = [reports](double v) { reports->push_back(v); };
    return r;
  }
  // Dereferences the result of find unchecked, so a number row must already be shown.
  ExpNumberRowState& numberState() { return *find<ExpNumberRowState>(root->content()); }
  // Depth first, a node before its children; gives the first state of type S, or null.
  template <class S>
  static S* find(ui::Node* n) {
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (auto* s = dynamic_cast<S*>(c->state())) return s;
    for (auto& ch : n->children)
      if (auto* s = find<S>(ch.get())) return s;
    return nullptr;
  }

  // Declared before root so that it is destroyed after it: the root is built on this clock.
  async::FakeScheduler clock;
  std::unique_ptr<ui::UiRoot> root;
};

// 0.62 of 450 is 279. The same share of 300 would be 186, yet 210 is expected, and of 1000 it
// would be 620, above the 360 the card asks for. Inside a scroll view the card gets the full 360.
TEST_F(Rows, StageHeightFollowsTheAreaOfTheCard) {
  struct Case {
    double height;
    bool scrolling;
    double stage;
  } cases[] = {{300, false, 210}, {1000, false, 360}, {1000, true, 360}, {450, false, 279}};
  for (const auto& c : cases) {
    // show() would reuse an existing root with its old height, so each case gets its own.
    root.reset();
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({500, c.height});
    show(c.scrolling ? ui::scrollView({.child = card(360)}) : card(360));
    auto stage = rectOf("stage");
    ASSERT_TRUE(stage);
    EXPECT_NEAR(stage->height, c.stage, 1e-9) << c.height << (c.scrolling ? " scrolling" : "");
  }
}

TEST_F(Rows, BoundedControlsScrollByThemselvesUnboundedOnesAreLaidOutInFull) {
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({500, 700});
  show(card(360, 14));
  auto last = rectOf("switch off", "row 13");
  ASSERT_TRUE(last);
  EXPECT_GT(last->y, 700);  // below the card's end, reached by scrolling the rows
  // The pointer is at y 650, below the 360 px stage and so over the rows. The large delta is meant
  // to bring the last row up in one event.
  ui::PointerEvent wheel{.phase = ui::PointerPhase::scroll, .position = {250, 650}, .scrollDelta = {0, 2000}};
  root->dispatchPointer(wheel);
  root->flush();
  auto moved = rectOf("switch off", "row 13");
  ASSERT_TRUE(moved);
  EXPECT_LT(moved->y, 700);
  EXPECT_NEAR(rectOf("stage")->height, 360, 1e-9);  // the stage does not move with them

  // A new root drops the scroll offset left by the first half.
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({500, 700});
  show(ui::scrollView({.child = card(360, 14)}));
  const double before = rectOf("switch off", "row 13")->y;
  const double stageBefore = rectOf("stage")->y;
  ui::PointerEvent small{.phase = ui::PointerPhase::scroll, .position = {250, 650}, .scrollDelta = {0, 100}};
  root->dispatchPointer(small);
  root->flush();
  // Only the page moves: the row and the stage go up together.
  EXPECT_NEAR(stageBefore - rectOf("stage")->y, before - rectOf("switch off", "row 13")->y, 1e-9);
}

TEST_F(Rows, NumberRowReportsClampedValuesAndKeepsWhatWasTyped) {
  std::vector<double> reports;
  show(numberRow(5, 0, 10, &reports));
  // This reference stays good through the calls below because show() keeps the root and with it
  // the row's state.
  auto& s = numberState();
  EXPECT_EQ(s.controller()->text(), "5");
  s.controller()->setText("12");
  s.submit();
  ASSERT_EQ(reports.back(), 10);
  // The owner passes back the clamped 10. The value changed from 5 and the typed 12 does not read
  // as 10, so the text is replaced.
  show(numberRow(10, 0, 10, &reports));
  EXPECT_EQ(s.controller()->text(), "10");
  s.controller()->setText("12");
  s.submit();
  EXPECT_EQ(reports.back(), 10);
  show(numberRow(10, 0, 10, &reports));  // the same value: the text stays
  EXPECT_EQ(s.controller()->text(), "12");
  s.controller()->setText("2.50");
  // The value changes again, but "2.50" already reads as 2.5, so the typed form is kept. The next
  // value, 3, differs from it and rewrites the text.
  show(numberRow(2.5, 0, 10, &reports));
  EXPECT_EQ(s.controller()->text(), "2.50");
  show(numberRow(3.0, 0, 10, &reports));
  EXPECT_EQ(s.controller()->text(), "3");
  s.controller()->setText("abc");
  // Text that is no number also stays as long as the value is unchanged.
  show(numberRow(3.0, 0, 10, &reports));
  EXPECT_EQ(s.controller()->text(), "abc");
}

TEST_F(Rows, NumberRowReadsOrdinaryDecimalsOnly) {
  // Outer spaces, a leading plus, a bare trailing point and an exponent are accepted. Hex, the
  // named non-finite values and 1e999, which overflows a double, give nothing.
  struct Case {
    std::string text;
    std::optional<double> value;
  } cases[] = {{"1e1", 10},        {" 3 ", 3},          {"-2.5", -2.5},      {"+.5", 0.5},        {"7.", 7},
               {"-", std::nullopt}, {"", std::nullopt},  {"abc", std::nullopt}, {"nan", std::nullopt},
               {"inf", std::nullopt}, {"Infinity", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt},
               {"1e999", std::nullopt}, {".", std::nullopt}, {"1 2", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ExpNumberRowState::parsed(c.text), c.value) << "'" << c.text << "'";
  // Whole numbers lose their fraction, negative zero loses its sign, and 1/3 keeps the 16 digits
  // that read back to the same double.
  struct Shown {
    double v;
    std::string text;
  } shown[] = {{3.0, "3"}, {-2.0, "-2"}, {2.5, "2.5"}, {0.1, "0.1"}, {-0.0, "0"}, {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : shown) EXPECT_EQ(ExpNumberRowState::format(c.v), c.text);
}

TEST_F(Rows, NumberRowSubmitsNothingForNonNumbersAndAMinAboveMaxStandsAsMin) {
  std::vector<double> reports;
  show(numberRow(5, 0, 100, &reports));
  auto& s = numberState();
  // Every edit reports through the controller; Enter submits the same way.
  for (const char* t : {"-", "", "abc", "nan", "1e1", " 3 "}) s.controller()->setText(t);
  // The first four texts report nothing; "1e1" gives 10 and " 3 " gives 3.
  EXPECT_EQ(reports, (std::vector<double>{10, 3}));
  s.controller()->setText("x");
  s.submit();
  EXPECT_EQ(reports, (std::vector<double>{10, 3}));
  reports.clear();
  // With min 5 above max 1, the texts 12, 0 and 3 all report 5. std::clamp is undefined for such a
  // range, so the order of the comparisons matters here.
  show(numberRow(5, 5, 1, &reports));
  for (const char* t : {"12", "0", "3"}) s.controller()->setText(t);
  EXPECT_EQ(reports, (std::vector<double>{5, 5, 5}));
}

// The slider's thumb, an accent disc of radius 8 on the row's bottom 24 px, probed beside the
// 4 px track.
bool thumbAt(ui::UiRoot& root, bool atEnd) {
  auto image = root.render();
  auto slider = [&] {
    for (const auto& n : root.semantics())
      if (n.role == "slider") return n.rect;
    return ui::Rect{};
  }();
  // At either end of its travel the thumb's centre is 8 px in from the slider's edge. Six px below
  // the middle is inside the radius of 8 but outside the track, which reaches 2 px from its centre
  // line.
  uint32_t p = image->pixel(static_cast<int>(atEnd ? slider.x + slider.width - 8 : slider.x + 8), static_cast<int>(slider.y + slider.height / 2 + 6));
  return ((p >> 16) & 255) == 0xF2 && ((p >> 8) & 255) == 0xA9 && (p & 255) == 0x3B;
}

TEST_F(Rows, SliderShowsTheValueUnclampedAndPutsTheThumbWithinItsRange) {
  // The text shows the raw value to one decimal while the thumb is kept in range: 12 of 0 to 10
  // stands at the end. NaN, a value below min and a range with min above max all put it at the
  // start.
  struct Case {
    double value, min, max;
    std::string shown;
    bool atEnd;
  } cases[] = {{12, 0, 10, "12.0 m/s", true},
               {NAN, 0, 10, "nan m/s", false},
               {3, 5, 1, "3.0 m/s", false},
               {-4, 0, 10, "-4.0 m/s", false}};
  for (const auto& c : cases) {
    root.reset();
    auto r = std::make_shared<ExpSliderRow>();
    r->palette = lightPalette;
    r->label = "Speed";
    r->value = c.value, r->min = c.min, r->max = c.max;
    r->unit = " m/s";
    show(ui::sized(300, 60, r));
    EXPECT_NE(root->semanticDump().find(c.shown), std::string::npos) << c.shown;
    EXPECT_EQ(thumbAt(*root, true), c.atEnd) << c.shown;
    EXPECT_EQ(thumbAt(*root, false), !c.atEnd) << c.shown;
  }
}

TEST_F(Rows, ASliderRebuiltBeforeItsNextPaintStillTakesATap) {
  std::vector<double> reports;
  auto row = [&](double value) {
    auto r = std::make_shared<ExpSliderRow>();
    r->palette = lightPalette;
    r->label = "Length";
    r->value = value, r->min = 0, r->max = 10;
    r->onChanged = [&reports](double v) { reports.push_back(v); };
    return ui::sized(300, 60, r);
  };
  show(row(5));
  // Paints once, so that the rebuild below comes between two paints. A slider that took its hit
  // geometry just from painting would miss the tap.
  root->render();
  show(row(6));  // as an owner ticking every frame does: rebuilt, not painted yet
  auto slider = rectOf("slider");
  ASSERT_TRUE(slider);
  // The thumb's centre travels from 8 px inside the left edge to 8 px inside the right one. A
  // quarter of that way on a range of 0 to 10 is 2.5.
  tapAt({slider->x + 8 + (slider->width - 16) * 0.25, slider->y + slider->height / 2});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NEAR(reports[0], 2.5, 1e-9);
}

TEST_F(Rows, ChoiceRowSelectsTheValuesPillAndReportsEveryTap) {
  std::vector<std::string> reports;
  auto row = [&](std::string value) {
    auto r = std::make_shared<ExpChoiceRow>();
    r->palette = lightPalette;
    r->label = "Shape";
    r->options = {"ball", "cube"};
    r->value = std::move(value);
    r->onChanged = [&reports](const std::string& v) { reports.push_back(v); };
    return ui::sized(300, 80, r);
  };
  // An empty value, like "elsewhere" below, matches no option, so no pill is selected.
  show(row(""));
  EXPECT_EQ(countRole("button selected"), 0);
  auto cube = rectOf("button", "cube");
  ASSERT_TRUE(cube);
  tapAt({cube->x + cube->width / 2, cube->y + cube->height / 2});
  EXPECT_EQ(reports, std::vector<std::string>{"cube"});
  show(row("elsewhere"));
  EXPECT_EQ(countRole("button selected"), 0);

  // Selected, the pill's fill turns to the accent over 120 ms.
  auto fillAlpha = [&] {
    auto image = root->render();
    // Four px in from the pill's left edge at mid height, to read the fill and not the label. The
    // rectangle is the one found before selection, so the pill must not move when selected.
    return (image->pixel(static_cast<int>(cube->x + 4), static_cast<int>(cube->y + cube->height / 2)) >> 24) & 255;
  };
  const uint32_t before = fillAlpha();
  show(row("cube"));
  EXPECT_EQ(rectOf("button selected", "cube").has_value(), true);
  // 60 ms is half of the 120 ms change, so the alpha must lie strictly between its ends; the next
  // 100 ms carry it past the finish.
  clock.advance(async::Millis(60));
  root->flush();
  const uint32_t middle = fillAlpha();
  clock.advance(async::Millis(100));
  root->flush();
  EXPECT_LT(before, middle);
  EXPECT_LT(middle, 255u);
  EXPECT_EQ(fillAlpha(), 255u);
  tapAt({cube->x + cube->width / 2, cube->y + cube->height / 2});  // already selected: reported again
  EXPECT_EQ(reports, (std::vector<std::string>{"cube", "cube"}));
}

TEST_F(Rows, StatusBannerColoursByKind) {
  // A kind the banner does not know, here "other", takes the colour and icon of "info".
  struct Case {
    std::string kind;
    uint32_t colour;
  } cases[] = {{"wrong", 0xFFC2543B}, {"info", lightPalette.inkMuted.argb}, {"other", lightPalette.inkMuted.argb},
               {"right", lightPalette.teal.argb}};
  for (const auto& c : cases) {
    root.reset();
    auto b = std::make_shared<ExpStatusBanner>();
    b->palette = lightPalette;
    b->message = "Look";
    b->kind = c.kind;
    show(ui::sized(300, 40, b));
    auto image = root->render();
    // The outline at 35 % of the kind colour, on nothing: premultiplied channels a third of it.
    uint32_t p = image->pixel(150, 0);
    // Dividing by alpha undoes the premultiplication. At about 0.35 it also magnifies a rounding
    // error of one level to nearly three, hence the tolerance of 6.
    const double a = ((p >> 24) & 255) / 255.0;
    ASSERT_GT(a, 0.2) << c.kind;
    for (int shift : {16, 8, 0}) {
      EXPECT_NEAR(((p >> shift) & 255) / a, (c.colour >> shift) & 255, 6) << c.kind;
    }
    const std::string icon = c.kind == "right" ? "\u2713" : c.kind == "wrong" ? "!" : "i";
    EXPECT_NE(root->semanticDump().find("'" + icon + "'"), std::string::npos) << c.kind;
  }
}

}  // namespace
}  // namespace plumo::experiments
