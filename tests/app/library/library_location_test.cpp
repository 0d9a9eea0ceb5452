// The library folder: the chosen-folder preference, checks on a proposed folder, synchronised
// folders, copy planning, and moves of engine-made notebooks (a failed copy keeps every source;
// a notebook whose writer was killed keeps every committed stroke).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "app/library/library_location.h"
#include "app/library/library_move.h"
#include "app/platform/preferences.h"
#include "base/async/main_context.h"

namespace plumo::app {
namespace {

namespace fs = std::filesystem;

// Each test that needs the engine calls this, but the static's initialiser runs once per process,
// so the engine is configured and started a single time. Configuring comes first because init()
// has to know the folder to load from.
void bindEngine() {
  static bool bound = [] {
    EngineLib::configure(EngineLibOptions{fs::path(PLUMO_CORVISK_PATH).parent_path().string()});
    async::runUntilDone(EngineLib::instance().init());
    return true;
  }();
  (void)bound;
}

// Owns one fresh folder under /tmp and deletes it with all its contents at the end of the scope.
// Anything a test creates beside the folder is not covered and must be removed by hand.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/plumo_library_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// Runs the helper as a separate process and returns its standard output, with errors discarded. In
// write mode the helper kills itself, so there is no useful exit status; the "ready" it flushes
// just before is the sign that its strokes were saved.
std::string runHelper(const std::string& args) {
  std::string out;
  FILE* p = ::popen((std::string(PLUMO_LIBRARY_HELPER) + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out;
}

TEST(LibraryLocation, ChecksTheProposedFolder) {
  TempDir t;
  fs::create_directories(t.path + "/notes");
  fs::create_directory_symlink(t.path + "/notes", t.path + "/link");
  // An empty expected value means the folder is accepted. A parent of the current library is
  // allowed while a folder inside it is refused. Blanks, trailing slashes, backslashes, symbolic
  // links and dot segments must not hide that two spellings mean one folder, even where a segment
  // such as x does not exist.
  struct Case {
    std::string proposed, current;
    std::optional<LocationProblem> expected;
  } cases[] = {
      {" /home/me/notes/ ", "/home/me/notes", LocationProblem::unchanged},
      {"/home/me/notes/sub", "/home/me/notes", LocationProblem::insideSource},
      {"/home/me", "/home/me/notes", std::nullopt},
      {"  ", "/home/me/notes", LocationProblem::empty},
      {"\\home\\me\\notes\\", "/home/me/notes", LocationProblem::unchanged},
      {t.path + "/link", t.path + "/notes", LocationProblem::unchanged},
      {t.path + "/notes/./x/..", t.path + "/notes", LocationProblem::unchanged},
      {t.path + "/link/sub", t.path + "/notes", LocationProblem::insideSource},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed);
    EXPECT_EQ(checkLocation(c.proposed, c.current), c.expected);
  }
}

// Both kinds of slash split the path, and the answer is the folder's name as written there. An
// ordinary folder name such as "megabackup" gives no answer.
TEST(LibraryLocation, NamesTheSynchronisedFolderOnThePath) {
  EXPECT_EQ(syncedFolderIn("/home/me/Dropbox/notes"), "Dropbox");
  EXPECT_EQ(syncedFolderIn("C:\\Users\\me\\Dropbox\\notes"), "Dropbox");
  EXPECT_EQ(syncedFolderIn("/home/me/Google Drive/x"), "Google Drive");
  EXPECT_EQ(syncedFolderIn("/home/me/megabackup"), std::nullopt);
  EXPECT_EQ(syncedFolderIn("/home/me/notes"), std::nullopt);
}

TEST(LibraryLocation, PlansFreeTargetNames) {
  // The first source's new name is taken by then, so the second source moves on as well.
  auto plan = planCopies({"a.plumo", "a-2.plumo", "b.plumo"}, {"a.plumo", "b-2.plumo"});
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].text(), "PlannedCopy(a.plumo → a-2.plumo)");
  EXPECT_EQ(plan[1].text(), "PlannedCopy(a-2.plumo → a-2-2.plumo)");
  EXPECT_EQ(plan[2].text(), "PlannedCopy(b.plumo)");
  EXPECT_FALSE(plan[2].renamed());
  EXPECT_EQ(planCopies({"a.plumo"}, {"a.plumo"})[0].text(), "PlannedCopy(a.plumo → a-2.plumo)");
  // A name that starts with its only dot counts as having no extension, so the number goes at the
  // very end.
  EXPECT_EQ(planCopies({".plumo"}, {".plumo"})[0].targetName, ".plumo-2");
}

TEST(LibraryLocation, TheChosenFolderPreferenceTreatsEmptyAsNone) {
  TempDir t;
  // The preferences are shared by the whole process, so the test resets them before and after;
  // otherwise a stored folder could reach another test.
  Preferences::resetForTests();
  Preferences::setFilePath(t.path + "/preferences.json");
  auto& prefs = Preferences::instance();
  EXPECT_EQ(readChosenLibraryDir(prefs), std::nullopt);
  writeChosenLibraryDir(prefs, "/srv/notes");
  EXPECT_EQ(readChosenLibraryDir(prefs), "/srv/notes");
  // Stores the empty string directly under the key, past the writer, to show that the reader
  // itself turns it into none. Writing nullopt below goes further and leaves no value under the
  // key.
  prefs.setString(kChosenLibraryDirKey, "");
  EXPECT_EQ(readChosenLibraryDir(prefs), std::nullopt);
  writeChosenLibraryDir(prefs, std::nullopt);
  EXPECT_FALSE(prefs.getString(kChosenLibraryDirKey));
  Preferences::resetForTests();
}

TEST(LibraryMove, AFailedCopyKeepsEverySource) {
  bindEngine();
  TempDir from, to;
  async::runUntilDone(libraryOpen(from.path));
  for (const char* name : {"a", "b", "c", "d", "e"}) async::runUntilDone(libraryCreate(name, 0xFF6C8EF5u, ""));
  storageClose();
  auto sources = LibraryMigration::notebooksIn(from.path);
  ASSERT_EQ(sources.size(), 5u);
  // With a directory in the way the third of five copies cannot be written. The first two are
  // already done, so they are reported as copied and left behind, and progress stops at 2 of 5
  // because it counts finished copies.
  fs::create_directories(to.path + "/notebooks/" + sources[2]);  // the third target is taken by a directory
  std::vector<std::pair<size_t, size_t>> progress;
  auto result = async::runUntilDone(
      LibraryMigration::move(from.path, to.path, [&](size_t done, size_t total) { progress.emplace_back(done, total); }));
  EXPECT_EQ(result.copied.size(), 2u);
  EXPECT_TRUE(result.copiesLeft);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->rfind("Copying " + sources[2] + " failed: ", 0), 0u) << *result.error;
  EXPECT_EQ(LibraryMigration::notebooksIn(from.path), sources);
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 5}, {2, 5}}));
}

