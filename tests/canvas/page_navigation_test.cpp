// Page jumps, the restore of the remembered page and the current page following the view, on
// the fake clock.
#include "canvas/page/page_navigation.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"

namespace plumo::canvas {
namespace {

struct PageNavigationTest : ::testing::Test {
  async::FakeScheduler clock;
  ViewTransform transform;
  // 768 wide: pages 1024 tall, gaps 60, a viewport of 744.
  PageGeometry geometry = PageGeometry::compute(768, 800, 0, 0);
  int pages = 5;
  int current = 0;
  std::vector<int> loads;
  PageNavigator nav{transform,
                    {[this]() -> const PageGeometry& { return geometry; }, [this] { return pages; },
                     [this] { return current; },
                     [this](int p) {
                       loads.push_back(p);
                       current = p;
                     }},
                    clock};
  double ty() const { return tyOf(transform.value()); }
};

TEST_F(PageNavigationTest, PageDownAnimatesFor320MsAndMakesTheNextPageCurrentAtOnce) {
  current = 2;
  transform.set(withTy(ui::Matrix::identity(), -2 * 1084));
  loads.clear();
  nav.nextPage();
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.front(), 3);
  clock.advance(async::Millis(160));
  EXPECT_NEAR(ty(), -2.5 * 1084, 1e-6);  // linear in time
  clock.advance(async::Millis(160));
  EXPECT_DOUBLE_EQ(ty(), -3 * 1084);
  EXPECT_EQ(current, 3);
  clock.runDue();
  EXPECT_FALSE(nav.jumping());  // the controller is gone after its last tick
}

TEST_F(PageNavigationTest, JumpsAtTheEndsDoNothingAndTheLastPageIsNotClamped) {
  nav.previousPage();
  current = 4;
  nav.nextPage();
  EXPECT_TRUE(loads.empty());
  EXPECT_FALSE(nav.jumping());
  current = 0;
  geometry = PageGeometry::compute(300, 1000, 0, 0);  // pages 400 tall, a viewport of 944
  nav.scrollToPage(4);
  clock.advance(PageNavigator::kJump);
  EXPECT_DOUBLE_EQ(ty(), -4 * geometry.pitch);  // blank space below the last page
  nav.scrollContentBy(-1);                      // the next wheel step brings the column back in bounds
  EXPECT_DOUBLE_EQ(ty(), -(geometry.columnHeight(5) - 944));
}

TEST_F(PageNavigationTest, JumpsFollowTheZoom) {
  transform.set(ui::Matrix::scaling(2, 2));
  nav.scrollToPage(1);
  clock.advance(PageNavigator::kJump);
  EXPECT_DOUBLE_EQ(ty(), -2 * 1084);
}

TEST_F(PageNavigationTest, NothingMovesBeforeThePagesAreLaidOut) {
  geometry = PageGeometry{};
  nav.scrollToPage(2);
  nav.maybeRestoreScroll("nb-1");
  EXPECT_TRUE(loads.empty());
  EXPECT_DOUBLE_EQ(ty(), 0);
  EXPECT_FALSE(nav.restoredFor("nb-1"));  // tried again after the next layout
}

TEST_F(PageNavigationTest, OpeningANotebookJumpsToItsPageOnceWithoutAnimation) {
  current = 3;
  nav.maybeRestoreScroll("nb-1");
  EXPECT_DOUBLE_EQ(ty(), -3 * 1084);
  EXPECT_FALSE(nav.jumping());
  transform.set(withTy(transform.value(), -1084));
  nav.maybeRestoreScroll("nb-1");  // the same notebook again: stays
  EXPECT_DOUBLE_EQ(ty(), -1084);
  nav.maybeRestoreScroll(std::nullopt);
  EXPECT_TRUE(nav.restoredFor(std::nullopt));
}

TEST_F(PageNavigationTest, TheWheelMovesOnlyAColumnLongerThanTheViewport) {
  nav.applyScrollDelta({30, 100});  // down: the pages move up; horizontal ignored
  EXPECT_DOUBLE_EQ(ty(), -100);
  EXPECT_DOUBLE_EQ(transform.value().m.x0, 0);
  nav.onPanZoomUpdate({0, 40});  // a trackpad pan down moves the pages down
  EXPECT_DOUBLE_EQ(ty(), -60);
  pages = 1;
  geometry = PageGeometry::compute(300, 800, 0, 0);  // one page of 400 in a viewport of 744
  transform.set(ui::Matrix::identity());
  nav.applyScrollDelta({0, 100});
  EXPECT_DOUBLE_EQ(ty(), 0);
}

TEST_F(PageNavigationTest, TheCurrentPageFollowsTheViewportsMiddle) {
  // The middle (372 down) in the gap under page 1: 1084 + 1024 < 372 - ty < 2 * 1084.
  transform.set(withTy(ui::Matrix::identity(), 372 - 2140));
  EXPECT_EQ(loads, std::vector<int>({1}));
  transform.set(withTy(ui::Matrix::identity(), 372 - 2200));
  EXPECT_EQ(loads, std::vector<int>({1, 2}));
  transform.set(withTy(ui::Matrix::identity(), 372 - 2210));  // still page 2: no new load
  EXPECT_EQ(loads.size(), 2u);
}

}  // namespace
}  // namespace plumo::canvas
