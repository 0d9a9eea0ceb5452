// First-run onboarding in a real window on the test display, against the whole app library: a
// data directory past the login page but not onboarded shows "Set up your desk"; a name typed into
// the real entry, "Continue", "JEE", "Continue" and "Open my notebook" lead to the desk and its
// warm-up card. A restart goes to the desk at once, whose card's "Play" opens the game window and
// whose "Close" returns. Each start is its own process: the test runs this binary again per phase.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/window_app.h"

namespace {

namespace fs = std::filesystem;

const char* phase() { return std::getenv("PLUMO_ONBOARDING_PHASE"); }

using plumo::test::click;
using plumo::test::has;
using plumo::test::loopUntil;

bool onboardedStored(const std::string& dir) {
  std::ifstream in(dir + "/preferences.json");
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() && j.value("plumo_test.onboarded", false) && j.value("plumo_test.profile_name", "") == "Ananya";
}

int runPhase(const std::string& name, const std::string& dir) {
  // No learning service: the student stays a guest.
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_ONBOARDING_PHASE",
                                       .filter = "OnboardingPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .environment = {{"PLUMO_DREMA_URL", "http://127.0.0.1:9"}}},
                                      name, dir);
}

}  // namespace

TEST(OnboardingWindow, FirstRunThenTheDeskAndItsWarmUp) {
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  std::string t = (fs::temp_directory_path() / "plumo-onboarding-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  // Past the login page, not onboarded.
  fs::create_directories(dir + "/data");
  std::ofstream(dir + "/data/.plumo_initialized").close();
  std::ofstream(dir + "/data/preferences.json") << R"({"plumo_test.launched": true})";
  EXPECT_EQ(runPhase("onboard", dir), 0);
  EXPECT_TRUE(onboardedStored(dir + "/data"));
  EXPECT_EQ(runPhase("restart", dir), 0);
  fs::remove_all(dir);
}

TEST(OnboardingPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  auto app = plumo::test::openApp();
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
  auto desk = [&] { return has(root, "tile", "Warm up"); };

  if (std::string(phase()) == "onboard") {
    ASSERT_TRUE(loopUntil([&] { return has(root, "title", "Set up your desk"); }, std::chrono::seconds(60)))
        << root.semanticDump();
    ASSERT_TRUE(plumo::test::typeInto(view, root, "textField", "e.g. Ananya", "Ananya")) << root.semanticDump();
    ASSERT_TRUE(loopUntil([&] { return has(root, "button", "Continue"); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "button", "Continue"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "purpose", "JEE"); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "purpose", "JEE"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "purpose selected", "JEE"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(click(view, root, "button", "Continue"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "summary Name", "Ananya"); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "button", "Open my notebook"));
    ASSERT_TRUE(loopUntil(desk, std::chrono::seconds(30))) << root.semanticDump();
    EXPECT_TRUE(has(root, "button", "Play"));
  } else {
    bool sawOnboarding = false;
    ASSERT_TRUE(loopUntil(
        [&] {
          sawOnboarding = sawOnboarding || has(root, "title", "Set up your desk");
          return desk();
        },
        std::chrono::seconds(60)))
        << root.semanticDump();
    EXPECT_FALSE(sawOnboarding);
    ASSERT_TRUE(click(view, root, "button", "Play"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "pill", "Number slide") || has(root, "pill selected", "Number slide"); },
                          std::chrono::seconds(10)))
        << root.semanticDump();
    // The game window's own Close, well in from the right edge, not the title bar's.
    std::optional<plumo::ui::Rect> close;
    for (const auto& n : root.semantics()) {
      if (n.role == "button" && n.label == "Close" && n.rect.right() < root.viewSize().width - 150) close = n.rect;
    }
    ASSERT_TRUE(close) << root.semanticDump();
    ASSERT_TRUE(plumo::test::clickAt(view, *close));
    ASSERT_TRUE(loopUntil([&] { return desk() && !has(root, "pill selected", "Number slide") && !has(root, "pill selected", "Steady hand"); },
                          std::chrono::seconds(10)))
        << root.semanticDump();
  }
  plumo::test::endPhase();
}
