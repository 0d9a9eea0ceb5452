// A writer killed with SIGKILL mid-stream loses no stroke whose save had returned, and leaves a
// sound database. The writer is this binary re-run in its child role.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

constexpr const char* kChildPath = "PLUMO_CRASH_CHILD_PATH";
constexpr const char* kChildFd = "PLUMO_CRASH_CHILD_FD";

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

TEST_F(StoreTest, KilledWriterLosesNoReturnedSave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string p = path();
  std::string fdText = std::to_string(fds[1]);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 1);
    ::setenv(kChildPath, p.c_str(), 1);
    ::setenv(kChildFd, fdText.c_str(), 1);
    ::execl("/proc/self/exe", "crash_child", "--gtest_filter=CrashChild.*", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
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

}  // namespace
}  // namespace plumo::test
