// The exam in a real window on the test display, against the whole app library and the fake
// learning service, with a fresh data directory and a signed-in student: papers → JEE → Physics →
// 2023 → "Timed Mock test", pick B, "Underline" and a pen stroke under prompt words, Next, close.
// After a restart the attempt is reopened from the paper's card: B is chosen again and the band lies
// under the same words. Each start is its own process: the test runs this binary again per phase;
// between phases the fake hands back what the first start saved.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/screens/app_host.h"
#include "tests/support/fake_drema.h"
#include "tests/support/jwt.h"
#include "tests/support/window_driver.h"
#include "ui/root.h"
#include "ui/surface.h"
#include "velmara/velmara_main.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plumo::ui::UiRoot;

const char* phase() { return std::getenv("PLUMO_EXAM_PHASE"); }
const char* kPrompt = "Find the speed of the car on the long bridge";

std::optional<plumo::ui::SemanticNode> nodeOf(UiRoot& root, const std::string& role, const std::string& label,
                                              bool prefix = false) {
  for (const auto& s : root.semantics()) {
    if (s.role == role && (prefix ? s.label.rfind(label, 0) == 0 : s.label == label)) return s;
  }
  return std::nullopt;
}
bool click(GtkWidget* view, UiRoot& root, const std::string& role, const std::string& label, bool prefix = false) {
  auto n = nodeOf(root, role, label, prefix);
  return n && plumo::test::clickAt(view, n->rect);
}
bool waitFor(UiRoot& root, const std::string& role, const std::string& label, bool prefix = false) {
  return plumo::test::loopUntil([&] { return nodeOf(root, role, label, prefix).has_value(); }, std::chrono::seconds(60));
}

// A real drag with the primary button held, along a line in view coordinates.
void drag(GtkWidget* view, double x0, double x1, double y) {
  auto [ox, oy] = plumo::test::originOf(view);
  auto at = [&](double x) {
    return std::to_string(ox + static_cast<int>(x)) + " " + std::to_string(oy + static_cast<int>(y));
  };
  std::string cmd = "xdotool mousemove " + at(x0) + " mousedown 1";
  for (int i = 1; i <= 12; ++i) cmd += " mousemove " + at(x0 + (x1 - x0) * i / 12.0) + " sleep 0.02";
  cmd += " mouseup 1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  plumo::test::loopUntil([] { return false; }, std::chrono::seconds(1));
}

