#include "canvas/painting/ink_raster.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace plumo::canvas {
namespace {

using app::CommittedStroke;
using app::makeStroke;
using app::StrokeList;

StrokeList strokes(int n) {
  StrokeList list;
  for (int i = 0; i < n; ++i) {
    CommittedStroke s;
    s.points = {{10.0 + i, 10, 1}};
    list.push_back(makeStroke(s));
  }
  return list;
}

// Records how many strokes each drawer call received.
struct CountingDrawer {
  std::vector<size_t> calls;
  std::vector<double> ratios;
  InkRaster::Drawer drawer() {
    return [this](cairo_t*, double, double, double ratio, std::span<const app::StrokeRef> s) {
      calls.push_back(s.size());
      ratios.push_back(ratio);
    };
  }
};

TEST(InkRaster, CachesFromTheTwentyFourthStrokeAndRendersOnlyWhatChanged) {
  InkRaster raster;
  CountingDrawer d;
  StrokeList list = strokes(23);
  EXPECT_EQ(raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1), nullptr);
  EXPECT_TRUE(d.calls.empty());

  list.push_back(makeStroke({}));
  cairo_surface_t* first = raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(d.calls, (std::vector<size_t>{24}));

  // Unchanged: no drawing at all.
  EXPECT_EQ(raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1), first);
  EXPECT_EQ(d.calls.size(), 1u);

  // Append: only the new stroke is drawn.
  list.push_back(makeStroke({}));
  ASSERT_NE(raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1), nullptr);
  EXPECT_EQ(d.calls.back(), 1u);

  // The stored id arrives: the stroke is replaced by a copy of the same ink, which changes no pixel.
  list.back() = makeStroke(list.back()->withId(7));
  raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1);
  EXPECT_EQ(d.calls.size(), 2u);
  // A copy that looks different is drawn in full.
  CommittedStroke recoloured = *list.back();
  recoloured.color = 0xFF0000FF;
  list.back() = makeStroke(recoloured);
  raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1);
  EXPECT_EQ(d.calls.back(), 25u);

  // Removal (undo, erase) and a new scale draw in full too.
  list.pop_back();
  raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 1);
  EXPECT_EQ(d.calls.back(), 24u);
  raster.imageFor(list, d.drawer(), 0, 100, 100, 1, 2);
  EXPECT_EQ(d.calls.back(), 24u);
  EXPECT_EQ(d.calls.size(), 5u);
}

TEST(InkRaster, PixelRatioIsClampedToOneAndTwo) {
  struct Case {
    double ratio, used;
    int width;
  } cases[] = {{3, 2, 101}, {0.5, 1, 51}, {1.5, 1.5, 76}};
  for (auto c : cases) {
    InkRaster raster;
    CountingDrawer d;
    cairo_surface_t* img = raster.imageFor(strokes(24), d.drawer(), 0, 50.5, 10, c.ratio, 1);
    ASSERT_NE(img, nullptr);
    EXPECT_DOUBLE_EQ(d.ratios.back(), c.used);
    EXPECT_EQ(cairo_image_surface_get_width(img), c.width);  // ceil(width * ratio)
  }
}

TEST(InkRaster, FourthKeyEvictsTheLeastRecentlyUsed) {
  InkRaster raster;
  CountingDrawer d;
  StrokeList pages[4] = {strokes(24), strokes(24), strokes(24), strokes(24)};
  for (int k = 0; k < 3; ++k) raster.imageFor(pages[k], d.drawer(), k, 10, 10, 1, 1);
  raster.imageFor(pages[0], d.drawer(), 0, 10, 10, 1, 1);  // key 0 used again: key 1 is now oldest
  raster.imageFor(pages[3], d.drawer(), 3, 10, 10, 1, 1);
  EXPECT_EQ(raster.size(), 3u);
  size_t before = d.calls.size();
  raster.imageFor(pages[0], d.drawer(), 0, 10, 10, 1, 1);
  raster.imageFor(pages[2], d.drawer(), 2, 10, 10, 1, 1);
  EXPECT_EQ(d.calls.size(), before);  // 0 and 2 still cached
  raster.imageFor(pages[1], d.drawer(), 1, 10, 10, 1, 1);
  EXPECT_EQ(d.calls.size(), before + 1);  // 1 was evicted
  raster.clear();
  EXPECT_EQ(raster.size(), 0u);
}

TEST(InkRaster, AppendedSinceNeedsTheSameObjectsInOrder) {
  StrokeList a = strokes(3);
  StrokeList longer = a;
  longer.push_back(makeStroke({}));
  EXPECT_EQ(InkRaster::appendedSince(a, longer).size(), 1u);
  EXPECT_TRUE(InkRaster::appendedSince(a, a).empty());
  StrokeList reordered = {a[1], a[0], a[2], longer[3]};
  EXPECT_TRUE(InkRaster::appendedSince(a, reordered).empty());
}


// A background drawer whose worker waits until the test lets it finish, and counts its pages.
struct HeldWorker {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> pages{0};
  InkRaster::ImageDrawer drawer() {
    return [this](cairo_surface_t*, double, std::span<const app::StrokeRef>) {
      {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return open; });
      }
      // Last: once the count shows, the test may end and take the mutex with it.
      ++pages;
    };
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

