// The study windows in a real window on the test display, against the whole app library and the
// fake learning service, with a fresh data directory and a fresh $XDG_DATA_HOME: the syllabus's
// "Mark them", one topic "Solid" and "Done" write the declarations file; after a restart the
// reopened syllabus shows the declared mark again. From the desk's "Books" a catalogue topic opens
// the lesson window. Each start is its own process: the test runs this binary again per phase.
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

const char* phase() { return std::getenv("PLUMO_STUDY_PHASE"); }

int runPhase(const std::string& name, const std::string& dir, const std::string& drema) {
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_STUDY_PHASE",
                                       .filter = "StudyPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .environment = {{"PLUMO_DREMA_URL", drema}},
                                       .limit = std::chrono::seconds(120)},
                                      name, dir);
}

}  // namespace

TEST(StudyWindow, MarkRestartReopenAndBooks) {
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  plumo::test::FakeDrema fake;
  fake.on("GET /api/v1/courses", 200, R"([{"id":7,"title":"Physics","examType":"JEE"}])");
  fake.on("GET /api/v1/courses/7/syllabus", 200,
          R"({"courseId":7,"examType":"JEE","subjects":[{"id":1,"title":"Physics","topics":[{"id":501,"title":"Optics"},{"id":502,"title":"Waves"}]}]})");
  fake.on("GET /api/v1/encyclopedia/courses", 200, R"([{"id":31,"title":"Open Biology","language":"en","topicCount":1}])");
  fake.on("GET /api/v1/encyclopedia/courses/31", 200,
          R"({"id":31,"title":"Open Biology","chapters":[{"title":"Cells","topics":[{"itemId":77,"title":"The cell wall"}]}]})");
  // Past the login page and onboarded, aiming at JEE.
  const std::string dir = plumo::test::returningStudentDir("plumo-study", "JEE");
  EXPECT_EQ(runPhase("mark", dir, fake.url()), 0);
  EXPECT_EQ(plumo::test::fileText(dir + "/xdg/app.plumo.Shell/declared_coverage.json"), R"({"7":{"501":2}})");
  EXPECT_FALSE(fs::exists(dir + "/data/declared_coverage.json"));
  EXPECT_EQ(runPhase("reopen", dir, fake.url()), 0);
  EXPECT_EQ(runPhase("books", dir, fake.url()), 0);
  fs::remove_all(dir);
}

TEST(StudyPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  std::string name = phase();
  auto app = plumo::test::openApp(name == "books" ? std::vector<std::string>{} : std::vector<std::string>{"--window", "syllabus"});
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
  const std::string declared = "Solid \u2014 you said so; not checked yet";

  if (name == "mark") {
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "button", "Mark them"); }, std::chrono::seconds(60))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "button", "Mark them"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "button", "Solid"); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "button", "Solid"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "button", "Done"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(click(view, root, "button", "Done"));
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string file = std::string(xdg) + "/app.plumo.Shell/declared_coverage.json";
    ASSERT_TRUE(plumo::test::loopUntil([&] { return fs::exists(file); }, std::chrono::seconds(10)));
    auto optics = nodeOf(root, "chapter", "Optics");
    ASSERT_TRUE(optics);
    EXPECT_EQ(optics->value, declared);
  } else if (name == "reopen") {
    ASSERT_TRUE(plumo::test::loopUntil(
        [&] {
          auto optics = nodeOf(root, "chapter", "Optics");
          return optics && optics->value == declared;
        },
        std::chrono::seconds(60)))
        << root.semanticDump();
    EXPECT_EQ(nodeOf(root, "chapter", "Waves")->value, "");
  } else {
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "text", "Books"); }, std::chrono::seconds(60))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "text", "Books"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "text", "Open Biology"); }, std::chrono::seconds(20))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "text", "Open Biology"));
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "text", "The cell wall"); }, std::chrono::seconds(20))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "text", "The cell wall"));
    // The lesson window: its skeleton, its sign-in screen for a guest, or the lesson.
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "skeleton", "") || has(root, "text", "Sign in to open lessons"); },
                          std::chrono::seconds(20)))
        << root.semanticDump();
    EXPECT_FALSE(has(root, "text", "Explore the library"));
  }
  plumo::test::endPhase();
}
