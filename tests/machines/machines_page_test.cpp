/*
 * Runs the machines page and its views inside a real UiRoot driven by a fake clock. The Page
 * fixture mounts an element, scrolls it and searches its semantic text, and viewState() digs the
 * view's state out of the node tree so that a test can move joints directly. Results are read from
 * the model, from the text or from rendered pixels. One test covers the lazy column by itself,
 * since the page depends on it for building only the items near the view.
 */
#include "machines/machines_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/async/fake_scheduler.h"
#include "machines/examples.h"
#include "machines/machine_view.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/lazy_column.h"
#include "ui/root.h"

namespace plumo::machines {
namespace {

using nlohmann::json;

// Searches depth first and returns the first machine view whose title matches; an empty title
// matches any. The pointer belongs to the mounted tree, so it has to be looked up again after
// show() has replaced the root.
MachineViewState* viewState(ui::Node* n, const std::string& title = "") {
  if (!n) return nullptr;
  if (auto* c = dynamic_cast<ui::ComponentNode*>(n)) {
    if (auto* s = dynamic_cast<MachineViewState*>(c->state())) {
      if (title.empty() || s->model->config().title == title) return s;
    }
  }
  for (auto& child : n->children) {
    if (auto* s = viewState(child.get(), title)) return s;
  }
  return nullptr;
}

class Page : public ::testing::Test {
 protected:
  // Makes a new root each time, so calling it twice in a test is like closing and reopening the
  // page: state kept in the old tree is gone.
  void show(ui::El el, ui::Size size) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(std::move(el));
    root->flush();
  }
  void scrollBy(double dy) {
    ui::PointerEvent e;
    e.phase = ui::PointerPhase::scroll;
    // The pointer sits in the middle of the view so that the scroll lands on the column. The flush
    // lets newly reached items be built before the test looks.
    e.position = {root->viewSize().width / 2, root->viewSize().height / 2};
    e.scrollDelta = {0, dy};
    root->dispatchPointer(e);
    root->flush();
  }
  bool shows(const std::string& text) { return root->semanticDump().find(text) != std::string::npos; }

  // Declared before the root, which is given this clock: members are destroyed in reverse order,
  // so the root goes first.
  async::FakeScheduler clock;
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(Page, FourItemsAndCleanAudits) {
  show(machinesPage({}), {900, 1000});
  std::set<int> seen;
  std::set<std::string> statuses;
  // Only items near the view exist at one time, so indices and status lines are gathered while
  // scrolling. Both are sets, so meeting an item repeatedly does not change the result.
  for (int i = 0; i < 40; ++i) {
    for (int k : ui::lazyColumnBuiltItems(*root->content())) seen.insert(k);
    for (const char* s : {"17 parts \u00b7 audit clear", "34 parts \u00b7 audit clear", "13 parts \u00b7 audit clear"}) {
      if (shows(s)) statuses.insert(s);
    }
    scrollBy(200);
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(statuses.size(), 3u);
}

TEST_F(Page, ReopenedDialIsBackAtItsStart) {
  show(machinesPage({}), {900, 1400});
  scrollBy(900);
  MachineViewState* dial = viewState(root->content(), "Turning dial");
  ASSERT_TRUE(dial);
  dial->model->setJoint(0, 2.0);
  EXPECT_NE(dial->model->state().positions.at("dial"), 0);
  show(machinesPage({}), {900, 1400});
  scrollBy(900);
  // The earlier pointer went with the old root and must not be used here; the state is looked up
  // afresh.
  dial = viewState(root->content(), "Turning dial");
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->model->state().positions.at("dial"), 0);
}

// The centre of the pixels close to the orange of the dial's zero mark.
std::optional<ui::Point> orangeCentre(ui::ImageSurface& img) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const uint32_t c = img.pixel(x, y);
      const double r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
      // Green and blue are compared with red and not with fixed values, so a mark darkened by
      // shading still matches. For example (200, 120, 40) passes, since 120 lies between 100 and
      // 140 and 40 is under 70; a grey (200, 200, 200) fails on green.
      if (r > 120 && g > 0.5 * r && g < 0.7 * r && b < 0.35 * r) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  }
  // A few stray pixels do not count as the mark, and the test also keeps the division below from
  // running with n at 0.
  if (n < 5) return std::nullopt;
  return ui::Point{sx / n, sy / n};
}

