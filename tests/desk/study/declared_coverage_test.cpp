// The declarations store on real files: $XDG_DATA_HOME points at a fresh temporary directory per
// test; PLUMO_DATA_DIR is set elsewhere to show the file never follows it.
#include "desk/study/declared_coverage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/main_context.h"

namespace plumo::desk {
namespace {
namespace fs = std::filesystem;

// Checks a store that keeps a level from 0 to 2 for each topic of a course and saves it as JSON,
// course to topic to number. Most tests put text on disk or start without a file, load a store
// through the fixture, change levels, save, and compare the exact bytes written. The fixture sets
// the environment before any store exists and gives each test its own directory. Loading and
// saving are tasks, so a test has to run them to the end with wait() before it looks at the
// result.
class DeclaredCoverageTest : public ::testing::Test {
 protected:
  DeclaredCoverageTest() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/plumo_declared_XXXXXX";
    home = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("PLUMO_DATA_DIR", (home + "/override").c_str(), 1);
  }
  // The environment belongs to the whole process; left set, it would point later tests at a
  // directory that is gone.
  ~DeclaredCoverageTest() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("PLUMO_DATA_DIR");
    fs::remove_all(home);
  }
  std::string dir() const { return home + "/app.plumo.Shell"; }
  std::string file() const { return dir() + "/declared_coverage.json"; }
  // An ofstream does not create parent directories, so they come first. The stream is a temporary,
  // closed and flushed at the end of its statement, before a load can read the file.
  void writeFile(const std::string& text) {
    fs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A missing file comes back as empty text, which then fails the comparison in the test.
  std::string readFile() {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  template <class T>
  void wait(async::Task<T>&& t) {
    async::runUntilDone(t);
  }
  // Loads a fresh store, counting its signals and capturing what it printed.
  struct Loaded {
    std::unique_ptr<DeclaredCoverage> store = std::make_unique<DeclaredCoverage>();
    // Shared with the listener, which holds its own copy of the pointer, so the count stays valid
    // when this struct is moved or the store is destroyed.
    std::shared_ptr<int> signalCount = std::make_shared<int>(0);
    int signals() const { return *signalCount; }
    std::string printed;
  };
  Loaded load() {
    Loaded l;
    l.store->addListener([count = l.signalCount] { ++*count; });
    ::testing::internal::CaptureStdout();
    wait(l.store->load());
    l.printed = ::testing::internal::GetCapturedStdout();
    return l;
  }

  std::string home;
};

TEST_F(DeclaredCoverageTest, FileCases) {
  using Seed = std::vector<std::pair<int64_t, int>>;
  struct Case {
    const char* name;
    std::string text;
    std::map<int64_t, Seed> seeds;  // course → expected seed
    // Counts the courses the store keeps, including one whose topics were all dropped: in the
    // second case course 7 stays with an empty seed, while "y" and the list under 8 are gone.
    size_t courses;
  };
  // Numbers are truncated first and checked against 0 to 2 afterwards: 1.7 gives 1, 2.9 gives 2
  // and -0.5 gives 0, but 3, 5, -1 and 1e300 are dropped, as are text and booleans. Keys must be
  // plain digits that fit 64 bits: "007" is topic 7, while "+5" and " 6" are dropped, and a course
  // key of twenty nines takes its topics with it.
  const Case cases[] = {
      {"three topics", R"({"7":{"10":0,"11":1,"12":2}})", {{7, {{10, 0}, {11, 1}, {12, 2}}}}, 1},
      {"bad entries dropped", R"({"7":{"10":5,"x":1,"11":-1,"12":"2"},"y":{"1":1},"8":[1,2]})", {{7, {}}}, 1},
      {"real levels truncate", R"({"3":{"1":1.7,"2":2.9,"3":1e300,"4":-0.5,"5":3,"6":true}})",
       {{3, {{1, 1}, {2, 2}, {4, 0}}}}, 1},
      {"keys beyond 64 bits and not canonical", R"({"99999999999999999999":{"1":1},"4":{"+5":1," 6":1,"007":2}})",
       {{4, {{7, 2}}}}, 1},
      {"top level list", "[1,2]", {}, 0},
      {"top level number", "12", {}, 0},
      {"top level text", "\"x\"", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.text);
    auto l = load();
    EXPECT_TRUE(l.store->loaded());
    EXPECT_EQ(l.signals(), 1);
    EXPECT_EQ(l.printed, "");
    EXPECT_EQ(l.store->levels().size(), c.courses);
    for (const auto& [course, seed] : c.seeds) {
      EXPECT_EQ(l.store->seedFor(course), seed);
      EXPECT_EQ(l.store->markedCount(course), static_cast<int>(seed.size()));
    }
  }
}

TEST_F(DeclaredCoverageTest, NoFileBadJsonAndSecondLoad) {
  auto none = load();
  EXPECT_EQ(none.signals(), 1);
  EXPECT_TRUE(none.store->loaded());
  EXPECT_EQ(none.store->markedCount(7), 0);
  EXPECT_TRUE(none.store->seedFor(7).empty());
  EXPECT_EQ(none.printed, "");

  // Cut off in the middle of an object, so parsing fails instead of giving odd entries.
  writeFile(R"({"7":{"10":)");
  auto bad = load();
  // rfind with position 0 is a prefix test; the parser's own words after the prefix are left open.
  EXPECT_EQ(bad.printed.rfind("[coverage] could not read declarations: ", 0), 0u) << bad.printed;
  EXPECT_TRUE(bad.store->loaded());
  EXPECT_EQ(bad.signals(), 1);
  // Marked loaded, so a save replaces the damaged file.
  bad.store->setLevel(7, 10, DeclaredLevel::solid);
  wait(bad.store->save());
  EXPECT_EQ(readFile(), R"({"7":{"10":2}})");

  // A second load reads nothing and signals nothing.
  writeFile(R"({"8":{"1":1}})");
  int signals = 0;
  bad.store->addListener([&] { ++signals; });
  wait(bad.store->load());
  EXPECT_EQ(signals, 0);
  EXPECT_EQ(bad.store->markedCount(8), 0);
  EXPECT_EQ(bad.store->markedCount(7), 1);
}

TEST_F(DeclaredCoverageTest, SetLevelAndSave) {
  auto l = load();
  int before = l.signals();
  // Clearing a topic of an unknown course still signals and creates the course, which is why the
  // file then holds an empty object for 9.
  l.store->setLevel(9, 4, std::nullopt);
  EXPECT_EQ(l.signals(), before + 1);
  EXPECT_EQ(l.store->markedCount(9), 0);
  wait(l.store->save());
  EXPECT_EQ(readFile(), R"({"9":{}})");
  // The same level again still signals.
  l.store->setLevel(9, 5, DeclaredLevel::studiedOnce);
  l.store->setLevel(9, 5, DeclaredLevel::studiedOnce);
  EXPECT_EQ(l.signals(), before + 3);
  auto seed = l.store->seedFor(9);
  seed.clear();
  EXPECT_EQ(l.store->markedCount(9), 1);  // the seed is a copy

  auto empty = std::make_unique<DeclaredCoverage>();
  // This store was never loaded, and save() does not read the file first: the {"9":{}} on disk is
  // replaced by an empty object.
  wait(empty->save());
  EXPECT_EQ(readFile(), "{}");
  EXPECT_FALSE(fs::exists(home + "/override/declared_coverage.json"));
}

TEST_F(DeclaredCoverageTest, FreshInstallMakesThePrivateDirectory) {
  // Makes sure the mode checked below comes from the store creating the directory, not from the
  // fixture.
  ASSERT_FALSE(fs::exists(dir()));
  auto l = load();
  l.store->setLevel(12, 501, DeclaredLevel::solid);
  // notStarted is a declaration and is stored as 0, whereas nullopt on course 14 leaves no topic
  // entry at all.
  l.store->setLevel(12, 502, DeclaredLevel::notStarted);
  l.store->setLevel(14, 1, std::nullopt);
  ::testing::internal::CaptureStdout();
  wait(l.store->save());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readFile(), R"({"12":{"501":2,"502":0},"14":{}})");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir())) ++entries;
  EXPECT_EQ(entries, 1);
  // A fresh instance reads it back.
  auto again = load();
  EXPECT_EQ(again.store->seedFor(12), (std::vector<std::pair<int64_t, int>>{{501, 2}, {502, 0}}));
}

