// The papers window in a real window on the test display, against the whole app library and the
// fake learning service, with a fresh data directory and a signed-in student: the year opens the
// paper's card with its attempts; the trash asks first, "Cancel" keeps the attempt and "Delete"
// removes it; "Timed Mock test" starts a tracked attempt and leaves for the exam window. The app
// runs in a child process (this binary again).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/screens/app_host.h"
#include "tests/support/fake_drema.h"
#include "tests/support/jwt.h"
#include "tests/support/window_driver.h"
#include "ui/root.h"
#include "velmara/velmara_main.h"

namespace {

namespace fs = std::filesystem;
using plumo::test::click;
using plumo::test::has;
using plumo::test::nodeOf;

bool inChild() { return std::getenv("PLUMO_PAPERS_PHASE") != nullptr; }

size_t count(plumo::ui::UiRoot& root, const std::string& role) {
  size_t n = 0;
  for (const auto& s : root.semantics()) n += s.role == role;
  return n;
}

}  // namespace

TEST(PapersWindow, CardAttemptsDeleteAndMock) {
  if (inChild()) GTEST_SKIP();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  plumo::test::FakeDrema fake;
  const std::string paper =
      R"({"id":7,"exam":"JEE","subject":"Physics","year":2021,"durationMins":180,
          "sections":[{"questionIds":[1,2],"marksEach":4,"negMark":1}]})";
  fake.on("GET /api/v1/papers", 200, "[" + paper + "]");
  fake.on("GET /api/v1/practice/due", 200, R"({"questions":[]})");
  fake.on("GET /api/v1/papers/7/attempts", 200,
          R"([{"id":31,"status":"submitted","score":6,"maxScore":8,"correct":2,"total":2,
               "startedAt":"2021-01-01T09:00:00Z","submittedAt":"2021-01-01T10:00:00Z"},
              {"id":32,"status":"in_progress","startedAt":"2021-02-01T09:00:00Z"}])");
  fake.on("DELETE /api/v1/paper-attempts/32", 200, "{}");
  fake.on("GET /api/v1/papers/7", 200, paper);
  fake.on("POST /api/v1/papers/7/attempts", 200, R"({"id":50,"paperId":7,"status":"in_progress"})");
  std::string t = (fs::temp_directory_path() / "plumo-papers-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  const std::string data = dir + "/data";
  fs::create_directories(data);
  std::ofstream(data + "/.plumo_initialized").close();
  std::ofstream(data + "/preferences.json")
      << R"({"plumo_test.launched": true, "plumo_test.onboarded": true, "plumo_test.profile_goal": "JEE"})";
  std::ofstream(data + "/drema_token.json")
      << nlohmann::json{{"token", plumo::test::jwtWithPayload(R"({"sub":"student","exp":4102444800})")}}.dump();
  ::chmod((data + "/drema_token.json").c_str(), 0600);

  pid_t pid = fork();
  if (pid == 0) {
    setenv("PLUMO_PAPERS_PHASE", "1", 1);
    setenv("PLUMO_DATA_DIR", data.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PLUMO_ENGINE_DIR", fs::path(PLUMO_CORVISK_PATH).parent_path().c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", PLUMO_BUILD_ASSETS, 1);
    setenv("PLUMO_DREMA_URL", fake.url().c_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    execl(self.c_str(), self.c_str(), "--gtest_filter=PapersPhase.Run", static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(plumo::test::waitForChild(pid, std::chrono::seconds(120)), 0);
  EXPECT_EQ(fake.count("DELETE /api/v1/paper-attempts/32"), 1u);
  EXPECT_EQ(fake.count("DELETE /api/v1/paper-attempts/31"), 0u);
  EXPECT_EQ(fake.count("POST /api/v1/papers/7/attempts"), 1u) << "the mock is tracked";
  fs::remove_all(dir);
}

TEST(PapersPhase, Run) {
  if (!inChild()) GTEST_SKIP();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  plumo::app::runEntryPoint(view, {"--window", "papers"});
  plumo::ui::UiRoot& root = *plumo::app::rootOfView(view);
  using std::chrono::seconds;
  auto wait = [&](const std::function<bool()>& f, int s = 20) { return plumo::test::loopUntil(f, seconds(s)); };

  ASSERT_TRUE(wait([&] { return has(root, "button", "2021"); }, 60)) << root.semanticDump();
  ASSERT_TRUE(click(view, root, "button", "2021"));
  ASSERT_TRUE(wait([&] { return count(root, "attempt") == 2; })) << root.semanticDump();
  EXPECT_TRUE(has(root, "fact", "+4 / \u22121 marks"));
  auto trashOfSecond = [&]() -> std::optional<plumo::ui::SemanticNode> {
    std::optional<plumo::ui::SemanticNode> last;
    for (const auto& s : root.semantics())
      if (s.role == "button" && s.label == "Delete attempt") last = s;
    return last;
  };
  ASSERT_TRUE(plumo::test::clickAt(view, trashOfSecond()->rect));
  ASSERT_TRUE(wait([&] { return has(root, "dialog", "Delete this attempt?"); })) << root.semanticDump();
  ASSERT_TRUE(click(view, root, "button", "Cancel"));
  ASSERT_TRUE(wait([&] { return !has(root, "dialog", "Delete this attempt?"); }));
  EXPECT_EQ(count(root, "attempt"), 2u);
  ASSERT_TRUE(plumo::test::clickAt(view, trashOfSecond()->rect));
  ASSERT_TRUE(wait([&] { return has(root, "dialog", "Delete this attempt?"); }));
  ASSERT_TRUE(click(view, root, "button", "Delete"));
  ASSERT_TRUE(wait([&] { return count(root, "attempt") == 1; })) << root.semanticDump();

  ASSERT_TRUE(click(view, root, "button", "Timed Mock test"));
  // The papers window gives way to the exam window.
  ASSERT_TRUE(wait([&] { return !has(root, "text", "Practice"); })) << root.semanticDump();
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