TEST_F(Page, TurningTheKnobTurnsTheZeroMark) {
  auto view = std::make_shared<MachineView>();
  view->title = "Turning dial";
  view->spec = std::make_shared<const json>(turningDial());
  show(view, {640, 760});
  auto before = orangeCentre(*root->render());
  MachineViewState* s = viewState(root->content());
  ASSERT_TRUE(s);
  s->model->setJoint(0, std::numbers::pi);  // the knob: an eighth of a turn of the dial
  auto after = orangeCentre(*root->render());
  // Both centres must exist before they are dereferenced. A mark that is hidden or not found ends
  // the test here.
  ASSERT_TRUE(before && after);
  EXPECT_GT(std::hypot(after->x - before->x, after->y - before->y), 5);
}

TEST_F(Page, SignalMachineRunsOnTheFrameTicker) {
  auto view = std::make_shared<MachineView>();
  view->title = "Spot";
  view->spec = std::make_shared<const json>(json::parse(R"({"parts": [{"name": "spot", "kind": "box", "y": 0.5}],
    "joints": [{"part": "spot", "kind": "slider", "axis": [1, 0, 0]}], "signals": [{"part": "spot", "amplitude": 1}]})"));
  show(view, {640, 760});
  MachineViewState* s = viewState(root->content());
  ASSERT_TRUE(s && s->ticker);
  clock.advance(async::Millis(1000));
  root->flush();
  // The tolerance of 0.05 s is six steps. It covers the settle step at the start and the first
  // frames, which do not advance the time.
  EXPECT_NEAR(s->model->state().time, 1.0, 0.05);
  // The same map object again: nothing is read afresh.
  auto same = std::make_shared<MachineView>(*view);
  root->setContent(same);
  root->flush();
  EXPECT_NEAR(s->model->state().time, 1.0, 0.05);
}

TEST_F(Page, LazyColumnLearnsItemHeights) {
  // Held by shared_ptr because the builder stays in the mounted tree, and the fixture's root
  // outlives the locals of this test.
  auto built = std::make_shared<int>(0);
  // The estimate of 10 is far below the real heights on purpose. Going by it, twenty items would
  // take about 315 units and nearly all fit the view, so a short range of built items shows that
  // real heights are used.
  ui::El column = ui::lazyColumn({.itemCount = 20,
                                  .builder =
                                      [built](int i) {
                                        ++*built;
                                        return ui::box({.height = 50.0 + 25 * (i % 3)});
                                      },
                                  .estimatedExtent = 10,
                                  .spacing = 5,
                                  .padding = {0, 10, 0, 10}});
  show(column, {200, 300});
  std::vector<int> items = ui::lazyColumnBuiltItems(*root->content());
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), 0);
  // Heights 50, 75, 100 repeat: items 0..4 reach 10 + 50+75+100+50 + 4·5 = 305, past the view.
  EXPECT_LE(items.back(), 6);
  EXPECT_GE(items.back(), 4);
  // The content is 1590 high: 1475 of items, 95 of spacing and 20 of padding. Scrolling 4500 runs
  // past that, so the column stops at its end with item 19 built.
  for (int i = 0; i < 30; ++i) scrollBy(150);
  items = ui::lazyColumnBuiltItems(*root->content());
  EXPECT_EQ(items.back(), 19);
  const int before = *built;
  scrollBy(1);
  EXPECT_EQ(*built, before);  // items in range are not built again
}

}  // namespace
}  // namespace plumo::machines
