/*
 * Runs the experiments page against the built assets on a fake clock, checking its headings, lazy
 * building, script errors and drags on stages. Page mounts content in a fresh root, and StageDrags
 * adds scrolling to a card by title and dragging in drawing units. Tests wheel the page until a
 * wanted state or stage exists, because distant cards are not built. Flushing, running due tasks
 * and flushing again lets content that loads late take its place before anything is measured.
 */
#include "experiments/experiments_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "base/async/fake_scheduler.h"
#include "experiments/sims/gravity_drop.h"
#include "experiments/soft_mesh_view.h"
#include "experiments/wren_experiment_view.h"
#include "ui/input.h"
#include "ui/lazy_column.h"
#include "ui/root.h"

namespace plumo::experiments {
namespace {

class Page : public ::testing::Test {
 protected:
  // The asset paths are relative, so the directory must be set before a view loads its script.
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override {
    // The tree goes first, while the assets directory is still set and the clock still exists.
    root.reset();
    unsetenv("PLUMO_ASSETS_DIR");
  }
  // Makes a new root on each call, so no component state carries over and pointers into the former
  // tree become invalid. The second flush applies what the due tasks changed after the first one
  // mounted the content.
  void show(ui::El el, ui::Size size = {900, 1000}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(std::move(el));
    root->flush();
    clock.runDue();
    root->flush();
  }
  std::vector<std::string> headings() {
    std::vector<std::string> out;
    for (const auto& n : root->semantics())
      if (n.role == "heading") out.push_back(n.label);
    return out;
  }
  // Depth first; gives the first state of type S, or null when none is built.
  template <class S>
  static S* find(ui::Node* n) {
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (auto* s = dynamic_cast<S*>(c->state())) return s;
    for (auto& ch : n->children)
      if (auto* s = find<S>(ch.get())) return s;
    return nullptr;
  }
  // Visits the whole tree, including below a match, so a result of 1 also proves there is no
  // second one.
  template <class S>
  static int count(ui::Node* n) {
    int k = 0;
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n)) k += dynamic_cast<S*>(c->state()) != nullptr;
    for (auto& ch : n->children) k += count<S>(ch.get());
    return k;
  }

