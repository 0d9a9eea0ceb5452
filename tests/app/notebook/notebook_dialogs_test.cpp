// The notebook dialogs on the real engine and a headless root: what enables Create, which
// answers make library calls, the failure texts, and the palette and delete button as painted.
#include <gtest/gtest.h>

#include <any>

#include "app/bridge/errors.h"
#include "app/notebook/notebook_actions.h"
#include "app/notebook/notebook_dialogs.h"
#include "app/notebook/notebook_menu.h"
#include "app/screens/palette.h"
#include "tests/app/state/state_fixture.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::app::test {
namespace {

class Dialogs : public StateTest {
 protected:
  // The scheduler is declared before the root, so it is in force first and outlives the root on
  // destruction. The root starts with an empty box as content, leaving the overlays as the only
  // things to find.
  Dialogs() : scoped(clock), root(clock) { root.resize({1280, 720}); root.setContent(ui::box({})); root.flush(); }
  // Flushes first so that the tree shows the latest change, then returns a copy of the first
  // match. An empty role matches any; otherwise the whole role must be equal, which is how
  // "button" and "button disabled" are told apart.
  std::optional<ui::SemanticNode> find(const std::string& label, const std::string& role = "") {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label && (role.empty() || n.role == role)) return n;
    return std::nullopt;
  }
  // Sends a press and a release at the centre of the labelled node. The ASSERT leaves only this
  // helper, so after a missing label the test itself carries on.
  void tapLabel(const std::string& label) {
    auto n = find(label);
    ASSERT_TRUE(n) << label << "\n" << root.semanticDump();
    ui::PointerEvent e;
    e.position = n->rect.center();
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    root.flush();
  }
  // Lists the controllers of the text fields placed right now, so an index has meaning only while
  // the dialog in question is open.
  std::vector<std::shared_ptr<ui::TextFieldController>> fields() {
    root.flush();
    std::vector<std::shared_ptr<ui::TextFieldController>> out;
    for (const auto& f : root.nativeFields().placed()) out.push_back(f.props->controller);
    return out;
  }
  std::vector<SnackBar> snacks;
  SnackBarSink sink() {
    return [this](const SnackBar& s) { snacks.push_back(s); };
  }
  async::ScopedScheduler scoped;
  ui::UiRoot root;
};

TEST_F(Dialogs, CreateFailuresShowTheirTextForFiveSeconds) {
  // First in this binary: no library is open in the process yet.
  EXPECT_FALSE(run(createNotebookAction(state, CreateResult{"Maths", 0xFF6C8EF5, ""}, sink())));
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0].text, "Couldn't create the notebook — library not open");
  EXPECT_EQ(snacks[0].duration, std::chrono::seconds(5));
  // An error from the bridge is shown in its own words; any other exception gets the "Couldn't
  // create the notebook" prefix.
  EXPECT_EQ(createFailureMessage(BridgeError("Unsupported message (action=9)")), "Unsupported message (action=9)");
  EXPECT_EQ(createFailureMessage(std::runtime_error("disk full")), "Couldn't create the notebook — disk full");
}

TEST_F(Dialogs, CreateFollowsTheTrimmedName) {
  EXPECT_FALSE(canCreate("   "));
  EXPECT_FALSE(createResultFrom(" \t", 0xFF6C8EF5, "x"));
  auto r = createResultFrom(" Maths ", 0xFFEF6C6C, " Algebra ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Maths");
  EXPECT_EQ(r->subject, "Algebra");

  openLibrary();
  // The task finishes only when the sheet is answered, so the test types and taps first and runs
  // it afterwards. Running it here would wait for an answer that nobody gives.
  auto task = showCreateNotebookSheet(root.overlays(), state, sink());
  auto name = fields().at(0);
  name->setText("   ");
  EXPECT_TRUE(find("Create", "button disabled"));
  name->setText(" Maths ");
  EXPECT_TRUE(find("Create", "button"));
  tapLabel("Create");
  EXPECT_TRUE(run(std::move(task)));
  EXPECT_EQ(state.currentNotebook->name, "Maths");
}

