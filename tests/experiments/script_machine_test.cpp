/*
 * Mounts a scripted machine in a UI root on a fake clock and checks that the script's controls
 * reach it, or that the machine still appears without them. show() builds the view from bytecode
 * and kArm and lets it settle, stateOf() then searches the node tree for the view's state, and
 * shows() searches the semantic dump for text. The returned state belongs to that tree, so it must
 * not be used once root is reset or shows something else.
 */
#include "machines/script_machine.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "machines/machine_view.h"
#include "tests/experiments/experiment_bundles.h"
#include "ui/root.h"

namespace plumo::experiments::test {
namespace {

using nlohmann::ordered_json;

const char* kArm = R"({"parts": [{"name": "arm", "kind": "box", "ox": 10}],
  "joints": [{"part": "arm", "kind": "hinge", "start": 0.3}], "standing": false})";

class ScriptMachine : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override {
    root.reset();
    unsetenv("PLUMO_ASSETS_DIR");
  }
  machines::MachineViewState* show(std::vector<uint8_t> bytecode) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({520, 760});
    root->setContent(machines::scriptMachineView(app::lightPalette, std::move(bytecode), nlohmann::json::parse(kArm), "Lever"));
    root->flush();
    clock.runDue();
    // Work run by the clock can change the tree, so it is flushed again before the search.
    root->flush();
    return stateOf(root->content());
  }
  static machines::MachineViewState* stateOf(ui::Node* n) {
    if (!n) return nullptr;
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (auto* s = dynamic_cast<machines::MachineViewState*>(c->state())) return s;
    for (auto& child : n->children)
      if (auto* s = stateOf(child.get())) return s;
    return nullptr;
  }
  bool shows(const std::string& text) { return root->semanticDump().find(text) != std::string::npos; }

  async::FakeScheduler clock;
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(ScriptMachine, ScriptControlsDriveTheMachineThroughItsOwnEngine) {
  SimSpec spec;
  spec.controls = ordered_json::parse(R"([{"key": "len", "label": "Length", "min": 0, "max": 5, "default": 1}])");
  spec.machine = ordered_json::parse(kArm);
  machines::MachineViewState* s = show(simBundle(spec));
  ASSERT_TRUE(s);
  EXPECT_TRUE(shows("'Length'"));
  EXPECT_TRUE(shows("'arm'"));
  EXPECT_TRUE(shows("'1.00 '"));
  const machines::Rebuild& rebuild = s->model->config().rebuild;
  ASSERT_TRUE(rebuild);
  std::optional<nlohmann::json> d = rebuild({{"len", 2.0}});
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["parts"][0]["name"], "arm");
}

TEST_F(ScriptMachine, ABundleThatWillNotLoadShowsTheMachineWithoutControls) {
  // Three bytes are no bundle, so the view has only kArm to go by and rebuild stays empty.
  machines::MachineViewState* s = show({1, 2, 3});
  ASSERT_TRUE(s);
  EXPECT_TRUE(shows("'arm'"));
  EXPECT_FALSE(shows("'Length'"));
  EXPECT_FALSE(s->model->config().rebuild);
}

}  // namespace
}  // namespace plumo::experiments::test
