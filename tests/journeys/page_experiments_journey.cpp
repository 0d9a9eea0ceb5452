// Scripts that sit on a notebook page, opened from the page's "Try it" rail as a student does: a
// machine shows its drawing with one slider per free joint and moves with them; the pendulum
// swings and its Length row, on screen under its stage, changes its period. The scripts are put
// on the page through the real engine while the app is closed, as the tutor's placement would
// leave them.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/bridge/table.h"
#include "tests/experiments/experiment_bundles.h"
#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"
#include "tests/support/engine_host.h"

namespace plumo::journey {
namespace {

using plumo::bridge::Fn;
using plumo::test::EngineHost;

std::vector<uint8_t> shippedBundle(const std::string& name) {
  std::ifstream in(std::string(PLUMO_ASSETS_BUILD_DIR) + "/experiments/" + name + ".wbc", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A two-link arm: both hinges are free, so the machine view gives each a slider.
std::vector<uint8_t> armBundle() {
  experiments::test::SimSpec spec;
  spec.machine = nlohmann::ordered_json::parse(R"({
    "parts": [{"name": "arm", "kind": "box", "ox": 40, "w": 80, "h": 14},
              {"name": "forearm", "kind": "box", "parent": "arm", "ox": 60, "w": 60, "h": 10}],
    "joints": [{"part": "arm", "kind": "hinge", "start": 0.3},
               {"part": "forearm", "kind": "hinge", "start": -0.4}],
    "standing": false})");
  return experiments::test::simBundle(spec);
}

class PageExperiments : public Journey {
 protected:
  // The student's notebook with the script placed on its first page, compiled form and all;
  // then the app started again and the notebook opened.
  void placeAndOpen(const std::string& title, const std::vector<uint8_t>& bytecode) {
    ASSERT_FALSE(bytecode.empty()) << title << ": no bundle";
    openNotebookFromDesk();
    std::string file = notebookFile();
    ASSERT_FALSE(file.empty()) << "no notebook file";
    app.stop();
    EngineHost& engine = EngineHost::instance();
    ASSERT_EQ(test::statusOf(engine.call<Fn::storage_open>(file)), 0);
    test::Bytes saved = engine.call<Fn::storage_save_script>(0u, title, std::string("foreign class Sim {}\n"),
                                                             static_cast<uint8_t>(0), 10.0, std::string("journey"));
    ASSERT_EQ(test::statusOf(saved), 0) << test::textOf(saved);
    int32_t id = test::valueOf<int32_t>(saved);
    ASSERT_EQ(test::statusOf(engine.call<Fn::storage_place_script>(id, 80.0f, 120.0f, 400.0f, 300.0f, 11.0,
                                                                   std::string("journey"))), 0);
    ASSERT_EQ(test::statusOf(engine.call<Fn::storage_set_script_bytecode>(id, test::Bytes(bytecode), 12.0,
                                                                          std::string("journey"))), 0);
    engine.call<Fn::storage_close>();
    openNotebookFromDesk();
  }

  // Opens the page's "Try it" rail and the script listed in it.
  void tryIt(const std::string& title) {
    tap(named("page tab", "Try"), "the page's Try it tab");
    tap([&](const Node& n) { return n.name == title && n.has("click"); }, "the script in the Try it panel");
  }

  // Pixels that differ between two grabs inside a node's box.
  int changed(const Shot& a, const Shot& b, const Node& box) {
    Point o = origin();
    int n = 0;
    for (int y = box.y - static_cast<int>(o.y); y < box.y - o.y + box.height; ++y)
      for (int x = box.x - static_cast<int>(o.x); x < box.x - o.x + box.width; ++x)
        if (x >= 0 && y >= 0 && x < std::min(a.width, b.width) && y < std::min(a.height, b.height))
          n += a.at(x, y) != b.at(x, y);
    return n;
  }
  std::vector<Node> all(const std::function<bool(const Node&)>& match) {
    std::vector<Node> out;
    for (const Node& n : a11y->read())
      if (match(n)) out.push_back(n);
    return out;
  }
};

TEST_F(PageExperiments, AMachineShowsItsDrawingAndASliderPerFreeJointThatMovesIt) {
  placeAndOpen("Two-link arm", armBundle());
  tryIt("Two-link arm");
  Node drawing = need([](const Node& n) { return n.name == "Two-link arm" && n.height > 200; }, "the machine's drawing");
  need(anyNamed("arm"), "the arm's joint row");
  need(anyNamed("forearm"), "the forearm's joint row");
  EXPECT_TRUE(gone(anyNamed("This experiment could not be opened."), 1s)) << "the pane could not open the script";
  std::vector<Node> sliders = all([](const Node& n) { return n.role == "slider"; });
  ASSERT_EQ(sliders.size(), 2u) << "one slider per free joint\n" << describe(a11y->read());
  Shot before = settledShot("machine before");
  const Node& first = sliders.front();
  hands->tap(first.x + first.width - 10, first.centreY());
  Shot after = settledShot("machine after the arm's slider");
  EXPECT_GT(changed(before, after, drawing), 200) << "the machine did not move with its joint's slider";
}

TEST_F(PageExperiments, ThePendulumOnAPageOpensAndSwings) {
  placeAndOpen("Pendulum", shippedBundle("pendulum"));
  tryIt("Pendulum");
  need(nameStarts("status bar", "Period 2.01 s"), "the pendulum's period");
  EXPECT_TRUE(gone(anyNamed("This experiment could not be opened."), 1s)) << "the pane could not open the script";
  Node stage = need([](const Node& n) { return n.role == "panel" && n.height == 360 && n.width >= 300; },
                    "the stage at its full height");
  Shot one = shot("swing 1");
  std::this_thread::sleep_for(200ms);
  Shot two = shot("swing 2");
  EXPECT_GT(changed(one, two, stage), 50) << "the pendulum does not swing";

  // Its Length, Gravity and Mass rows sit under the stage; the Length row is inside the pane.
  Node pane = need([](const Node& n) { return n.role == "panel" && n.width == 560; }, "the experiment pane");
  std::vector<Node> sliders = all([](const Node& n) { return n.role == "slider"; });
  ASSERT_EQ(sliders.size(), 3u) << "one slider per control\n" << describe(a11y->read());
  const Node& length = sliders.front();
  EXPECT_GE(length.y, stage.y + stage.height) << "the Length row is not under the stage";
  EXPECT_LE(length.y + length.height, pane.y + pane.height - 20) << "the Length row is out of the pane's view";
  // Longer: the period grows.
  hands->tap(length.x + length.width - 10, length.centreY());
  need([](const Node& n) {
         return n.role == "status bar" && n.name.rfind("Period ", 0) == 0 && std::atof(n.name.c_str() + 7) > 2.5;
       },
       "a longer period after lengthening the pendulum");
}

// A short screen: the pendulum's pane cannot show all of it and scrolls the rest into reach.
class ShortScreenPageExperiments : public PageExperiments {
 protected:
  ShortScreenPageExperiments() { screenHeight = 780; }
};

TEST_F(ShortScreenPageExperiments, TheWheelOverTheControlRowsScrollsThePane) {
  placeAndOpen("Pendulum", shippedBundle("pendulum"));
  tryIt("Pendulum");
  need(nameStarts("status bar", "Period 2.01 s"), "the pendulum's period");
  Node pane = need([](const Node& n) { return n.role == "panel" && n.width == 560; }, "the experiment pane");
  auto inView = [&](const Node& n) { return n.centreY() > pane.y && n.centreY() < pane.y + pane.height - 10; };
  Node row = need([&](const Node& n) { return n.role == "slider" && inView(n); }, "a control row in the pane's view");
  hands->wheel(row.x + 20, row.centreY(), 3);
  need([&](const Node& n) { return n.role == "slider" && n.name == row.name && n.y < row.y - 20; },
       "the control rows moved up by the wheel turned over them");
}

}  // namespace
}  // namespace plumo::journey
