// The papers window in a real window on the test display, against the whole app library and the
// fake learning service, with a fresh data directory and a signed-in student: the year opens the
// paper's card with its attempts; the trash asks first, "Cancel" keeps the attempt and "Delete"
// removes it; "Timed Mock test" starts a tracked attempt and leaves for the exam window. The app
// runs in a child process (this binary again).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/fake_drema.h"
#include "tests/support/window_app.h"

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
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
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
  const std::string dir = plumo::test::returningStudentDir("plumo-papers", "JEE");
  plumo::test::signInToDrema(dir + "/data");
  EXPECT_EQ(plumo::test::runPhaseInChild({.phaseVar = "PLUMO_PAPERS_PHASE",
                                          .filter = "PapersPhase.Run",
                                          .engineLibrary = PLUMO_CORVISK_PATH,
                                          .assets = PLUMO_BUILD_ASSETS,
                                          .environment = {{"PLUMO_DREMA_URL", fake.url()}}},
                                         "1", dir),
            0);
  EXPECT_EQ(fake.count("DELETE /api/v1/paper-attempts/32"), 1u);
  EXPECT_EQ(fake.count("DELETE /api/v1/paper-attempts/31"), 0u);
  EXPECT_EQ(fake.count("POST /api/v1/papers/7/attempts"), 1u) << "the mock is tracked";
  fs::remove_all(dir);
}

TEST(PapersPhase, Run) {
  if (!inChild()) GTEST_SKIP();
  auto app = plumo::test::openApp({"--window", "papers"}, 1280, 900);
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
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
  plumo::test::endPhase();
}