// Runs the main loop until `done`, for at most ten seconds.
bool pumpUntil(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

void pumpFor(int ms) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

TEST(InkRasterInBackground, APageWithoutAnImageIsDrawnOffThisThreadAndThenPatchedOrRedrawn) {
  enum class Meanwhile { nothing, append, erase, otherNotebook };
  struct Case {
    Meanwhile change;
    bool installed;        // the worker's image is used
    size_t drawnHereAfter;  // strokes the UI thread draws at the next paint after it arrived
  } cases[] = {
      {Meanwhile::nothing, true, 0},
      {Meanwhile::append, true, 1},   // patched with the new stroke only
      {Meanwhile::erase, true, 29},   // drawn again from the list as it is now
      {Meanwhile::otherNotebook, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    InkRaster raster;
    HeldWorker worker;
    int ready = 0;
    raster.drawInBackground(worker.drawer(), [&] { ++ready; }, 0);
    raster.setScope("notebook-a");
    CountingDrawer here;
    StrokeList list = strokes(30);
    InkRaster::Meanwhile meanwhile;
    EXPECT_EQ(raster.imageFor(list, here.drawer(), 0, 100, 100, 1, 1, &meanwhile), nullptr);
    EXPECT_TRUE(meanwhile.waiting);
    EXPECT_TRUE(meanwhile.direct.empty());
    EXPECT_TRUE(raster.drawing(0));
    if (c.change == Meanwhile::append) {
      list.push_back(makeStroke({}));
      InkRaster::Meanwhile m2;
      EXPECT_EQ(raster.imageFor(list, here.drawer(), 0, 100, 100, 1, 1, &m2), nullptr);
      EXPECT_EQ(m2.direct.size(), 1u) << "the new stroke is drawn directly until the image comes";
    } else if (c.change == Meanwhile::erase) {
      list.erase(list.begin() + 3);
    } else if (c.change == Meanwhile::otherNotebook) {
      raster.setScope("notebook-b");
      list = strokes(30);
    }
    EXPECT_TRUE(here.calls.empty()) << "nothing heavy on the UI thread";
    worker.release();
    if (c.installed) {
      ASSERT_TRUE(pumpUntil([&] { return ready > 0; }));
    } else {
      ASSERT_TRUE(pumpUntil([&] { return worker.pages == 1; }));
      pumpFor(200);  // the hand-over of a dropped result
      EXPECT_EQ(ready, 0);
    }
    EXPECT_EQ(raster.revision(), c.installed ? 1u : 0u);
    InkRaster::Meanwhile after;
    cairo_surface_t* img = raster.imageFor(list, here.drawer(), 0, 100, 100, 1, 1, &after);
    if (c.installed) {
      EXPECT_NE(img, nullptr);
      EXPECT_EQ(here.calls.empty() ? 0u : here.calls.back(), c.drawnHereAfter);
      EXPECT_LE(here.calls.size(), 1u);
    } else {
      EXPECT_EQ(img, nullptr);
      EXPECT_TRUE(after.waiting) << "the other notebook's page gets its own paint";
      EXPECT_TRUE(here.calls.empty());
      // That paint uses the worker too: it must be over before the worker goes.
      ASSERT_TRUE(pumpUntil([&] { return ready > 0; }));
    }
  }
}

TEST(InkRasterInBackground, ALightPageIsDrawnHereWithinTheFrame) {
  InkRaster raster;
  HeldWorker worker;
  raster.drawInBackground(worker.drawer(), {});  // the default: heavy pages only
  CountingDrawer here;
  InkRaster::Meanwhile meanwhile;
  EXPECT_NE(raster.imageFor(strokes(30), here.drawer(), 0, 100, 100, 1, 1, &meanwhile), nullptr);
  EXPECT_FALSE(meanwhile.waiting);
  EXPECT_EQ(here.calls, (std::vector<size_t>{30}));
}

TEST(InkRasterInBackground, AResizedPageShowsItsEarlierImageUntilTheNewOneComes) {
  InkRaster raster;
  CountingDrawer here;
  StrokeList list = strokes(30);
  cairo_surface_t* small = raster.imageFor(list, here.drawer(), 0, 100, 100, 1, 1);
  ASSERT_NE(small, nullptr);
  HeldWorker worker;
  raster.drawInBackground(worker.drawer(), {}, 0);
  list.push_back(makeStroke({}));
  InkRaster::Meanwhile meanwhile;
  EXPECT_EQ(raster.imageFor(list, here.drawer(), 0, 200, 200, 1, 2, &meanwhile), nullptr);
  EXPECT_EQ(meanwhile.earlier, small);
  EXPECT_EQ(meanwhile.direct.size(), 1u);
  worker.release();
  ASSERT_TRUE(pumpUntil([&] { return raster.revision() == 1; }));
}

TEST(InkRasterInBackground, NeighboursArePaintedAheadAndACacheGoneMidPaintDropsTheResult) {
  HeldWorker worker;
  StrokeList list = strokes(30);
  {
    InkRaster raster;
    raster.drawInBackground(worker.drawer(), {}, 0);
    raster.paintAhead(list, 4, 100, 100, 1, 1);
    raster.paintAhead(list, 4, 100, 100, 1, 1);  // once per page
    raster.paintAhead(strokes(3), 5, 100, 100, 1, 1);  // a light page is drawn when shown
    EXPECT_TRUE(raster.drawing(4));
    EXPECT_FALSE(raster.drawing(5));
  }
  worker.release();
  EXPECT_TRUE(pumpUntil([&] { return worker.pages == 1; }));
  pumpFor(200);  // the result's hand-over runs against no cache
}

}  // namespace
}  // namespace plumo::canvas
