// Snapshots and restore through the real engine, on real notebook files; the round trip into a
// fresh process re-runs this binary as a child that restores the image and compares.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/storage/snapshot.h"
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

using bridge::RawStrokeDto;

// Checks that a snapshot image holds the full state of the open notebook and that restoring one
// replaces that state only when the image is good. Images travel as byte vectors: the engine makes
// them, the tests inspect them through a separate read of a copy, and the engine takes them back.
// The largest test writes an image and a dump of all loadable content to files, then starts this
// binary again so that an engine with no earlier state restores and compares. The two processes
// share only the directory named in an environment variable.
Bytes readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed before the function returns. The child
// process depends on finding complete files.
void writeFile(const std::string& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The view borrows the bytes, so the vector must outlive it.
std::string_view view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A count from a copy of an image, opened the way the merge opens them.
int64_t countIn(const Bytes& image, const char* sql) {
  storage::Db db = storage::open_snapshot(view(image));
  auto q = db.query(sql);
  q.one();
  return q.i64(0);
}

// Everything the store can load about the open notebook, as the envelopes the app would get.
Bytes dumpOpenNotebook(EngineHost& host) {
  // The page count must be read while it is the only envelope in the buffer. Envelopes keep their
  // status byte, so a call that fails on one side only also shows up as a difference.
  Bytes out = host.call<Fn::storage_page_count>();
  uint32_t pages = valueOf<uint32_t>(out);
  auto add = [&](const Bytes& env) { out.insert(out.end(), env.begin(), env.end()); };
  for (uint32_t i = 0; i < pages; ++i) {
    add(host.call<Fn::storage_page_meta>(i));
    add(host.call<Fn::storage_load_strokes>(i));
    add(host.call<Fn::storage_load_scripts>(i));
    add(host.call<Fn::storage_load_text_blocks>(i));
    add(host.call<Fn::storage_load_recognitions>(i));
    add(host.call<Fn::storage_load_board_sessions>(i));
    add(host.call<Fn::storage_load_oscal_script>(i));
  }
  add(host.call<Fn::storage_pending_page_decisions>());
  return out;
}

// Derives from StoreTest, not OpenNotebookTest, because some tests need to begin with nothing
// open.
class SnapshotTest : public StoreTest {
 protected:
  Bytes snapshot() { return ok<Bytes>(host().call<Fn::storage_snapshot>()); }
  size_t strokesOn(uint32_t page) {
    return ok<std::vector<RawStrokeDto>>(host().call<Fn::storage_load_strokes>(page)).size();
  }
};

TEST_F(SnapshotTest, NothingOpenIsAnError) {
  expectError(host().call<Fn::storage_snapshot>(), "DB not open");
}

TEST_F(SnapshotTest, ABadImageLeavesTheOpenNotebookAsItWas) {
  open(path());
  saveStroke(0, stroke(1, {{1, 2, 0.5f}}));
  Bytes real = snapshot();
  struct Case {
    const char* name;
    Bytes image;
    // The cut image has no fixed text to compare, so only its error status is checked.
    const char* error;  // null: any error text
  } cases[] = {
      {"empty", {}, "empty snapshot"},
      {"text", Bytes(4096, 't'), "file is not a database"},
      {"cut short", Bytes(real.begin(), real.begin() + 1024), nullptr},
  };
  for (const auto& c : cases) {
    Bytes env = host().call<Fn::storage_restore>(c.image);
    EXPECT_EQ(statusOf(env), 1) << c.name;
    if (c.error) {
      EXPECT_EQ(textOf(env), c.error) << c.name;
    }
    // Compares the whole envelope: status 0 followed by the three pages.
    EXPECT_EQ(host().call<Fn::storage_page_count>(), host().encode(uint8_t{0}, uint32_t{3})) << c.name;
    EXPECT_EQ(strokesOn(0), 1u) << c.name;
  }
  // The engine must still be writing to the file after the failed restores, so a plain connection
  // sees the old stroke and this one.
  saveStroke(0, stroke(1));
  EXPECT_EQ(RawDb(path()).one("SELECT COUNT(*) FROM objects WHERE type = 3"), "2");
}

TEST_F(SnapshotTest, AFileImageHoldsWhatIsStillInTheLogAndOpensAsACopy) {
  open(path());
  saveStroke(1, stroke(1, {{1, 2, 0.5f}}));
  Bytes image = snapshot();
  // The SQLite header is 100 bytes long; this guards the two reads below.
  ASSERT_GT(image.size(), 100u);
  EXPECT_EQ(image[18], 2);  // a WAL file says so in its header
  EXPECT_EQ(image[19], 2);
  Bytes before = image;
  EXPECT_EQ(countIn(image, "SELECT COUNT(*) FROM objects WHERE type = 3"), 1);
  // Opening an image must not alter the caller's bytes.
  EXPECT_EQ(image, before);
}

TEST_F(SnapshotTest, ARestoredNotebookLivesInMemory) {
  open(path());
  saveStroke(0, stroke(1));
  Bytes image = snapshot();
  // Moves the log into the main file first. Otherwise a later checkpoint, such as SQLite's own
  // when the last connection closes, could change the file and spoil the byte comparison.
  host().call<Fn::storage_checkpoint>();
  Bytes fileBefore = readFile(path());

  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_restore>(image)), 3u);
  saveStroke(0, stroke(2, {{5, 6, 1}}));
  EXPECT_EQ(strokesOn(0), 2u);
  Bytes after = snapshot();
  EXPECT_EQ(countIn(after, "SELECT COUNT(*) FROM objects WHERE type = 3"), 2);
  // The stroke saved after the restore is in the new snapshot, but the file still has its old
  // bytes and its single stroke.
  EXPECT_EQ(readFile(path()), fileBefore);
  EXPECT_EQ(RawDb(path()).one("SELECT COUNT(*) FROM objects WHERE type = 3"), "1");
}

