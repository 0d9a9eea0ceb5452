// The exam in a real window on the test display, against the whole app library and the fake
// learning service, with a fresh data directory and a signed-in student: papers → JEE → Physics →
// 2023 → "Timed Mock test", pick B, "Underline" and a pen stroke under prompt words, Next, close.
// After a restart the attempt is reopened from the paper's card: B is chosen again and the band lies
// under the same words. Each start is its own process: the test runs this binary again per phase;
// between phases the fake hands back what the first start saved.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fake_drema.h"
#include "tests/support/window_app.h"
#include "ui/surface.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plumo::ui::UiRoot;

// Null in an ordinary run and set in the child processes. The two tests in this program look at it
// in opposite ways, so in any one process only one of them does its work.
const char* phase() { return std::getenv("PLUMO_EXAM_PHASE"); }
const char* kPrompt = "Find the speed of the car on the long bridge";

using plumo::test::click;
using plumo::test::nodeOf;

// Runs the real main loop for up to a minute. With prefix set, the label only has to start with
// the given text, which suits labels that go on with details.
bool waitFor(UiRoot& root, const std::string& role, const std::string& label, bool prefix = false) {
  return plumo::test::loopUntil([&] { return nodeOf(root, role, label, prefix).has_value(); }, std::chrono::seconds(60));
}

// The columns holding the band's yellow within a strip under the prompt, as "first last".
std::string bandColumns(UiRoot& root, const plumo::ui::Rect& prompt) {
  // Scale 1 keeps pixels equal to layout units, so the prompt's rectangle can index the image. The
  // strip reaches 8 pixels below it because the band may hang under the text.
  auto img = root.render(1);
  int first = -1, last = -1;
  for (int x = static_cast<int>(prompt.x); x < static_cast<int>(prompt.x + prompt.width); ++x) {
    for (int y = static_cast<int>(prompt.y); y < static_cast<int>(prompt.y + prompt.height + 8); ++y) {
      uint32_t p = img->pixel(x, y);
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > 200 && g > 150 && g < 225 && b < 150) {
        if (first < 0) first = x;
        last = x;
        // One matching row is enough for a column, so the scan moves on to the next x.
        break;
      }
    }
  }
  // With no band in sight this gives "-1 -1", whose width of 0 fails the caller's check for more
  // than 40.
  return std::to_string(first) + " " + std::to_string(last);
}

int runPhase(const std::string& name, const std::string& dir, const std::string& drema) {
  // Runs this binary again with only ExamPhase.Run selected. The service's address and the shared
  // directory travel in the environment, because the child shares no memory with this process.
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_EXAM_PHASE",
                                       .filter = "ExamPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .environment = {{"PLUMO_DREMA_URL", drema}, {"PLUMO_EXAM_DIR", dir}},
                                       .limit = std::chrono::seconds(150)},
                                      name, dir);
}

}  // namespace

TEST(ExamWindow, MarkAnAttemptRestartAndReopenIt) {
  // A child process must not start children of its own.
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  plumo::test::FakeDrema fake;
  std::string paper = json{{"id", 3}, {"exam", "JEE"}, {"year", 2023}, {"subject", "Physics"}, {"durationMins", 60},
                           {"questions", json::array({json{{"id", 31}, {"subject", "Physics"}, {"questionText", kPrompt},
                                                           {"options", json::array({json{{"text", "ten"}}, json{{"text", "twenty"}}})}},
                                                      json{{"id", 32}, {"subject", "Physics"}, {"questionText", "The second one"},
                                                           {"options", json::array({json{{"text", "a"}}, json{{"text", "b"}}})}}})}}
                          .dump();
  fake.on("GET /api/v1/papers", 200, "[" + paper + "]");
  fake.on("GET /api/v1/papers/3", 200, paper);
  // With no earlier attempt listed, the first start has to begin a new one, which the POST below
  // numbers 70.
  fake.on("GET /api/v1/papers/3/attempts", 200, "[]");
  fake.on("POST /api/v1/papers/3/attempts", 200, R"({"id": 70, "paperId": 3, "status": "in_progress"})");
  fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  const std::string dir = plumo::test::returningStudentDir("plumo-exam", "JEE");
  plumo::test::signInToDrema(dir + "/data");

  ASSERT_EQ(runPhase("mark", dir, fake.url()), 0) << plumo::test::fileText(dir + "/mark.log");
  json saved;
  // Each save carries the full state, so the last PUT is the one the service would keep.
  for (const auto& r : fake.log())
    if (r.method == "PUT") saved = json::parse(r.body);
  ASSERT_TRUE(saved.is_object());
  ASSERT_TRUE(saved["annotations"]["underlines"].contains("31")) << saved.dump();
  // The service keeps what was saved; the paper's card lists the attempt.
  json attempt = {{"id", 70}, {"paperId", 3}, {"status", "in_progress"}, {"answers", saved["answers"]},
                  {"annotations", saved["annotations"]}};
  // The second start gets back exactly what the first one sent, so the comparison below covers
  // writing and reading together.
  fake.on("GET /api/v1/paper-attempts/70", 200, attempt.dump());
  fake.on("GET /api/v1/papers/3/attempts", 200,
          R"([{"id": 70, "paperId": 3, "status": "in_progress", "startedAt": "2026-12-17T10:00:00Z"}])");
  ASSERT_EQ(runPhase("reopen", dir, fake.url()), 0) << plumo::test::fileText(dir + "/reopen.log");
  std::string before = plumo::test::fileText(dir + "/band-mark"), after = plumo::test::fileText(dir + "/band-reopen");
  int b0 = -1, b1 = -1, a0 = -1, a1 = -1;
  std::istringstream(before) >> b0 >> b1;
  std::istringstream(after) >> a0 >> a1;
  // This width check gives the next two their meaning: if neither start drew a band, both would
  // report -1 and the positions would agree.
  EXPECT_GT(b1 - b0, 40) << before;
  EXPECT_NEAR(a0, b0, 2) << before << " / " << after;
  EXPECT_NEAR(a1, b1, 2) << before << " / " << after;
  // A failed ASSERT above returns before this line and leaves the directory, with its logs, on
  // disk.
  fs::remove_all(dir);
}

