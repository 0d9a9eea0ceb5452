// An experiment in the live lesson reaching the tutor: selecting it sends its controls as they
// stand, and a change of the selected one sends again once the student pauses. Real engine, the
// fake tutor on 127.0.0.1, the app's own pendulum bundle, fake clock.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/platform/base64.h"
#include "desk/lesson/lesson_canvas.h"
#include "experiments/wren_experiment_view.h"
#include "tests/app/state/ruvo_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using Json = nlohmann::json;

std::string pendulumBase64() {
  std::ifstream in(std::string(PLUMO_ASSETS_BUILD_DIR) + "/experiments/pendulum.wbc", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty());
  return app::encodeBase64(bytes);
}

experiments::WrenExperimentViewState* liveExperiment(ui::Node* n) {
  if (!n) return nullptr;
  if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
    if (auto* s = dynamic_cast<experiments::WrenExperimentViewState*>(c->state())) return s;
  for (auto& child : n->children)
    if (auto* s = liveExperiment(child.get())) return s;
  return nullptr;
}

struct LessonExperimentTest : app::test::RuvoStateTest {
  std::unique_ptr<ui::UiRoot> root;
  ~LessonExperimentTest() override { root.reset(); }

  void show() {
    Json doc{{"blocks", Json::array({{{"id", "p1"}, {"type", "paragraph"}, {"data", {{"text", "Let it swing."}}}},
                                     {{"id", "e1"},
                                      {"type", "experiment"},
                                      {"data", {{"bytecode", pendulumBase64()}, {"title", "Swing"}}}}})}};
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({1000, 1400});
    root->setContent(lessonCanvas({.appState = &state, .itemId = 42, .document = doc, .markdown = std::string(""),
                                   .title = std::string(""), .onBack = [] {},
                                   .media = [] { return std::unique_ptr<LessonMediaPlayer>(); },
                                   .typingInTextField = [] { return false; }}));
    root->flush();
    clock.runDue();  // the experiment loads after its first frame
    root->flush();
  }
  size_t experimentPackets() {
    size_t n = 0;
    for (const auto& p : packets())
      if (p.find("[The student has selected an experiment") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(LessonExperimentTest, SelectingSendsItsControlsAndAChangeSendsAgainAfterAPause) {
  openLibrary();
  serve();
  start();
  show();  // the lesson is a surface of its own: the session opens on it
  ASSERT_NO_FATAL_FAILURE(connect());
  auto* swing = liveExperiment(root->content());
  ASSERT_TRUE(swing);
  ASSERT_FALSE(swing->error) << *swing->error;
  ASSERT_FALSE(swing->controls.empty());
  // A change before it is selected sends nothing.
  swing->setControl(swing->controls[0].key, swing->controls[0].defaultValue);
  clock.advance(async::Millis(700));
  auto stage = test::find(*root, "stage", "");
  ASSERT_TRUE(stage);
  const ui::Point onDrawing{stage->rect.x + 100, stage->rect.y + 100};
  test::pointerAt(*root, ui::PointerPhase::down, onDrawing);
  test::pointerAt(*root, ui::PointerPhase::up, onDrawing);
  root->flush();
  ASSERT_TRUE(pump([&] { return experimentPackets() == 1; }));
  const std::string sent = packets().back();
  EXPECT_NE(sent.find("Block id: e1"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Title: Swing"), std::string::npos) << sent;
  EXPECT_NE(sent.find("[Its controls, as the student has them now]"), std::string::npos) << sent;

  swing->setControl(swing->controls[0].key, swing->controls[0].defaultValue);
  clock.advance(async::Millis(599));
  pump([] { return true; });
  EXPECT_EQ(experimentPackets(), 1u) << "the student is still moving it";
  clock.advance(async::Millis(1));
  ASSERT_TRUE(pump([&] { return experimentPackets() == 2; }));
}

}  // namespace
}  // namespace plumo::desk