TEST(LibraryMove, AFailedCheckpointEndsTheMoveBeforeAnyCopy) {
  bindEngine();
  TempDir from, to;
  async::runUntilDone(libraryOpen(from.path));
  auto meta = async::runUntilDone(libraryCreate("a", 0xFF6C8EF5u, ""));
  storageClose();
  // A side file with bytes in it gives the move something to checkpoint, so the refusing function
  // below is reached.
  std::ofstream(meta.path + "-wal") << "pages not yet in the file";
  // Takes the place of the engine's checkpoint. The co_return makes the lambda a coroutine, so the
  // exception comes out when the task is awaited and not when the function is called.
  CheckpointNotebook refusing = [](std::string) -> async::Task<void> {
    throw std::runtime_error("database is locked");
    co_return;
  };
  auto result = async::runUntilDone(LibraryMigration::move(from.path, to.path, {}, refusing));
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->find("database is locked"), std::string::npos);
  // Copying had not begun, so there is nothing at the target to clean up.
  EXPECT_FALSE(result.copiesLeft);
  EXPECT_TRUE(LibraryMigration::notebooksIn(to.path).empty());
  EXPECT_TRUE(fs::exists(meta.path) && fs::exists(meta.path + "-wal"));
}

TEST(LibraryMove, RefusesToMoveAFolderOntoItself) {
  bindEngine();
  TempDir from;
  async::runUntilDone(libraryOpen(from.path));
  async::runUntilDone(libraryCreate("a", 0xFF6C8EF5u, ""));
  storageClose();
  // The two paths differ as text but lead to the same folder, so the refusal has to come from
  // resolving the link. The link lies beside the temporary folder and is therefore removed here,
  // ahead of the checks.
  fs::create_directory_symlink(from.path, from.path + "-link");
  auto result = async::runUntilDone(LibraryMigration::move(from.path, from.path + "-link"));
  fs::remove(from.path + "-link");
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(result.copied.empty());
  EXPECT_EQ(LibraryMigration::notebooksIn(from.path).size(), 1u);
}

