// The preferences in a real window on the test display, against the whole app library, with a
// fresh data directory: "Dark", then the rose swatch, repaint the desk dark with the rose accent;
// after a restart the same, and the preferences file holds both choices. Each start is its own
// process: the test runs this binary again per phase.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/fake_drema.h"
#include "tests/support/window_app.h"
#include "ui/surface.h"

namespace {

namespace fs = std::filesystem;

const char* phase() { return std::getenv("PLUMO_SETTINGS_PHASE"); }

using plumo::test::nodeOf;

bool selected(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  auto n = nodeOf(root, role, label);
  return n && (n->states & plumo::ui::kSemanticSelected) != 0;
}

int runPhase(const std::string& name, const std::string& dir, const std::string& drema) {
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_SETTINGS_PHASE",
                                       .filter = "SettingsPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .environment = {{"PLUMO_DREMA_URL", drema}},
                                       .limit = std::chrono::seconds(120)},
                                      name, dir);
}

// Unpremultiplied colour at a point of the drawn window.
uint32_t colourAt(plumo::ui::UiRoot& root, double x, double y) {
  auto image = root.render(1);
  uint32_t p = image->pixel(static_cast<int>(x), static_cast<int>(y));
  return p | 0xFF000000u;  // both samples lie on opaque paint
}

// The desk's paper at the left edge, halfway down: the palette's paper in the desk's veil (42 %)
// over the blank notebook page (0xFFF1EBDD) that keeps ink from showing through.
uint32_t deskPaper(plumo::ui::UiRoot& root) { return colourAt(root, 3, root.viewSize().height / 2); }
bool onPaper(uint32_t seen, uint32_t paper) {
  const double a = 107 / 255.0;  // 0.42 as the veil stores it
  const uint32_t page = 0xFFF1EBDD;
  for (int shift : {16, 8, 0}) {
    double want = a * ((paper >> shift) & 0xFF) + (1 - a) * ((page >> shift) & 0xFF);
    if (std::abs(want - static_cast<double>((seen >> shift) & 0xFF)) > 1.5) return false;
  }
  return true;
}

// The accent: the selected theme option's fill, beside its text.
uint32_t optionFill(plumo::ui::UiRoot& root, const std::string& label) {
  auto n = nodeOf(root, "option", label);
  return n ? colourAt(root, n->rect.x + 5, n->rect.y + n->rect.height / 2) : 0;
}

}  // namespace

TEST(SettingsWindow, DarkAndRoseStayAfterARestart) {
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  plumo::test::FakeDrema fake;
  // Past the login page and onboarded.
  const std::string dir = plumo::test::returningStudentDir("plumo-settings");
  EXPECT_EQ(runPhase("choose", dir, fake.url()), 0);
  EXPECT_EQ(runPhase("again", dir, fake.url()), 0);
  std::ifstream in(dir + "/data/preferences.json");
  nlohmann::json prefs = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(prefs.is_object());
  EXPECT_EQ(prefs.value("plumo_test.pref_theme_mode", -1), 2) << prefs.dump();
  EXPECT_EQ(prefs.value("plumo_test.pref_accent", -1), 2) << prefs.dump();
  fs::remove_all(dir);
}

TEST(SettingsPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  auto app = plumo::test::openApp();
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
  std::string name = phase();
  using std::chrono::seconds;
  auto open = [&] {
    ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "button", "Preferences").has_value(); }, seconds(60)))
        << root.semanticDump();
    ASSERT_TRUE(plumo::test::click(view, root, "button", "Preferences"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "option", "Dark").has_value(); }, seconds(10)))
        << root.semanticDump();
  };

  if (name == "choose") {
    ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "button", "Preferences").has_value(); }, seconds(60)));
    EXPECT_TRUE(onPaper(deskPaper(root), 0xFFF1EBDD)) << std::hex << deskPaper(root);  // light at first
    open();
    EXPECT_TRUE(selected(root, "option", "System"));
    ASSERT_TRUE(plumo::test::click(view, root, "option", "Dark"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return selected(root, "option", "Dark"); }, seconds(10))) << root.semanticDump();
    ASSERT_TRUE(plumo::test::click(view, root, "swatch", "Rose"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return selected(root, "swatch", "Rose"); }, seconds(10))) << root.semanticDump();
    EXPECT_TRUE(plumo::test::loopUntil([&] { return optionFill(root, "Dark") == 0xFFE0748Bu; }, seconds(5)))
        << std::hex << optionFill(root, "Dark");
    ASSERT_TRUE(plumo::test::click(view, root, "button", "Close"));
    EXPECT_TRUE(plumo::test::loopUntil([&] { return onPaper(deskPaper(root), 0xFF17140F); }, seconds(5))) << std::hex << deskPaper(root);
  } else {
    EXPECT_TRUE(plumo::test::loopUntil([&] { return onPaper(deskPaper(root), 0xFF17140F); }, seconds(60))) << std::hex << deskPaper(root);
    open();
    EXPECT_TRUE(selected(root, "option", "Dark"));
    EXPECT_TRUE(selected(root, "swatch", "Rose"));
    EXPECT_EQ(optionFill(root, "Dark"), 0xFFE0748Bu);
  }
  plumo::test::endPhase();
}
