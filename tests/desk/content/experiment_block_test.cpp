// Experiment blocks in the Editor.js view, headless, running the app's own experiment bundles in
// the real experiment view.
#include "desk/content/experiment_block.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/platform/base64.h"
#include "base/async/fake_scheduler.h"
#include "desk/content/editor_js_view.h"
#include "tests/desk/semantics.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

// A missing bundle fails with its name but does not stop the test, since EXPECT lets this non-void
// helper go on and return the encoding of no bytes.
std::string bundleBase64(const std::string& name) {
  std::ifstream in(std::string(PLUMO_ASSETS_BUILD_DIR) + "/experiments/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << name;
  return app::encodeBase64(bytes);
}

Json experimentBlock(const std::string& id, const std::string& bytecode, const std::string& title = "") {
  return {{"id", id}, {"type", "experiment"}, {"data", {{"bytecode", bytecode}, {"title", title}}}};
}

// The clock is declared first because the scoped scheduler and the root both take it by reference;
// members are destroyed in reverse, so it outlives them. The two key maps and the two logs stand
// in for what a host would own.
struct ExperimentTest : ::testing::Test {
  async::FakeScheduler clock{0};
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  BlockKeys keys, experimentKeys;
  std::vector<std::string> selections, changes;

  // The maps go in by address, so keys written in one build are still there for the next. The
  // lambdas capture the fixture and append to its logs, which lets a test check order and repeats
  // as well as arrival.
  EditorJsViewProps props(Json blocks, std::optional<std::string> selected = std::nullopt) {
    return {.doc = Json{{"blocks", std::move(blocks)}},
            .blockKeys = &keys,
            .onSelectExperiment = [this](const std::string& id) { selections.push_back(id); },
            .selectedId = std::move(selected),
            .onExperimentChanged = [this](const std::string& id) { changes.push_back(id); },
            .experimentKeys = &experimentKeys};
  }
  // Calling this again swaps the tree under the same root, so state can carry over from one
  // document to the next. The flush after runDue puts on screen what the load produced. The clock
  // itself does not move here, so animations stay at their start until a test advances it.
  void show(ui::El e) {
    root.resize({800, 1400});
    root.setContent(std::move(e));
    root.flush();
    clock.runDue();  // the experiment loads after its first frame
    root.flush();
  }
  // Null has two meanings: the id was never given a key, or it has a key but no experiment view is
  // found under it. Undecodable bytecode gives the second.
  experiments::WrenExperimentViewState* live(const std::string& id) {
    auto it = experimentKeys.find(id);
    return it == experimentKeys.end() ? nullptr : experimentViewState(root.content(), it->second);
  }
  // Depth-first search that returns the first node whose state is an experiment block's, starting
  // from the root content when no node is passed. With several blocks in the tree it can only
  // reach the first.
  ui::ComponentNode* blockNode(ui::Node* n = nullptr) {
    if (!n) n = root.content();
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (dynamic_cast<ExperimentBlockState*>(c->state())) return c;
    for (auto& child : n->children)
      if (auto* c = blockNode(child.get())) return c;
    return nullptr;
  }
  ExperimentBlockState* blockState() {
    auto* c = blockNode();
    // The static_cast is sound because blockNode returns only nodes whose state already passed the
    // dynamic_cast.
    return c ? static_cast<ExperimentBlockState*>(c->state()) : nullptr;
  }
};

TEST_F(ExperimentTest, RunsTheBundleUnderItsTitleAndReportsChangesByBlockId) {
  // The padding around the first bytecode has to be tolerated for it to load. The second block has
  // an empty title, which must come out as "Experiment".
  show(editorJsView(props(Json::array({experimentBlock("sw", "  " + bundleBase64("pendulum.wbc") + "\n", "Swing"),
                                       experimentBlock("plain", bundleBase64("ohms_law.wbc"))}))));
  auto* swing = live("sw");
  ASSERT_TRUE(swing);
  ASSERT_FALSE(swing->error) << *swing->error;
  EXPECT_FALSE(swing->loading);
  EXPECT_EQ(swing->snapshot().title, "Swing");
  ASSERT_TRUE(live("plain"));
  EXPECT_EQ(live("plain")->snapshot().title, "Experiment");
  EXPECT_TRUE(test::shows(root, "Experiment"));
  ASSERT_FALSE(swing->controls.empty());
  // Writing a control's default back still counts as a change, and it is reported under the block
  // id "sw", not under the view's key.
  swing->setControl(swing->controls[0].key, swing->controls[0].defaultValue);
  EXPECT_EQ(changes, (std::vector<std::string>{"sw"}));
  // A rebuild keeps the running experiment, and its keys stay the host's.
  std::string key = experimentKeys.at("sw");
  // The block returns without its padding and without its neighbour. Comparing pointers shows that
  // the same state object lives on, not an equal copy.
  show(editorJsView(props(Json::array({experimentBlock("sw", bundleBase64("pendulum.wbc"), "Swing")}))));
  EXPECT_EQ(live("sw"), swing);
  EXPECT_EQ(experimentKeys.at("sw"), key);
}

TEST_F(ExperimentTest, BlankOrBadBytecodeShowsNothingAndTheLessonGoesOn) {
  struct Case {
    const char* bytecode;
    bool element;  // an experiment block is made (and sized zero) rather than left out
  };
  // Blank text makes no element at all. "@@not base64@@" makes one whose decoding fails, while
  // "QUJD" decodes properly to the three bytes "ABC", which are no bundle. That case must stay
  // last, because the checks after the loop read what it left on screen.
  const Case cases[] = {{"", false}, {"  \n ", false}, {"@@not base64@@", true}, {"QUJD", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytecode);
    // Emptying both maps makes the count below speak for this case alone, not for a key left by
    // the one before.
    keys.clear();
    experimentKeys.clear();
    show(ui::sized(0, 0));  // a fresh block each case
    show(editorJsView(props(Json::array({Json{{"id", "p"}, {"type", "paragraph"}, {"data", {{"text", "Before."}}}},
                                         experimentBlock("x", c.bytecode)}))));
    EXPECT_TRUE(test::shows(root, "Before."));
    EXPECT_EQ(experimentKeys.count("x"), c.element ? 1u : 0u);
    if (std::string(c.bytecode) == "@@not base64@@") {
      ASSERT_TRUE(blockState());
      // An unset optional marks failed decoding. It differs from a set optional holding no bytes,
      // which the end of this test covers.
      EXPECT_FALSE(blockState()->bytes);
      EXPECT_FALSE(live("x"));
    }
  }
  // Bytes that are not a bundle reach the view, which shows its own load error.
  ASSERT_TRUE(live("x"));
  EXPECT_TRUE(live("x")->error);
  // Zero bytes: an element of zero size.
  auto empty = std::make_shared<ExperimentBlock>();
  // Start alignment keeps the column from stretching its children, so the zero width measured
  // below is the block's own.
  root.setContent(ui::column({empty, ui::sized(10, 10)}, 0, ui::MainAlign::start, ui::CrossAlign::start));
  root.flush();
  ASSERT_TRUE(blockState());
  EXPECT_TRUE(blockState()->bytes && blockState()->bytes->empty());
  EXPECT_EQ(blockNode()->size.width, 0);
  EXPECT_EQ(blockNode()->size.height, 0);
}

TEST_F(ExperimentTest, DecodesOnceForItsLife) {
  show(editorJsView(props(Json::array({experimentBlock("x", bundleBase64("pendulum.wbc"))}))));
  ASSERT_TRUE(blockState());
  // This must be a copy: a reference into the state would compare the bytes with themselves after
  // the rebuild.
  std::vector<uint8_t> first = *blockState()->bytes;
  // Same id, different bundle: the element keeps its state, and with it the bytes of the first
  // one. New bytecode under an old id is therefore not picked up.
  show(editorJsView(props(Json::array({experimentBlock("x", bundleBase64("ohms_law.wbc"))}))));
  EXPECT_EQ(*blockState()->bytes, first);
}

TEST_F(ExperimentTest, TapSelectsThenClearsAndTheFrameFollowsOver160Ms) {
  Json blocks = Json::array({experimentBlock("cam", bundleBase64("camera.wbc"), "Orbit")});
  show(editorJsView(props(blocks)));
  auto* cam = live("cam");
  ASSERT_TRUE(cam);
  ASSERT_FALSE(cam->error) << *cam->error;
  auto stage = test::find(root, "stage", "");
  ASSERT_TRUE(stage);
  // A point on the drawing itself, away from the controls, so a tap here is left for the frame.
  ui::Point onDrawing{stage->rect.x + 100, stage->rect.y + 100};
  auto tapAt = [&](ui::Point at) {
    test::pointerAt(root, ui::PointerPhase::down, at);
    test::pointerAt(root, ui::PointerPhase::up, at);
    root.flush();
  };
  // The frame lets the experiment's own controls work: a slider drag and a button tap are theirs.
  auto slider = test::find(root, "slider", "");
  ASSERT_TRUE(slider);
  root.render();  // the slider learns its width when painted
  ui::Point from = test::centreOf(*slider);
  test::pointerAt(root, ui::PointerPhase::down, from);
  // Six moves of 40 end 240 to the left of the start, which is also where the pointer is released.
  for (int i = 1; i <= 6; ++i) test::pointerAt(root, ui::PointerPhase::move, {from.x - 40.0 * i, from.y});
  test::pointerAt(root, ui::PointerPhase::up, {from.x - 240, from.y});
  root.flush();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), "cam");
  tapAt(test::centreOf(*test::find(root, "button", "Zoom in")));
  EXPECT_NEAR(cam->zoom, 1.2, 1e-9);
  // Neither the drag nor the button tap got through to the frame as a selection.
  EXPECT_TRUE(selections.empty());

  tapAt(onDrawing);
  EXPECT_EQ(selections, (std::vector<std::string>{"cam"}));
  ASSERT_TRUE(blockState());
  // A tap only reports the id. The frame stays at 0 until the host passes that id back as
  // selectedId.
  EXPECT_EQ(blockState()->selection(), 0);

  // The test now plays the host. At 80 of 160 ms the value need only lie strictly between 0 and 1,
  // so no easing curve is assumed; another 80 ms must land exactly on 1.
  show(editorJsView(props(blocks, "cam")));
  clock.advance(async::Millis(80));
  double mid = blockState()->selection();
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 1);
  clock.advance(async::Millis(80));
  EXPECT_EQ(blockState()->selection(), 1);

  // A tap on the selected experiment passes "", asking the host to clear the selection.
  tapAt(onDrawing);
  EXPECT_EQ(selections, (std::vector<std::string>{"cam", ""}));
  EXPECT_EQ(live("cam"), cam);
  // Leaving out selectedId runs the frame back to 0 over the same 160 ms.
  show(editorJsView(props(blocks)));
  clock.advance(async::Millis(160));
  EXPECT_EQ(blockState()->selection(), 0);
}

TEST_F(ExperimentTest, WithoutSelectionThereIsNoFrameAndTapsDoNothing) {
  Json doc = {{"blocks", Json::array({experimentBlock("x", bundleBase64("pendulum.wbc"))})}};
  // With no onSelectExperiment and no experimentKeys, the block still runs under its default
  // title, but a tap has nothing to call and no key is handed out.
  show(editorJsView({.doc = doc, .blockKeys = &keys}));
  ASSERT_TRUE(blockState());
  auto title = test::find(root, "text", "Experiment");
  ASSERT_TRUE(title);
  test::tap(root, *title);
  root.flush();
  EXPECT_TRUE(selections.empty());
  EXPECT_TRUE(experimentKeys.empty());
}

}  // namespace
}  // namespace plumo::desk