// The columns holding the band's yellow within a strip under the prompt, as "first last".
std::string bandColumns(UiRoot& root, const plumo::ui::Rect& prompt) {
  auto img = root.render(1);
  int first = -1, last = -1;
  for (int x = static_cast<int>(prompt.x); x < static_cast<int>(prompt.x + prompt.width); ++x) {
    for (int y = static_cast<int>(prompt.y); y < static_cast<int>(prompt.y + prompt.height + 8); ++y) {
      uint32_t p = img->pixel(x, y);
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > 200 && g > 150 && g < 225 && b < 150) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return std::to_string(first) + " " + std::to_string(last);
}

int runPhase(const std::string& name, const std::string& dir, const std::string& drema) {
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_EXAM_PHASE",
                                       .filter = "ExamPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .environment = {{"PLUMO_DREMA_URL", drema}, {"PLUMO_EXAM_DIR", dir}},
                                       .limit = std::chrono::seconds(150)},
                                      name, dir);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(ExamWindow, MarkAnAttemptRestartAndReopenIt) {
  if (phase() != nullptr) GTEST_SKIP();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  plumo::test::FakeDrema fake;
  std::string paper = json{{"id", 3}, {"exam", "JEE"}, {"year", 2023}, {"subject", "Physics"}, {"durationMins", 60},
                           {"questions", json::array({json{{"id", 31}, {"subject", "Physics"}, {"questionText", kPrompt},
                                                           {"options", json::array({json{{"text", "ten"}}, json{{"text", "twenty"}}})}},
                                                      json{{"id", 32}, {"subject", "Physics"}, {"questionText", "The second one"},
                                                           {"options", json::array({json{{"text", "a"}}, json{{"text", "b"}}})}}})}}
                          .dump();
  fake.on("GET /api/v1/papers", 200, "[" + paper + "]");
  fake.on("GET /api/v1/papers/3", 200, paper);
  fake.on("GET /api/v1/papers/3/attempts", 200, "[]");
  fake.on("POST /api/v1/papers/3/attempts", 200, R"({"id": 70, "paperId": 3, "status": "in_progress"})");
  fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  std::string t = (fs::temp_directory_path() / "plumo-exam-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  fs::create_directories(dir + "/data");
  std::ofstream(dir + "/data/.plumo_initialized").close();
  std::ofstream(dir + "/data/preferences.json")
      << R"({"plumo_test.launched": true, "plumo_test.onboarded": true, "plumo_test.profile_goal": "JEE"})";
  std::ofstream(dir + "/data/drema_token.json")
      << json{{"token", plumo::test::jwtWithPayload(R"({"sub":"student","exp":4102444800})")}}.dump();
  ::chmod((dir + "/data/drema_token.json").c_str(), 0600);

  ASSERT_EQ(runPhase("mark", dir, fake.url()), 0) << readAll(dir + "/mark.log");
  json saved;
  for (const auto& r : fake.log())
    if (r.method == "PUT") saved = json::parse(r.body);
  ASSERT_TRUE(saved.is_object());
  ASSERT_TRUE(saved["annotations"]["underlines"].contains("31")) << saved.dump();
  // The service keeps what was saved; the paper's card lists the attempt.
  json attempt = {{"id", 70}, {"paperId", 3}, {"status", "in_progress"}, {"answers", saved["answers"]},
                  {"annotations", saved["annotations"]}};
  fake.on("GET /api/v1/paper-attempts/70", 200, attempt.dump());
  fake.on("GET /api/v1/papers/3/attempts", 200,
          R"([{"id": 70, "paperId": 3, "status": "in_progress", "startedAt": "2026-12-17T10:00:00Z"}])");
  ASSERT_EQ(runPhase("reopen", dir, fake.url()), 0) << readAll(dir + "/reopen.log");
  std::string before = readAll(dir + "/band-mark"), after = readAll(dir + "/band-reopen");
  int b0 = -1, b1 = -1, a0 = -1, a1 = -1;
  std::istringstream(before) >> b0 >> b1;
  std::istringstream(after) >> a0 >> a1;
  EXPECT_GT(b1 - b0, 40) << before;
  EXPECT_NEAR(a0, b0, 2) << before << " / " << after;
  EXPECT_NEAR(a1, b1, 2) << before << " / " << after;
  fs::remove_all(dir);
}

TEST(ExamPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  plumo::app::runEntryPoint(view, {"--window", "papers"});
  UiRoot& root = *plumo::app::rootOfView(view);
  std::string name = phase();
  std::string dir = std::getenv("PLUMO_EXAM_DIR");

  ASSERT_TRUE(waitFor(root, "button", "JEE 1")) << root.semanticDump();
  ASSERT_TRUE(click(view, root, "button", "JEE 1"));
  // One subject may lead straight to its years.
  ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "button", "Physics") || nodeOf(root, "button", "2023"); },
                                     std::chrono::seconds(30)))
      << root.semanticDump();
  if (!nodeOf(root, "button", "2023")) {
    ASSERT_TRUE(click(view, root, "button", "Physics"));
  }
  ASSERT_TRUE(waitFor(root, "button", "2023")) << root.semanticDump();
  ASSERT_TRUE(click(view, root, "button", "2023"));
  if (name == "mark") {
    ASSERT_TRUE(waitFor(root, "button", "Timed Mock test")) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "button", "Timed Mock test"));
  } else {
    ASSERT_TRUE(waitFor(root, "attempt", "In progress", true)) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "attempt", "In progress", true));
  }
  ASSERT_TRUE(waitFor(root, "text", kPrompt)) << root.semanticDump();
  ASSERT_TRUE(waitFor(root, "button", "B. twenty"));
  auto prompt = *nodeOf(root, "text", kPrompt);

  if (name == "mark") {
    ASSERT_TRUE(click(view, root, "button", "B. twenty"));
    ASSERT_TRUE(plumo::test::loopUntil(
        [&] { auto b = nodeOf(root, "button", "B. twenty"); return b && (b->states & plumo::ui::kSemanticSelected); },
        std::chrono::seconds(10)));
    ASSERT_TRUE(click(view, root, "button", "Underline"));
    ASSERT_TRUE(waitFor(root, "button", "Done marking"));
    // Under "speed of the car".
    drag(view, prompt.rect.x + 70, prompt.rect.x + 190, prompt.rect.y + prompt.rect.height + 1);
    plumo::test::loopUntil([] { return false; }, std::chrono::seconds(1));
    std::ofstream(dir + "/band-mark") << bandColumns(root, prompt.rect);
    ASSERT_TRUE(click(view, root, "button", "Next"));
    ASSERT_TRUE(waitFor(root, "text", "The second one"));
    plumo::test::loopUntil([] { return false; }, std::chrono::seconds(2));
    ASSERT_TRUE(click(view, root, "button", "Exit exam"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return !nodeOf(root, "button", "Exit exam"); }, std::chrono::seconds(10)));
    plumo::test::loopUntil([] { return false; }, std::chrono::seconds(2));
  } else {
    auto b = nodeOf(root, "button", "B. twenty");
    EXPECT_TRUE(b->states & plumo::ui::kSemanticSelected);
    auto a = nodeOf(root, "button", "A. ten");
    EXPECT_FALSE(a->states & plumo::ui::kSemanticSelected);
    plumo::test::loopUntil([] { return false; }, std::chrono::seconds(1));
    std::ofstream(dir + "/band-reopen") << bandColumns(root, prompt.rect);
  }
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