// The child's half of the test. Both phases walk the same path to the paper and then part: "mark"
// starts an attempt and underlines, "reopen" picks the listed attempt and only looks. Each writes
// its band's columns to a file for the parent.
TEST(ExamPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  auto app = plumo::test::openApp({"--window", "papers"});
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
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
    // The card's label continues after these words, hence the prefix match.
    ASSERT_TRUE(waitFor(root, "attempt", "In progress", true)) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "attempt", "In progress", true));
  }
  ASSERT_TRUE(waitFor(root, "text", kPrompt)) << root.semanticDump();
  ASSERT_TRUE(waitFor(root, "button", "B. twenty"));
  // The rectangle is kept by value, and both the stroke and the strip searched for the band are
  // measured from it.
  auto prompt = *nodeOf(root, "text", kPrompt);

  if (name == "mark") {
    ASSERT_TRUE(click(view, root, "button", "B. twenty"));
    ASSERT_TRUE(plumo::test::loopUntil(
        [&] { auto b = nodeOf(root, "button", "B. twenty"); return b && (b->states & plumo::ui::kSemanticSelected); },
        std::chrono::seconds(10)));
    ASSERT_TRUE(click(view, root, "button", "Underline"));
    ASSERT_TRUE(waitFor(root, "button", "Done marking"));
    // Under "speed of the car".
    std::vector<plumo::ui::Point> under;
    // Thirteen points 10 pixels apart, from 70 to 190 along the prompt and 1 pixel below its
    // bottom edge.
    for (int i = 0; i <= 12; ++i) under.push_back({prompt.rect.x + 70 + 120 * i / 12.0, prompt.rect.y + prompt.rect.height + 1});
    ASSERT_TRUE(plumo::test::drag(view, under, 0.02));
    plumo::test::pumpFor(std::chrono::seconds(1));
    plumo::test::pumpFor(std::chrono::seconds(1));
    // The columns are read before Next, because the prompt and its band leave the screen with the
    // question.
    std::ofstream(dir + "/band-mark") << bandColumns(root, prompt.rect);
    ASSERT_TRUE(click(view, root, "button", "Next"));
    ASSERT_TRUE(waitFor(root, "text", "The second one"));
    // Moving on is what saves the ink. The pause gives the PUT time to leave before the exam is
    // closed.
    plumo::test::pumpFor(std::chrono::seconds(2));
    ASSERT_TRUE(click(view, root, "button", "Exit exam"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return !nodeOf(root, "button", "Exit exam"); }, std::chrono::seconds(10)));
    plumo::test::pumpFor(std::chrono::seconds(2));
  } else {
    // The choice was never clicked in this process, so a selected B can only have come from the
    // saved answers.
    auto b = nodeOf(root, "button", "B. twenty");
    EXPECT_TRUE(b->states & plumo::ui::kSemanticSelected);
    auto a = nodeOf(root, "button", "A. ten");
    EXPECT_FALSE(a->states & plumo::ui::kSemanticSelected);
    plumo::test::pumpFor(std::chrono::seconds(1));
    // No pen has touched this window, so the band measured here was drawn from the restored
    // annotation.
    std::ofstream(dir + "/band-reopen") << bandColumns(root, prompt.rect);
  }
  plumo::test::endPhase();
}