TEST_F(SnapshotTest, AnImageFromAnOlderSchemaIsUpgradedOnRestore) {
  {
    // The inner scope closes this connection before the file is read as an image. The schema has
    // no object_meta or pending_decisions table, and its tombstones lack page_uuid.
    RawDb old(path("old.db"));
    old.exec(
        "CREATE TABLE master (key TEXT UNIQUE NOT NULL, bytes BLOB NOT NULL);"
        "CREATE TABLE objects (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, page_id INTEGER, bytes BLOB NOT NULL);"
        "CREATE TABLE object_tombstones (uuid TEXT PRIMARY KEY, kind INTEGER NOT NULL, deleted_at INTEGER NOT NULL,"
        " deleted_by TEXT NOT NULL DEFAULT '');"
        "INSERT INTO objects (type, page_id, bytes) VALUES (0, NULL, X''), (1, NULL, X''), (1, NULL, X'');");
  }
  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_restore>(readFile(path("old.db")))), 2u);
  Bytes image = snapshot();
  EXPECT_EQ(countIn(image, "SELECT COUNT(*) FROM pragma_table_info('object_tombstones') WHERE name = 'page_uuid'"), 1);
  // Both old pages were given an identity during the upgrade.
  EXPECT_EQ(countIn(image, "SELECT COUNT(*) FROM object_meta WHERE kind = 1"), 2);
  // The query would fail if the table were absent, so 0 means it was created and is empty.
  EXPECT_EQ(countIn(image, "SELECT COUNT(*) FROM pending_decisions"), 0);
}