// An answer counts only if it is new after trimming: a cancelled dialog, blanks and " Physics "
// all give none, while " Chem " gives "Chem".
TEST_F(Dialogs, RenameCallsTheLibraryOnlyForANewName) {
  struct Case {
    std::optional<std::string> answer;
    std::optional<std::string> expected;
  } cases[] = {{std::nullopt, std::nullopt}, {"  ", std::nullopt}, {" Physics ", std::nullopt}, {" Chem ", "Chem"}};
  for (const auto& c : cases) EXPECT_EQ(renameTo("Physics", c.answer), c.expected);

  openLibrary();
  // A copy, because the rename changes the state's current notebook while the dialog is still
  // using this one.
  auto nb = *state.currentNotebook;
  auto dialog = showRenameNotebookDialog(root.overlays(), state, nb, sink());
  fields().at(0)->setText(" Biology ");
  tapLabel("Save");
  run(std::move(dialog));
  EXPECT_EQ(state.currentNotebook->name, "Biology");
}

TEST_F(Dialogs, ADismissedDeleteAnswersFalseAndAFailedOneSaysWhy) {
  openLibrary();
  // With the Scratchpad this makes two notebooks, the count that must still hold after the
  // dismissal.
  run(state.createNotebook(0xFF52B788, "Keep me", ""));
  auto nb = *state.currentNotebook;
  auto dismissed = showDeleteNotebookDialog(root.overlays(), state, nb, sink());
  EXPECT_TRUE(root.overlays().dismissTop());
  EXPECT_FALSE(run(std::move(dismissed)));
  EXPECT_EQ(state.notebooks.size(), 2u);

  bridge::NotebookMetaDto missing = nb;
  // An id the library does not know makes the delete fail. The text must then go on past its fixed
  // prefix, so that a reason is really given.
  missing.id = "no-such-notebook";
  EXPECT_FALSE(run(deleteNotebookAction(state, missing, true, sink())));
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0].text.rfind("Couldn't delete that notebook — ", 0), 0u) << snacks[0].text;
  EXPECT_GT(snacks[0].text.size(), std::string("Couldn't delete that notebook — ").size());
}

// The answer has three values: true for paper, false for ink only and none when cancelled. Tapping
// Export straight away shows that paper is the default.
TEST_F(Dialogs, ExportChoiceStartsWithPaper) {
  auto choice = showExportPdfDialog(root.overlays());
  tapLabel("Export");
  EXPECT_EQ(run(std::move(choice)), std::optional<bool>(true));
  auto ink = showExportPdfDialog(root.overlays());
  tapLabel("Ink only");
  tapLabel("Export");
  EXPECT_EQ(run(std::move(ink)), std::optional<bool>(false));
  auto cancelled = showExportPdfDialog(root.overlays());
  tapLabel("Cancel");
  EXPECT_EQ(run(std::move(cancelled)), std::nullopt);
}

// Forces full alpha so that only the colour is compared. This would hide transparency, which is
// why the gap between the circles is checked on the raw pixel.
uint32_t opaque(uint32_t premultiplied) { return premultiplied | 0xFF000000u; }

TEST(DialogPixels, PaletteCirclesAndTheDeleteButton) {
  async::FakeScheduler clock;
  auto png = ui::renderElement(ui::align(ui::Alignment::topLeft(), colorRow(0xFFEF6C6C, {})), {400, 60}, 1, clock);
  // Circles of 34 every 44: the second (selected) carries the 3-wide outline, the first none.
  EXPECT_EQ(opaque(png->pixel(17, 17)), 0xFF6C8EF5u);
  EXPECT_EQ(opaque(png->pixel(44 + 17, 17)), 0xFFEF6C6Cu);
  // The second circle spans x 44 to 78, with its centre at 61. One pixel below its top edge lies
  // within the 3-wide outline, while the same height on the first circle still shows its own fill.
  EXPECT_EQ(opaque(png->pixel(44 + 17, 1)), kSelectedSwatchOutline);
  EXPECT_EQ(opaque(png->pixel(17, 1)), 0xFF6C8EF5u);
  EXPECT_EQ(png->pixel(36, 17) >> 24, 0u);  // the 10 between circles stays clear

  ui::UiRoot root(clock);
  root.resize({400, 240});
  root.setContent(ui::align(ui::Alignment::topLeft(), deleteNotebookDialog("Physics", [](std::any) {})));
  root.flush();
  // The button is found through its label, so the check follows the layout. Rendering at scale 1
  // lets its rectangle be used directly as pixel positions.
  std::optional<ui::Rect> button;
  for (const auto& n : root.semantics())
    if (n.label == "Delete") button = n.rect;
  ASSERT_TRUE(button);
  auto dialog = root.render(1);
  EXPECT_EQ(opaque(dialog->pixel(static_cast<int>(button->x + 4), static_cast<int>(button->y + 4))), kDangerRed);
}

}  // namespace
}  // namespace plumo::app::test
