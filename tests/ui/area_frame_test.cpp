// A frame of one area (a pen sample's) and whole frames asked for together: a whole frame is never
// lost behind an area one, and an area adds nothing to a whole frame already asked for.
#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::ui {
namespace {

TEST(AreaFrames, AWholeFrameIsNeverLostBehindAnAreaFrame) {
  async::FakeScheduler clock;
  UiRoot root(clock);
  root.setContent(box({}));
  root.flush();
  int whole = 0;
  std::vector<Rect> areas;
  root.onFrameRequested = [&] { ++whole; };
  root.onAreaRequested = [&](Rect r) { areas.push_back(r); };
  const Rect a{10, 20, 5, 6};

  root.requestFrame(a);
  root.requestFrame();  // a layout change after the sample: the whole view
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(areas, std::vector<Rect>{a});
  root.requestFrame(a);  // covered by the whole frame
  EXPECT_EQ(areas.size(), 1u);
  EXPECT_TRUE(root.needsFrame());

  root.flush();
  root.requestFrame(a);
  root.requestFrame(Rect{0, 0, 0, 4});  // nothing to draw
  EXPECT_EQ(areas.size(), 2u);
  EXPECT_EQ(whole, 1);

  // A host that draws only whole frames gets one for an area.
  root.flush();
  root.onAreaRequested = nullptr;
  root.requestFrame(a);
  EXPECT_EQ(whole, 2);
}

}  // namespace
}  // namespace plumo::ui
