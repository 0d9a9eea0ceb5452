// The home shell in a real GTK window over the real engine and a fresh data directory: an
// onboarded student starts on the desk, whose Close shows the canvas and whose notebook row opens
// that notebook, or says why it cannot; one not yet onboarded starts behind the strong veil. Skips
// without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/notebook/notebook_actions.h"
#include "app/platform/preferences.h"
#include "app/screens/app_host.h"
#include "app/screens/plumo_app.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/notebook/cut_short_notebook.h"
#include "tests/app/state/state_fixture.h"
#include "tests/desk/semantics.h"
#include "tests/support/window_app.h"
#include "ui/root.h"
#include "velmara/shell/home_shell.h"

namespace plumo::canvas {
namespace {

using desk::test::find;

class DeskWindow : public app::test::StateTest {
 protected:
  void SetUp() override {
    if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
  }
  // The app's window at 1280 x 800 showing the home shell as the root flow builds it.
  ui::UiRoot& open(bool onboarded) {
    app::Preferences::instance().setBool("onboarded", onboarded);
    openLibrary();
    // A second notebook, left open, so opening the seeded one is a switch.
    app::test::run(state.createNotebook(0xFF52B788, "Biology", ""));
    return show(state);
  }
  // The same over `hub`, whose library is open.
  ui::UiRoot& show(app::AppState& hub) {
    GtkWidget* view = app::createAppView();
    window_.emplace(view, 1280, 800);
    NotebookViewProps notebook{.model = notebookModelFor(hub), .process = processStrokeThroughEngine, .clock = [] {
                                 using namespace std::chrono;
                                 return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
                               }};
    app::showThemedRoot(view, app::plumoApp(hub, homeShell({.notebook = std::move(notebook),
                                                            .showOnboarding = !app::Preferences::instance().getBool("onboarded").value_or(false),
                                                            .state = &hub})));
    root_ = app::rootOfView(view);
    pumpUntil([&] { return root_->viewSize().width >= 1000; });
    return *root_;
  }
  // Runs the main context, laying out what it changed, until `done` holds, at most 10 s.
  bool pumpUntil(const std::function<bool()>& done) {
    return plumo::test::loopUntil([&] {
      root_->flush();
      return done();
    }, std::chrono::seconds(10));
  }
  bool deskShown() { return find(*root_, "dashboard", "two columns").has_value(); }
  std::optional<std::string> snackBar() {
    for (const auto& n : root_->semantics())
      if (n.role == "snackBar") return n.label;
    return std::nullopt;
  }

  std::optional<plumo::test::TestWindow> window_;
  ui::UiRoot* root_ = nullptr;
};

TEST_F(DeskWindow, TheDeskCloseShowsTheCanvas) {
  auto& root = open(true);
  ASSERT_TRUE(pumpUntil([&] { return desk::test::shows(root, "What do you want to learn today?"); })) << root.semanticDump();
  EXPECT_TRUE(find(root, "notebook", "Scratchpad"));
  // The window buttons' Close sits at the very top; the desk's below them.
  std::optional<ui::SemanticNode> close;
  for (const auto& n : root.semantics()) {
    if (n.role == "button" && n.label == "Close" && n.rect.y > 40) close = n;
  }
  ASSERT_TRUE(close) << root.semanticDump();
  desk::test::tap(root, *close);
  EXPECT_TRUE(pumpUntil([&] { return !deskShown() && find(root, "toolkit", "pill").has_value(); })) << root.semanticDump();
}

TEST_F(DeskWindow, TheNotebookRowOpensItsNotebookAndClosesTheDesk) {
  auto& root = open(true);
  ASSERT_TRUE(pumpUntil([&] { return find(root, "notebook", "Scratchpad").has_value(); })) << root.semanticDump();
  ASSERT_EQ(state.currentNotebook->name, "Biology");
  desk::test::tap(root, *find(root, "notebook", "Scratchpad"));
  EXPECT_TRUE(pumpUntil([&] { return !deskShown(); }));
  EXPECT_EQ(state.currentNotebook->name, "Scratchpad");
}

TEST_F(DeskWindow, ADamagedNotebookIsMarkedAndItsTapSaysWhyAndKeepsTheOpenOne) {
  app::Preferences::instance().setBool("onboarded", true);
  openLibrary();
  const std::string file = app::test::cutShortNotebook(state, "Physics");
  app::AppState& hub = reopened();
  auto& root = show(hub);
  std::string damage;
  for (const auto& m : hub.notebooks)
    if (m.name == "Physics") damage = m.damage;
  ASSERT_EQ(damage.rfind("the file is cut short: 1024 of ", 0), 0u) << damage;
  ASSERT_TRUE(pumpUntil([&] { return find(root, "notebook unreadable", "Physics").has_value(); })) << root.semanticDump();
  // A screen reader says why, and so does the card.
  EXPECT_EQ(find(root, "notebook unreadable", "Physics")->value, app::unreadableText(damage));
  EXPECT_TRUE(find(root, "text", "Can't be read: " + damage)) << root.semanticDump();

  desk::test::tap(root, *find(root, "notebook unreadable", "Physics"));
  EXPECT_TRUE(pumpUntil([&] { return snackBar().has_value(); })) << root.semanticDump();
  EXPECT_EQ(snackBar(), app::unreadableText(damage));
  EXPECT_TRUE(deskShown());
  EXPECT_EQ(hub.currentNotebook->name, "Scratchpad");
  EXPECT_EQ(std::filesystem::file_size(file), 1024u);
}

TEST_F(DeskWindow, ANotebookThatFailsToOpenSaysWhyAndKeepsTheOpenOne) {
  auto& root = open(true);
  ASSERT_TRUE(pumpUntil([&] { return find(root, "notebook", "Scratchpad").has_value(); })) << root.semanticDump();
  // Its file was replaced after the library listed it.
  for (const auto& m : state.notebooks)
    if (m.name == "Scratchpad") std::ofstream(m.path, std::ios::trunc) << std::string(8192, 'x');
  desk::test::tap(root, *find(root, "notebook", "Scratchpad"));
  EXPECT_TRUE(pumpUntil([&] { return snackBar().has_value(); })) << root.semanticDump();
  const std::string said = snackBar().value_or("");
  EXPECT_EQ(said.rfind(app::openFailedText("Scratchpad", ""), 0), 0u) << said;
  EXPECT_GT(said.size(), app::openFailedText("Scratchpad", "").size());  // with the engine's reason
  EXPECT_TRUE(deskShown());
  EXPECT_EQ(state.currentNotebook->name, "Biology");
}

TEST_F(DeskWindow, WithoutOnboardingTheStrongVeil) {
  auto& root = open(false);
  EXPECT_TRUE(pumpUntil([&] { return find(root, "veil", "strong").has_value(); })) << root.semanticDump();
  EXPECT_FALSE(deskShown());
}

}  // namespace
}  // namespace plumo::canvas