TEST(LibraryMove, ANotebookLeftByAKilledWriterKeepsItsStrokes) {
  bindEngine();
  TempDir from, to;
  EXPECT_EQ(runHelper("write " + from.path + " 7"), "ready\n");
  bool walHoldsData = false;
  for (const auto& name : LibraryMigration::notebooksIn(from.path)) {
    std::error_code ec;
    walHoldsData = walHoldsData || fs::file_size(from.path + "/notebooks/" + name + "-wal", ec) > 0;
  }
  ASSERT_TRUE(walHoldsData);
  const std::string before = runHelper("list " + from.path);
  ASSERT_NE(before.find("Physics|FFEF6C6C|7\n"), std::string::npos) << before;
  // The listing above opened and closed every notebook; leave a log behind again.
  TempDir again;
  ASSERT_EQ(runHelper("write " + again.path + " 7"), "ready\n");

  auto result = async::runUntilDone(LibraryMigration::move(again.path, to.path));
  // gtest evaluates the streamed part only when the check fails, so the error is read only when
  // there is one. The same holds for the first leftover name below.
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.copied.size(), 2u);
  const std::string after = runHelper("list " + to.path);
  EXPECT_NE(after.find("Physics|FFEF6C6C|7\n"), std::string::npos) << after;
  EXPECT_NE(after.find("Maths|FF52B788|0\n"), std::string::npos) << after;
  // The source folder must end up empty, side files included, and not merely without notebooks.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(again.path + "/notebooks")) left.insert(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << *left.begin();
}

TEST(LibraryMove, RestartsOnlyOnceTheNewFolderIsStored) {
  bindEngine();
  TempDir data, from, to;
  async::runUntilDone(libraryOpen(from.path));
  async::runUntilDone(libraryCreate("a", 0xFF6C8EF5u, ""));
  storageClose();
  Preferences::resetForTests();
  Preferences::setFilePath(data.path + "/prefs/preferences.json");
  auto& prefs = Preferences::instance();
  int restarts = 0, closes = 0;
  // The controller receives its effects as callbacks, so the test can count closing and restarting
  // without ending the process.
  LibraryMoveController controller(prefs, from.path, data.path,
                                   {.closeForMigration = [&]() -> async::Task<void> {
                                      ++closes;
                                      co_return;
                                    },
                                    .restart = [&] { ++restarts; }});
  // The preferences folder turns into a file: storing the new folder fails.
  fs::remove_all(data.path + "/prefs");
  // A regular file where the folder should be makes each write beneath it fail, whatever rights
  // the test runs with.
  std::ofstream(data.path + "/prefs") << "x";
  auto failed = async::runUntilDone(controller.move(to.path));
  // Closing comes before the move and so happens even in the run that fails; the restart waits
  // until the new folder has been stored.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(failed.error);
  EXPECT_FALSE(failed.restarted);
  Preferences::resetForTests();

  // The second run uses fresh folders because the first has already worked on the others.
  TempDir from2, to2;
  async::runUntilDone(libraryOpen(from2.path));
  async::runUntilDone(libraryCreate("b", 0xFF6C8EF5u, ""));
  storageClose();
  Preferences::setFilePath(data.path + "/ok/preferences.json");
  // No close callback is given, which the controller accepts. The restart count is still 0 here,
  // so the 1 expected below belongs to this run alone.
  LibraryMoveController ok(Preferences::instance(), from2.path, data.path,
                           {.closeForMigration = {}, .restart = [&] { ++restarts; }});
  auto moved = async::runUntilDone(ok.move(to2.path));
  EXPECT_FALSE(moved.error);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(readChosenLibraryDir(Preferences::instance()), to2.path);
  Preferences::resetForTests();
}

}  // namespace
}  // namespace plumo::app
