#include "experiments/experiments_page.h"

#include <gtest/gtest.h>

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
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override {
    root.reset();
    unsetenv("PLUMO_ASSETS_DIR");
  }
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
  template <class S>
  static S* find(ui::Node* n) {
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (auto* s = dynamic_cast<S*>(c->state())) return s;
    for (auto& ch : n->children)
      if (auto* s = find<S>(ch.get())) return s;
    return nullptr;
  }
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
  EXPECT_EQ(kExperimentsPagePositions, 28);
  // Position -> the heading shown with it (none: under the one before).
  std::map<int, std::string> expected{{1, "Physics"},      {9, "Electronics"},        {10, "Electromagnetic waves"},
                                      {11, "Chemistry"},   {14, "Organic chemistry"}, {15, "Biology"},
                                      {17, "Mathematics"}, {19, "Geometry"},          {21, "Probability"},
                                      {22, "History"},     {23, "Sociology"},         {24, "Accountancy"},
                                      {25, "How a language model works"},             {26, "Renderer proofs"}};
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
  EXPECT_NE(ui::lazyColumnBuiltItems(*root->content()).front(), 0);
}

TEST_F(Page, AReopenedPageDropsAfresh) {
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
  drop->model.gravityOn = true;
  clock.advance(async::Millis(3000));  // on the frame ticker: both balls land
  root->flush();
  ASSERT_TRUE(drop->model.ball.landed);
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
  for (int shipped : {1, 2, 25}) {
    show(experimentsPageItem(app::lightPalette, shipped), {700, 1400});
    EXPECT_EQ(root->semanticDump().find("Wren VM error:"), std::string::npos) << shipped;
    EXPECT_NE(root->semanticDump().find("Reset"), std::string::npos) << shipped;
  }
}

}  // namespace
}  // namespace plumo::experiments
