// The fixture every journey runs in: its own desktop, plumo_shell started there with a fresh data
// directory, and the three ways of reading the result (accessibility tree, window grabs, files).
// A failing journey leaves its grabs, the tree and the app's output under Testing/journeys/.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/journeys/accessible.h"
#include "tests/journeys/data_files.h"
#include "tests/journeys/desktop.h"
#include "tests/journeys/input.h"
#include "tests/journeys/screen.h"

namespace plumo::journey {

using namespace std::chrono_literals;

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  // Starts plumo_shell on the journey's desktop and waits for its window on the accessibility bus.
  void launch(const std::vector<std::string>& args = {}, const Env& extra = {});
  // Taps the window's Close button as a student does; the program's exit status (-1: still running).
  int closeWindow();
  // The node `match` finds within `limit`, once its rectangle stands still (up to 2 s more); a failure
  // (with the tree) when none shows.
  Node need(const std::function<bool(const Node&)>& match, const std::string& what,
            std::chrono::milliseconds limit = 20s);
  bool gone(const std::function<bool(const Node&)>& match, std::chrono::milliseconds limit = 10s);
  // Finds the node and taps its centre with the pointer.
  Node tap(const std::function<bool(const Node&)>& match, const std::string& what, std::chrono::milliseconds limit = 20s);
  // Gives the app's window the keyboard, as a window manager does when the student clicks it.
  void focusWindow();
  // Gives the keyboard to the app's top-level window titled `title` (a file chooser, say); false
  // when none shows within `limit`.
  bool focusWindowTitled(const std::string& title, std::chrono::milliseconds limit = 10s);
  // A grab of the window, kept for the failure record.
  Shot shot(const std::string& label);
  // The window's top left on the screen.
  Point origin();
  // From the login page as a guest through onboarding's three steps, to "Open my notebook".
  void onboardAsGuest(const std::string& name, const std::string& stage, const std::string& goal);
  // A returning student's start (past the login page and onboarding), on to the notebook's page.
  void openNotebookFromDesk(const std::string& name = "Scratchpad");
  // Screen point of a page point while the page is unscrolled: the page fills the window's width
  // below the title strip, 768 units across.
  Point onPage(double x, double y);
  double pageScale();
  // The first notebook file under the data directory (or the one whose library row is `name`).
  std::string notebookFile(const std::string& name = "");
  // Waits until the notebook file satisfies `ready`; its last contents.
  NotebookContents waitForFile(const std::function<bool(const NotebookContents&)>& ready, const std::string& what,
                               const std::string& name = "", std::chrono::milliseconds limit = 10s);
  // A settled grab: taken once two grabs in a row agree (the app finished painting).
  Shot settledShot(const std::string& label, std::chrono::milliseconds limit = 5s);

  std::string home, dataDir;
  // The desktop's size, set before SetUp; the app's window is no wider than the screen.
  int screenWidth = 1600, screenHeight = 1000;
  std::unique_ptr<Desktop> desktop;
  Process app;
  std::unique_ptr<Accessibility> a11y;
  std::unique_ptr<Hands> hands;
  std::unique_ptr<Screen> screen;

 private:
  void saveRecord();
  int launches_ = 0;
};

}  // namespace plumo::journey
