// The zoom writing window in a real plumo_shell window (xvfb-run, fresh data directory): open it
// from the toolkit, drag in its pane from (100, 40) to (300, 110); the stored stroke runs from
// (58 + 100 × 52/150, 40 × 52/150) to (58 + 300 × 52/150, 110 × 52/150) on the first page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/async/fake_scheduler.h"
#include "canvas/page/notebook_view.h"
#include "tests/runner/page_shot.h"
#include "tests/canvas/shell_window.h"
#include "ui/input.h"
#include "ui/root.h"

namespace fs = std::filesystem;
namespace xt = plumo::xtest;
using namespace std::chrono_literals;

namespace {

using plumo::canvas::testing::Shell;
using plumo::canvas::testing::waitFor;
using plumo::canvas::testing::run;
using plumo::canvas::testing::start;
using plumo::canvas::testing::storedStrokes;

// Where the notebook screen puts a control at this size: the same layout, built headlessly.
struct Layout {
  explicit Layout(plumo::ui::Size size) {
    auto m = std::make_shared<plumo::canvas::NotebookModel>();
    m->pageCount = [] { return 1; };
    m->pageIndex = [] { return 0; };
    // The model returns a reference to this object's own empty list, so a Layout must stay where
    // it was built.
    m->strokes = [this](int) -> const plumo::app::StrokeList& { return none; };
    m->brush = [] { return plumo::app::BrushConfig{}; };
    root.resize(size);
    plumo::canvas::NotebookViewProps p{m, [](const std::vector<plumo::canvas::RawSample>&, double, double) {
                                         return std::vector<plumo::app::SP>{};
                                       }, [] { return int64_t{0}; }};
    root.setContent(plumo::canvas::notebookView(std::move(p)));
    settle();
  }
  // Runs half a second of fake time in ten steps, flushing after each so that whatever a timer
  // changed is laid out before the next one fires.
  void settle() {
    for (int i = 0; i < 10; ++i) clock.advance(50ms), root.flush();
  }
  // Gives the first control with this label, or nothing when it is not on screen at the moment.
  std::optional<plumo::ui::Point> centre(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label) return n.rect.center();
    return std::nullopt;
  }
  void tap(plumo::ui::Point at) {
    plumo::ui::PointerEvent e;
    e.position = at;
    root.dispatchPointer(e);
    e.phase = plumo::ui::PointerPhase::up;
    root.dispatchPointer(e);
    settle();
  }
  // The order of these members matters. They are destroyed from the last to the first, so root
  // goes while the clock and the stroke list its content uses still exist.
  plumo::app::StrokeList none;
  plumo::async::FakeScheduler clock;
  plumo::async::ScopedScheduler scoped{clock};
  plumo::ui::UiRoot root{clock};
};

}  // namespace

TEST(ZoomWindowWindow, AStrokeWrittenLargeIsStoredAtItsPlaceOnThePage) {
  if (auto why = plumo::canvas::testing::cannotRunShell()) GTEST_SKIP() << *why;
  // mkdtemp writes the final name over the X's, so it needs a string it can change.
  std::string t = (fs::temp_directory_path() / "plumo-zoom-XXXXXX").string();
  std::string home = mkdtemp(t.data());
  std::string data = home + "/data";
  Shell shell;
  // The data has to be in place before the shell starts and opens it.
  xt::seedReturningStudent(data);
  start(shell, home, data);
  xt::DisplayPtr display = xt::openDisplay();
  ASSERT_TRUE(display);
  xt::Shot shot;
  ASSERT_TRUE(xt::grabPageBehindDesk(display.get(), shell.pid, shot, 20s)) << shell.log("err");
  // Turns a point in the window into the whole screen pixels that xdotool expects, by adding the
  // window's own position.
  auto at = [&](plumo::ui::Point p) {
    return std::to_string(shot.x + static_cast<int>(std::lround(p.x))) + " " +
           std::to_string(shot.y + static_cast<int>(std::lround(p.y)));
  };
  auto click = [&](plumo::ui::Point p) {
    ASSERT_TRUE(run("xdotool mousemove " + at(p) + " sleep 0.1 click 1 sleep 0.6"));
  };

  // Built at the real window's size, so a control's centre here is also its centre there.
  Layout layout({static_cast<double>(shot.width), static_cast<double>(shot.height)});
  auto tools = layout.centre("Tools · double tap to cycle");
  ASSERT_TRUE(tools);
  click(*tools);
  // The headless copy gets the same tap as the real window; the zoom control is then looked up in
  // the state the window has reached.
  layout.tap(*tools);
  layout.settle();
  auto zoom = layout.centre("Zoom window — write large");
  ASSERT_TRUE(zoom) << layout.root.semanticDump();
  click(*zoom);

  // The pane spans the window's width along its bottom, 150 high.
  const double paneTop = shot.height - 150.0;
  // The whole drag is one command with the button held down. Ten steps of 20 across and 7 down
  // lead from (100, 40) to (300, 110) in the pane.
  std::string cmd = "xdotool mousemove " + at({100, paneTop + 40}) + " sleep 0.1 mousedown 1";
  for (int i = 1; i <= 10; ++i)
    cmd += " sleep 0.03 mousemove " + at({100 + 20.0 * i, paneTop + 40 + 7.0 * i});
  cmd += " sleep 0.1 mouseup 1";
  ASSERT_TRUE(run(cmd));
  // The shell is a separate process and stores the stroke in its own time, so the test polls the
  // store.
  ASSERT_TRUE(waitFor([&] { return storedStrokes(data).size() == 1; }, 20s)) << shell.log("err");
  auto stroke = storedStrokes(data)[0];
  ASSERT_GE(stroke.points.size(), 2u);
  // The pane shows 52 page units over 150 pixels. On a blank page the slice starts at (58, 0), so
  // the stroke runs from about (92.67, 13.87) to (162, 38.13).
  const double k = 52.0 / 150;
  EXPECT_NEAR(stroke.points.front().x, 58 + 100 * k, 0.01);
  EXPECT_NEAR(stroke.points.front().y, 40 * k, 0.01);
  EXPECT_NEAR(stroke.points.back().x, 58 + 300 * k, 0.01);
  EXPECT_NEAR(stroke.points.back().y, 110 * k, 0.01);
}