TEST_F(DeclaredCoverageTest, SaveOutlivesTheStore) {
  auto l = load();
  l.store->setLevel(3, 30, DeclaredLevel::solid);
  // The task must hold all it needs to write, since the store is destroyed before the task is run
  // to its end.
  auto saving = l.store->save();
  l.store.reset();  // "Done", then the window closes at once
  wait(std::move(saving));
  EXPECT_EQ(readFile(), R"({"3":{"30":2}})");
}

TEST_F(DeclaredCoverageTest, SaveDuringLoadKeepsBoth) {
  writeFile(R"({"7":{"10":1,"11":2},"8":{"5":0}})");
  DeclaredCoverage store;
  int signals = 0;
  store.addListener([&] { ++signals; });
  auto loading = store.load();
  // Before the read has come back: a change to a topic the file holds, a cleared one, a new one.
  store.setLevel(7, 10, DeclaredLevel::solid);
  // The clearing has to be remembered as a change; otherwise the load would bring topic 5 back
  // from the file.
  store.setLevel(8, 5, std::nullopt);
  store.setLevel(9, 1, DeclaredLevel::notStarted);
  auto saving = store.save();
  wait(std::move(saving));
  // Just the save was waited for, so a finished load shows that save() waits for a load under way.
  // Merged, topic 10 takes the new 2 over the file's 1, and topic 11 keeps its 2 from the file.
  EXPECT_TRUE(loading.done());
  EXPECT_EQ(readFile(), R"({"7":{"10":2,"11":2},"8":{},"9":{"1":0}})");
  EXPECT_EQ(store.markedCount(7), 2);
  EXPECT_EQ(signals, 4);  // three changes and the end of the load
}

TEST_F(DeclaredCoverageTest, WriteFailureIsLoggedAndMemoryKept) {
  fs::create_directories(dir());
  // A regular file cannot take the place of a directory, so the write fails whatever rights the
  // test runs with.
  fs::create_directory(file());  // a directory where the file should be
  auto l = load();
  l.store->setLevel(1, 2, DeclaredLevel::solid);
  ::testing::internal::CaptureStdout();
  wait(l.store->save());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[coverage] could not write declarations: ", 0), 0u) << out;
  // The failed save leaves the change in the store.
  EXPECT_EQ(l.store->markedCount(1), 1);
}

}  // namespace
}  // namespace plumo::desk
