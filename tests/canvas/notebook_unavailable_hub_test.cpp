// The notebook surface on the real state hub when a switch fails and the notebook open before it
// cannot be opened again either: it says what failed and leads to the other notebooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "canvas/page/notebook_unavailable.h"
#include "tests/app/state/state_fixture.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using app::test::run;

class UnavailableOnHub : public app::test::StateTest {
 protected:
  UnavailableOnHub() {
    openLibrary();
    root.resize({1024, 768});
    root.setContent(notebookView({notebookModelFor(state), processStrokeThroughEngine, [] { return int64_t{1000}; }}));
    root.flush();
  }
  std::optional<ui::SemanticNode> find(const std::string& label, const std::string& role) {
    root.flush();
    for (const auto& n : root.semantics())
      if ((label.empty() || n.label == label) && n.role.rfind(role, 0) == 0) return n;
    return std::nullopt;
  }
  bool noteStartingWith(const std::string& prefix) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.role == "note" && n.label.rfind(prefix, 0) == 0 && n.label.size() > prefix.size()) return true;
    return false;
  }
  // Bytes that are no database, put in place without touching the file an open store reads.
  void spoil(const std::string& path) {
    std::ofstream(path + ".new") << std::string(8192, 'x');
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  }
  ui::UiRoot root{clock};
};

TEST_F(UnavailableOnHub, SaysWhatFailedAndOpensTheNotebooks) {
  auto scratch = *state.currentNotebook;
  run(state.createNotebook(0xFFEF6C6C, "Physics", ""));
  auto physics = *state.currentNotebook;
  run(state.openNotebook(scratch));
  spoil(physics.path);
  spoil(scratch.path);
  EXPECT_ANY_THROW(run(state.openNotebook(physics)));

  EXPECT_TRUE(noteStartingWith("Couldn't open \"Physics\" — ")) << root.semanticDump();
  EXPECT_TRUE(noteStartingWith("Couldn't open \"Scratchpad\" — "));

  auto button = find(kOtherNotebooksLabel, "button");
  ASSERT_TRUE(button) << root.semanticDump();
  ui::PointerEvent e;
  e.position = button->rect.center();
  root.dispatchPointer(e);
  e.phase = ui::PointerPhase::up;
  root.dispatchPointer(e);
  EXPECT_TRUE(find("", "notebookMenu")) << root.semanticDump();
  EXPECT_TRUE(find("Physics", "row"));
  auto scratchRow = find("Scratchpad", "row");  // not open: tapping it tries it again
  ASSERT_TRUE(scratchRow);
  EXPECT_EQ(scratchRow->role, "row");
}

}  // namespace
}  // namespace plumo::canvas