// Builds a notebook with some of everything, then has a fresh process restore its image.
TEST_F(SnapshotTest, ARestoreInAFreshProcessGivesTheSameNotebook) {
  open(path());
  host().call<Fn::storage_add_page>(2000.0, kLabel);
  for (uint32_t p = 0; p < 4; ++p)
    for (int k = 0; k < 3; ++k) saveStroke(p, stroke(k, {{float(p), float(k), 0.5f}, {1, 1, 1}}), 1000 + p * 10 + k);
  // The added page moves to the front, so page index and row id no longer run in the same order.
  host().call<Fn::storage_move_page>(3u, 0u);
  auto strokes = ok<std::vector<RawStrokeDto>>(host().call<Fn::storage_load_strokes>(1u));
  okVoid(host().call<Fn::storage_delete_stroke>(strokes[1].id, 3000.0, kLabel));
  // Leaves three of the four pages, the count the child expects.
  host().call<Fn::storage_delete_page>(2u, 3100.0, kLabel);
  ok<int32_t>(host().call<Fn::storage_save_script>(0u, std::string("t"), std::string("x = 1"), uint8_t{1}, 3200.0,
                                                   kLabel));
  // Refers to the first stroke, which still exists; the one deleted above was the second.
  bridge::RecognitionDto reading{0, 1, 2, 30, 40, "hello", {{"hello", 1, 2, 30, 40}}, {strokes[0].id}};
  okVoid(host().call<Fn::storage_save_recognitions>(1u, std::string("m1"), std::vector{reading}, 3300.0));
  ok<int32_t>(host().call<Fn::storage_save_board_session>(2u, std::string("{\"steps\":[]}"), 3400.0, kLabel));
  okVoid(host().call<Fn::storage_save_oscal_script>(1u, std::string("slot text")));
  {
    BlobBuilder block;
    block.put<float>(1).put<float>(2).put<float>(3).put<float>(4).put<uint8_t>(9).put<uint8_t>(8).put<uint8_t>(7);
    // Finds page 0 by uuid, since after the move the lowest page id is not page 0.
    RawDb(path()).putBlob("INSERT INTO objects (type, page_id, bytes) VALUES (6, (SELECT object_id FROM object_meta "
                          "WHERE uuid = '" + ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(0u)).uuid +
                          "'), ?)",
                          block.text("note").bytes());
  }
  Bytes dump = dumpOpenNotebook(host());
  // Every kind of content is there, so the comparison in the child covers it.
  for (auto needle : {"x = 1", "hello", "steps", "slot text", "note"})
    EXPECT_NE(std::string(dump.begin(), dump.end()).find(needle), std::string::npos) << needle;

  writeFile(path("image"), snapshot());
  writeFile(path("expected"), dump);

  // Set before the fork so that the child inherits it.
  setenv("PLUMO_SNAPSHOT_DIR", dir_.c_str(), 1);
  pid_t child = fork();
  if (child == 0) {
    // Replacing the process image gives the child an engine that has opened nothing; a fork alone
    // would copy this one's state.
    execl("/proc/self/exe", "snapshot_test", "--gtest_filter=SnapshotInFreshProcess.*", nullptr);
    // Reached only if exec fails. _exit skips the test runner's exit handlers in the copied
    // process, and 127 fails the parent's check.
    _exit(127);
  }
  // Without this, the child-side test would also run in this process instead of being skipped.
  unsetenv("PLUMO_SNAPSHOT_DIR");
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so that is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The child side of the test above; does nothing in an ordinary run.
TEST(SnapshotInFreshProcess, RestoreMatchesTheDump) {
  const char* dir = std::getenv("PLUMO_SNAPSHOT_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of ARestoreInAFreshProcessGivesTheSameNotebook";
  auto& host = EngineHost::instance();
  Bytes image = readFile(std::string(dir) + "/image");
  Bytes restored = host.call<Fn::storage_restore>(image);
  // Stops here on failure, because a dump without a restored notebook would only add noise.
  ASSERT_EQ(statusOf(restored), 0) << textOf(restored);
  EXPECT_EQ(valueOf<uint32_t>(restored), 3u);
  EXPECT_EQ(dumpOpenNotebook(host), readFile(std::string(dir) + "/expected"));
}

}  // namespace
}  // namespace plumo::test
