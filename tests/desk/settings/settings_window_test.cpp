// The preferences in a real window on the test display, against the whole app library, with a
// fresh data directory: "Dark", then the rose swatch, repaint the desk dark with the rose accent;
// after a restart the same, and the preferences file holds both choices. Each start is its own
// process: the test runs this binary again per phase.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/screens/app_host.h"
#include "tests/support/fake_drema.h"
#include "tests/support/window_driver.h"
#include "ui/root.h"
#include "ui/surface.h"
#include "velmara/velmara_main.h"

namespace {

namespace fs = std::filesystem;

const char* phase() { return std::getenv("PLUMO_SETTINGS_PHASE"); }

std::optional<plumo::ui::SemanticNode> nodeOf(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& s : root.semantics()) {
    if (s.role == role && s.label == label) return s;
  }
  return std::nullopt;
}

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

bool clickOn(GtkWidget* view, plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  auto n = nodeOf(root, role, label);
  return n && plumo::test::clickAt(view, n->rect);
}

}  // namespace

TEST(SettingsWindow, DarkAndRoseStayAfterARestart) {
  if (phase() != nullptr) GTEST_SKIP();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  plumo::test::FakeDrema fake;
  std::string t = (fs::temp_directory_path() / "plumo-settings-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  fs::create_directories(dir + "/data");
  // Past the login page and onboarded.
  std::ofstream(dir + "/data/.plumo_initialized").close();
  std::ofstream(dir + "/data/preferences.json") << R"({"plumo_test.launched": true, "plumo_test.onboarded": true})";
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
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  plumo::app::runEntryPoint(view, {});
  plumo::ui::UiRoot& root = *plumo::app::rootOfView(view);
  std::string name = phase();
  using std::chrono::seconds;
  auto open = [&] {
    ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "button", "Preferences").has_value(); }, seconds(60)))
        << root.semanticDump();
    ASSERT_TRUE(clickOn(view, root, "button", "Preferences"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "option", "Dark").has_value(); }, seconds(10)))
        << root.semanticDump();
  };

  if (name == "choose") {
    ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "button", "Preferences").has_value(); }, seconds(60)));
    EXPECT_TRUE(onPaper(deskPaper(root), 0xFFF1EBDD)) << std::hex << deskPaper(root);  // light at first
    open();
    EXPECT_TRUE(selected(root, "option", "System"));
    ASSERT_TRUE(clickOn(view, root, "option", "Dark"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return selected(root, "option", "Dark"); }, seconds(10))) << root.semanticDump();
    ASSERT_TRUE(clickOn(view, root, "swatch", "Rose"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return selected(root, "swatch", "Rose"); }, seconds(10))) << root.semanticDump();
    EXPECT_TRUE(plumo::test::loopUntil([&] { return optionFill(root, "Dark") == 0xFFE0748Bu; }, seconds(5)))
        << std::hex << optionFill(root, "Dark");
    ASSERT_TRUE(clickOn(view, root, "button", "Close"));
    EXPECT_TRUE(plumo::test::loopUntil([&] { return onPaper(deskPaper(root), 0xFF17140F); }, seconds(5))) << std::hex << deskPaper(root);
  } else {
    EXPECT_TRUE(plumo::test::loopUntil([&] { return onPaper(deskPaper(root), 0xFF17140F); }, seconds(60))) << std::hex << deskPaper(root);
    open();
    EXPECT_TRUE(selected(root, "option", "Dark"));
    EXPECT_TRUE(selected(root, "swatch", "Rose"));
    EXPECT_EQ(optionFill(root, "Dark"), 0xFFE0748Bu);
  }
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
