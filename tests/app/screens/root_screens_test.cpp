/*
 * Shows the screens for a failed start and an unavailable library without a window, and checks
 * what they tell the user. The wording is looked up in the root's semantic dump, which dumpOf()
 * returns as a string. The copy test keeps its own root instead, because it has to send pointer
 * and key events to the live screen.
 */
#include "app/screens/root_screens.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/root.h"

using namespace plumo;

namespace {

// The dump is returned by value, so it outlasts the root. The clock is declared first and so
// outlives the root that uses it.
std::string dumpOf(ui::El screen) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({800, 600});
  root.setContent(std::move(screen));
  root.flush();
  return root.semanticDump();
}

}  // namespace

TEST(RootScreens, LibraryUnavailableSaysWhatFailedAndWhereTheNotebooksAre) {
  std::string dump = dumpOf(app::libraryUnavailableScreen("file is not a database", "/home/s/.config/plumo_shell"));
  const char* expected[] = {
      "text 'plumo can't open your notebooks'",
      "text 'Your notebooks are still on this device — it is the index over them that failed to open, so nothing "
      "has been deleted. Please send us the details below.'",
      "field 'Error'", "text 'file is not a database'", "field 'Notebooks are in'",
      "text '/home/s/.config/plumo_shell'"};
  size_t at = 0;
  for (const char* line : expected) {  // present, in this order
    size_t found = dump.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << dump;
    // The next search starts at this match, not after it. That still enforces the order because
    // the expected lines all differ.
    at = found;
  }
}

TEST(RootScreens, StartupFailureNamesTheStep) {
  std::string dump = dumpOf(app::startupFailedScreen("loading the engine", "Corvisk.so: not found", "/d"));
  EXPECT_NE(dump.find("Something went wrong while loading the engine."), std::string::npos) << dump;
  EXPECT_NE(dump.find("text 'Corvisk.so: not found'"), std::string::npos) << dump;
}

// The user is asked to send the details: a drag over them selects, Ctrl+C copies what it selected.
TEST(RootScreens, LibraryUnavailableDetailsCanBeSelectedAndCopied) {
  const std::string error = "not a folder: /home/s/plumo";
  std::string copied;
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({800, 600});
  // The third argument receives the copied text, so the test needs no system clipboard.
  root.setContent(app::libraryUnavailableScreen(error, "/home/s/plumo", [&](const std::string& t) { copied = t; }));
  root.flush();
  ui::Rect value;
  for (const auto& s : root.semantics())
    if (s.role == "text" && s.label == error) value = s.rect;
  // A positive width shows that the error text was found and laid out before its rectangle steers
  // the drag.
  ASSERT_GT(value.width, 0) << root.semanticDump();
  // Flushes after each event, so the next one meets an up-to-date screen.
  auto pointer = [&](ui::PointerPhase phase, ui::Point at) {
    ui::PointerEvent e;
    e.phase = phase;
    e.position = at;
    e.buttons = ui::kPrimaryButton;
    root.dispatchPointer(e);
    root.flush();
  };
  // From before the first character to past the last, along the value's line.
  ui::Point from{value.x - 1, value.y + value.height / 2}, to{value.right() + 40, value.y + value.height / 2};
  pointer(ui::PointerPhase::down, from);
  // Five equal moves: i = 1 is a fifth of the way and i = 5 is `to` itself. Dividing by 5.0 avoids
  // integer division, which would give 0 until the last step.
  for (int i = 1; i <= 5; ++i) pointer(ui::PointerPhase::move, from + (to - from) * (i / 5.0));
  pointer(ui::PointerPhase::up, to);
  // True means that the screen handled the key; the text must then match the error exactly, with
  // nothing from its neighbours.
  EXPECT_TRUE(root.dispatchKey({.keyval = 'c', .modifiers = ui::kCtrl}));
  EXPECT_EQ(copied, error);
}
