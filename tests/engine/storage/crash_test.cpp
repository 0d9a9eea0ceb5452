// A writer killed with SIGKILL mid-stream loses no stroke whose save had returned, and leaves a
// sound database; so does one whose rollback of a failed write was refused first. The writer is
// this binary re-run in its child role.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "tests/engine/storage/store_fixture.h"
#include "tests/support/sqlite_faults.h"

namespace plumo::test {
namespace {

constexpr const char* kChildPath = "PLUMO_CRASH_CHILD_PATH";
constexpr const char* kChildFd = "PLUMO_CRASH_CHILD_FD";
constexpr const char* kChildRefused = "PLUMO_CRASH_CHILD_REFUSED";
constexpr int32_t kChildDone = -1;

// Starts this binary in a child role with the notebook path and the write end of a pipe; answers
// the child's pid.
pid_t startChild(const std::string& filter, const std::string& path, int fds[2], const std::string& refused = "") {
  std::string fdText = std::to_string(fds[1]);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 1);
    ::setenv(kChildPath, path.c_str(), 1);
    ::setenv(kChildFd, fdText.c_str(), 1);
    ::setenv(kChildRefused, refused.c_str(), 1);
    std::string arg = "--gtest_filter=" + filter;
    ::execl("/proc/self/exe", "crash_child", arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return child;
}

// Child role: save strokes forever, reporting each returned id on the pipe.
TEST(CrashChild, SaveStrokesUntilKilled) {
  const char* p = std::getenv(kChildPath);
  const char* fd = std::getenv(kChildFd);
  if (p == nullptr || fd == nullptr) GTEST_SKIP() << "writer role of CrashTest only";
  auto& host = EngineHost::instance();
  ASSERT_EQ(statusOf(host.call<Fn::storage_open>(std::string(p))), 0);
  int out = std::atoi(fd);
  bridge::RawStrokeDto s;
  s.toolIndex = 1;
  s.points.assign(50, bridge::RawPointDto{1, 2, 3});
  for (int i = 0; i < 1000000; ++i) {
    Bytes env = host.call<Fn::storage_save_stroke>(uint32_t(i % 3), s, double(i), kLabel);
    ASSERT_EQ(statusOf(env), 0);
    int32_t id = valueOf<int32_t>(env);
    ASSERT_EQ(::write(out, &id, sizeof id), static_cast<ssize_t>(sizeof id));
  }
}

// Child role: one stroke, a delete of it that fails (a raster row still names it) while SQLite
// refuses the statements named by kChildRefused, then three more saves; reports every save that
// returned success, then kChildDone, and waits to be killed.
TEST(CrashChild, SavesAfterARefusedRollback) {
  const char* p = std::getenv(kChildPath);
  const char* fd = std::getenv(kChildFd);
  const char* refused = std::getenv(kChildRefused);
  if (p == nullptr || fd == nullptr || refused == nullptr || *refused == '\0') {
    GTEST_SKIP() << "writer role of CrashTest only";
  }
  sqlite_faults::install();
  auto& host = EngineHost::instance();
  ASSERT_EQ(statusOf(host.call<Fn::storage_open>(std::string(p))), 0);
  int out = std::atoi(fd);
  auto report = [&](int32_t id) { ASSERT_EQ(::write(out, &id, sizeof id), static_cast<ssize_t>(sizeof id)); };
  bridge::RawStrokeDto s;
  s.toolIndex = 1;
  s.points.assign(10, bridge::RawPointDto{1, 2, 3});
  Bytes first = host.call<Fn::storage_save_stroke>(0u, s, 1.0, kLabel);
  ASSERT_EQ(statusOf(first), 0);
  int32_t kept = valueOf<int32_t>(first);
  report(kept);
  {
    RawDb raw(p);
    raw.exec("INSERT INTO rasters (id, data) VALUES (" + std::to_string(kept) + ", X'00')");
  }
  sqlite_faults::refuse(static_cast<unsigned>(std::atoi(refused)));
  EXPECT_EQ(statusOf(host.call<Fn::storage_delete_stroke>(kept, 2.0, kLabel)), 1);
  sqlite_faults::refuse(sqlite_faults::kNothing);
  for (int i = 0; i < 3; ++i) {
    Bytes env = host.call<Fn::storage_save_stroke>(0u, s, 3.0 + i, kLabel);
    if (statusOf(env) == 0) report(valueOf<int32_t>(env));
  }
  report(kChildDone);
  for (;;) ::pause();
}

TEST_F(StoreTest, KilledWriterLosesNoReturnedSave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string p = path();
  pid_t child = startChild("CrashChild.SaveStrokesUntilKilled", p, fds);
  ASSERT_GE(child, 0);
  std::set<int32_t> returned;
  while (returned.size() < 300) {
    int32_t id;
    if (::read(fds[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) break;
    returned.insert(id);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Whatever reached the pipe before the kill had returned too.
  int32_t id;
  while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) returned.insert(id);
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended early";
  ASSERT_GE(returned.size(), 300u);

  EXPECT_EQ(open(p), 3u);
  std::set<int32_t> stored;
  for (uint32_t page = 0; page < 3; ++page)
    for (auto& s : ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(page))) {
      stored.insert(s.id);
      EXPECT_EQ(s.points.size(), 50u);
    }
  for (int32_t r : returned) EXPECT_TRUE(stored.count(r)) << "lost stroke " << r;
  RawDb db(p);
  EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM objects o LEFT JOIN object_meta m ON m.object_id = o.id "
                   "WHERE o.type = 3 AND m.uuid IS NULL"),
            "0");
}

// A rollback that SQLite refuses must not leave the connection inside a transaction: every save that
// answered success afterwards is on disk when the writer is killed, and the failed delete is undone
// (or, when nothing can undo it, the store closes and later saves fail instead of vanishing).
TEST_F(StoreTest, ARefusedRollbackLosesNoLaterSave) {
  using namespace sqlite_faults;
  struct Case {
    const char* name;
    unsigned refused;
    size_t saved;  // saves that answer success, the first stroke included
    bool undone;   // the failed delete left no trace
  } cases[] = {
      {"rollback to the savepoint refused", kRollbackToSavepoint, 4, true},
      {"every rollback refused", kRollbackToSavepoint | kRollback, 4, false},
      {"rollbacks and the release refused", kRollbackToSavepoint | kRollback | kReleaseSavepoint, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path(std::string("refused_") + std::to_string(c.refused) + ".db");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = startChild("CrashChild.SavesAfterARefusedRollback", p, fds, std::to_string(c.refused));
    ASSERT_GE(child, 0);
    std::vector<int32_t> returned;
    for (int32_t id; ::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id) && id != kChildDone;)
      returned.push_back(id);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended early";
    EXPECT_EQ(returned.size(), c.saved);

    open(p);
    std::set<int32_t> stored;
    for (auto& s : ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(0u))) stored.insert(s.id);
    for (int32_t r : returned) EXPECT_TRUE(stored.count(r)) << "lost stroke " << r;
    host().call<Fn::storage_close>();
    RawDb db(p);
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    if (c.undone) {
      EXPECT_EQ(db.one("SELECT COUNT(*) FROM object_tombstones"), "0");
    }
  }
}

}  // namespace
}  // namespace plumo::test