  async::FakeScheduler clock;
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(Page, HeadingsStandAboveTheEntriesTheyGovern) {
  const auto& entries = experimentCatalogue();
  ASSERT_EQ(entries.size(), 25u);
  // The 25 entries, the intro at position 0 and two renderer proofs at 26 and 27 make 28.
  EXPECT_EQ(kExperimentsPagePositions, 28);
  // Position -> the heading shown with it (none: under the one before).
  std::map<int, std::string> expected{{1, "Physics"},      {9, "Electronics"},        {10, "Electromagnetic waves"},
                                      {11, "Chemistry"},   {14, "Organic chemistry"}, {15, "Biology"},
                                      {17, "Mathematics"}, {19, "Geometry"},          {21, "Probability"},
                                      {22, "History"},     {23, "Sociology"},         {24, "Accountancy"},
                                      {25, "How a language model works"},             {26, "Renderer proofs"}};
  // Position 27 must show no heading of its own, as it falls under the one at 26.
  int rendererProofs = 0;
  for (int p = 0; p < kExperimentsPagePositions; ++p) {
    show(experimentsPageItem(app::lightPalette, p), {700, 4000});
    auto h = headings();
    // The intro's eyebrow is a heading too.
    if (p == 0) {
      EXPECT_EQ(h, std::vector<std::string>{"Experiments \u00b7 proof of concept"});
      continue;
    }
    auto it = expected.find(p);
    EXPECT_EQ(h, it == expected.end() ? std::vector<std::string>{} : std::vector<std::string>{it->second}) << p;
    rendererProofs += it != expected.end() && it->second == "Renderer proofs";
  }
  EXPECT_EQ(rendererProofs, 1);
  EXPECT_EQ(entries[6].asset, "assets/experiments/gravity_drop.wbc");
  EXPECT_EQ(entries[1].title, "Pendulum");
}

TEST_F(Page, OpeningBuildsOnlyThePositionsNearTheView) {
  show(experimentsPage({}));
  auto built = ui::lazyColumnBuiltItems(*root->content());
  ASSERT_FALSE(built.empty());
  EXPECT_LT(built.size(), 28u);
  EXPECT_EQ(built.front(), 0);
  // Neither of the two states near the page's end may exist at opening; the loop below then looks
  // for the same types.
  EXPECT_EQ(count<GravityDropSimState>(root->content()), 0);
  EXPECT_EQ(count<SoftMeshViewState>(root->content()), 0);
  // Down to the end: the renderer proofs are built there, the first entries gone.
  // The wheel beside the 640-wide column: a viewer under the pointer would take it to zoom.
  for (int i = 0; i < 200 && count<SoftMeshViewState>(root->content()) == 0; ++i) {
    ui::PointerEvent e{.phase = ui::PointerPhase::scroll, .position = {60, 500}, .scrollDelta = {0, 400}};
    root->dispatchPointer(e);
    root->flush();
    clock.runDue();
    root->flush();
  }
  EXPECT_EQ(count<SoftMeshViewState>(root->content()), 1);
  EXPECT_EQ(count<GravityDropSimState>(root->content()), 1);
  EXPECT_EQ(ui::lazyColumnBuiltItems(*root->content()).back(), 27);
  // The front item is no longer position 0, so positions far above the view are released and not
  // just added to.
  EXPECT_NE(ui::lazyColumnBuiltItems(*root->content()).front(), 0);
}

TEST_F(Page, AReopenedPageDropsAfresh) {
  // Wheels in steps of 400 px and stops as soon as the state is built; null after 200 steps.
  auto toTheEnd = [&]() -> GravityDropSimState* {
    for (int i = 0; i < 200; ++i) {
      if (auto* s = find<GravityDropSimState>(root->content())) return s;
      ui::PointerEvent e{.phase = ui::PointerPhase::scroll, .position = {60, 500}, .scrollDelta = {0, 400}};
      root->dispatchPointer(e);
      root->flush();
    }
    return nullptr;
  };
  show(experimentsPage({}));
  GravityDropSimState* drop = toTheEnd();
  ASSERT_TRUE(drop);
  // Set on the model directly, without going through the card's controls.
  drop->model.gravityOn = true;
  clock.advance(async::Millis(3000));  // on the frame ticker: both balls land
  root->flush();
  ASSERT_TRUE(drop->model.ball.landed);
  // The new root destroys the old tree, so drop dangles until the next line finds the new state.
  // The initial values below then show that nothing survived.
  show(experimentsPage({}));
  drop = toTheEnd();
  ASSERT_TRUE(drop);
  EXPECT_FALSE(drop->model.gravityOn);
  EXPECT_EQ(drop->model.ball.y, 11);
  EXPECT_EQ(drop->model.t, 0);
}

TEST_F(Page, AMissingScriptFailsInsideItsOwnCard) {
  auto missing = std::make_shared<WrenExperimentView>();
  missing->palette = app::lightPalette;
  missing->assetPath = "assets/experiments/not_shipped.wbc";
  missing->title = "Not shipped";
  missing->width = 400;
  show(missing, {700, 1400});
  const std::string dump = root->semanticDump();
  EXPECT_NE(dump.find("Wren VM error:"), std::string::npos);
  EXPECT_NE(dump.find("Not shipped"), std::string::npos);
  // Shipped scripts serve as the counter-check: no error text, and the Reset control is there, so
  // the search for the error above means something.
  for (int shipped : {1, 2, 25}) {
    show(experimentsPageItem(app::lightPalette, shipped), {700, 1400});
    EXPECT_EQ(root->semanticDump().find("Wren VM error:"), std::string::npos) << shipped;
    EXPECT_NE(root->semanticDump().find("Reset"), std::string::npos) << shipped;
  }
}

// Drags on a card's stage once the page has scrolled it into view, sent through the root's
// pointer router as a window sends them.
class StageDrags : public Page {
 protected:
  void settle() {
    root->flush();
    clock.runDue();
    root->flush();
  }
  // The card's stage, in root coordinates; none until the card is built.
  std::optional<ui::Rect> stageOf(const std::string& title) {
    // Relies on semantics order: the first stage listed after the title is taken as that card's
    // own.
    bool in = false;
    for (const auto& n : root->semantics()) {
      if (n.label == title) in = true;
      else if (in && n.role == "stage") return n.rect;
    }
    return std::nullopt;
  }
  // Wheels the page (beside the column) until the stage stands wholly in view and the cards
  // around it have loaded and settled their heights; bounded.
  ui::Rect bringIntoView(const std::string& title) {
    // The last rectangle seen in view. Two looks with 200 ms between them must agree before it is
    // returned, since cards that load late can change height and push the stage along.
    std::optional<ui::Rect> was;
    for (int i = 0; i < 300; ++i) {
      auto r = stageOf(title);
      if (r && r->y >= 100 && r->y + r->height <= 900) {
        if (was && *was == *r) {
          root->render();  // a stage learns its drawing's place when it paints
          return *r;
        }
        was = r;
        clock.advance(async::Millis(200));
        settle();
        continue;
      }
      // Goes back up just when the stage is known to be above the window; a stage not built yet is
      // looked for downwards. Steps of 60 px cannot jump over the 800 px window for a stage up to
      // 740 px high.
      const double dy = r && r->y < 100 ? -60 : 60;
      root->dispatchPointer({.phase = ui::PointerPhase::scroll, .position = {60, 500}, .scrollDelta = {0, dy}});
      settle();
    }
    // Records the failure without stopping the test, and the caller gets an empty rectangle.
    ADD_FAILURE() << title << " never came into view";
    return {};
  }
  // A stage point (400 x 360 drawing units) in root coordinates.
  static ui::Point onStage(const ui::Rect& s, double x, double y) {
    // The drawing is scaled evenly to fit and centred. On a 640 x 360 stage k is 1 and the side
    // margin 120, so drawing point (200, 190) lands 320 px in and 190 px down.
    double k = std::min(s.width / 400, s.height / 360);
    return {s.x + (s.width - 400 * k) / 2 + x * k, s.y + (s.height - 360 * k) / 2 + y * k};
  }
  void drag(ui::Point a, ui::Point b) {
    auto send = [&](ui::PointerPhase phase, ui::Point at) {
      root->dispatchPointer({.phase = phase, .position = at});
      root->flush();  // a page that scrolled would move the stage under the pointer here
    };
    send(ui::PointerPhase::down, a);
    // The twelfth move already reaches b, so the release adds no jump of its own.
    for (int i = 1; i <= 12; ++i) send(ui::PointerPhase::move, a + (b - a) * (i / 12.0));
    send(ui::PointerPhase::up, b);
    clock.advance(async::Millis(100));  // frame ticks: the script's status follows the drag
    root->flush();
  }
  // Takes the first status after the title, as stageOf does with stages; empty when none follows.
  std::string statusOf(const std::string& title) {
    bool in = false;
    for (const auto& n : root->semantics()) {
      if (n.label == title) in = true;
      else if (in && n.role == "status") return n.label;
    }
    return "";
  }
  // Several script views can be built at once, so the type alone is not enough and the title
  // decides.
  WrenExperimentViewState* viewTitled(ui::Node* n, const std::string& title) {
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (auto* s = dynamic_cast<WrenExperimentViewState*>(c->state()); s && s->snapshot().title == title) return s;
    for (auto& ch : n->children)
      if (auto* s = viewTitled(ch.get(), title)) return s;
    return nullptr;
  }
};

struct StageDragCase {
  const char* title;
  double x0, y0, x1, y1;  // drawing units
  const char* figure;     // the status reads this label, then the number the drag makes
  // The number expected in the status and the tolerance allowed around it.
  double want, within;
};

TEST_F(StageDrags, ADragOnAStageMovesWhatItGripsAndNotThePage) {
  // Unit circle: the end point is 50 left of and 86.603 above the centre, which is 120 degrees
  // with y pointing down on screen. Pythagoras: the corner goes from 100 above the right angle to
  // 40 above it, so b becomes 4, and the sideways 30 must not count.
  const StageDragCase cases[] = {
      {"Label the neuron", 165, 331, 250, 165, "correctly placed", 1, 0},  // the myelin sheath's label onto it
      {"The unit circle", 300, 190, 150, 103.397, "\u03b8", 120, 0.5},     // centre (200, 190), radius 100
      {"Pythagoras, as areas", 150, 150, 180, 210, "b", 4, 0.05},          // right angle (150, 250), 10 to the unit
  };
  // One page serves all cases, so each starts from the scroll position the last one left. A stage
  // that is not built is sought downwards, so keep new cases in page order.
  show(experimentsPage({}), {900, 1000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ui::Rect stage = bringIntoView(c.title);
    drag(onStage(stage, c.x0, c.y0), onStage(stage, c.x1, c.y1));
    auto now = stageOf(c.title);
    ASSERT_TRUE(now);
    // Compared exactly, because even a small scroll would mean that the page took part of the
    // drag.
    EXPECT_EQ(now->y, stage.y) << "the page scrolled under the drag";
    std::string status = statusOf(c.title);
    std::smatch m;
    // Captures the number that follows the label and one space; the minus sign is optional.
    ASSERT_TRUE(std::regex_search(status, m, std::regex(std::string(c.figure) + " (-?[0-9.]+)"))) << status;
    EXPECT_NEAR(std::stod(m[1]), c.want, c.within) << status;
  }
}

TEST_F(StageDrags, AOneFingerDragOnACameraStageOrbitsAndLeavesThePage) {
  const std::string title = "Motor effect F = I \u00d7 B";
  show(experimentsPage({}), {900, 1000});
  ui::Rect stage = bringIntoView(title);
  WrenExperimentViewState* view = viewTitled(root->content(), title);
  ASSERT_TRUE(view && view->hasCamera);
  const double yaw = view->yaw, pitch = view->pitch;
  // Moves 50 units across and 100 down, so that both yaw and pitch have a reason to change.
  drag(onStage(stage, 150, 150), onStage(stage, 200, 250));
  EXPECT_EQ(stageOf(title)->y, stage.y) << "the page scrolled under the drag";
  EXPECT_NE(view->yaw, yaw);
  EXPECT_NE(view->pitch, pitch);
}

}  // namespace
}  // namespace plumo::experiments
