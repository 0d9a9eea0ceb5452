// Opening, repairing, closing and checkpointing notebook databases through the bridge.
#include <algorithm>
#include <cstring>
#include <regex>

#include "engine/storage/sqlite_util.h"
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

// Packs the ids the way the page_order record holds them: 8 bytes per id, no header or count, in
// the byte order of the machine. orderIds reads the same layout back.
std::string orderBytes(std::vector<int64_t> ids) {
  return std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * 8);
}
std::string hex(const std::string& b) {
  std::string out = "X'";
  static const char* digits = "0123456789ABCDEF";
  // The loop variable is unsigned because a plain char may be signed, and a byte of 0x80 or above
  // would then give a negative index into digits.
  for (unsigned char c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out + "'";
}
std::vector<int64_t> orderIds(const std::string& b) {
  std::vector<int64_t> ids(b.size() / 8);
  std::memcpy(ids.data(), b.data(), ids.size() * 8);
  return ids;
}

// A file as an older build or the library leaves it: schema start, a root row, and given pages.
void setUpFile(const std::string& p, const std::vector<int64_t>& pages, const std::string& notebookId = "") {
  RawDb db(p);
  // The root insert names no id and goes into an empty table, so it takes id 1 and callers must
  // number their pages from 2. No object_meta table or page_order record is written, so opening
  // the file has to supply both.
  db.exec(
      "CREATE TABLE master (key TEXT UNIQUE NOT NULL, bytes BLOB NOT NULL);"
      "CREATE TABLE objects (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, page_id INTEGER, bytes BLOB NOT NULL);"
      "INSERT INTO objects (type, page_id, bytes) VALUES (0, NULL, X'');");
  for (int64_t id : pages)
    db.exec("INSERT INTO objects (id, type, page_id, bytes) VALUES (" + std::to_string(id) + ", 1, NULL, X'')");
  if (!notebookId.empty())
    db.exec("INSERT INTO master (key, bytes) VALUES ('notebook_id', CAST('" + notebookId + "' AS BLOB))");
}

TEST_F(StoreTest, OpeningANewPathCreatesTheFullNotebook) {
  // The reply is a status byte, 0 for success, then the page count as a little-endian 32-bit
  // number. A new notebook has three pages.
  EXPECT_EQ(host().call<Fn::storage_open>(path()), (Bytes{0, 3, 0, 0, 0}));
  RawDb db(path());
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
  auto tables = db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> names;
  for (auto& r : tables) names.push_back(r[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"derived_strokes", "master", "object_meta", "object_tombstones", "objects",
                                             "page_recognitions", "pending_decisions", "rasters"}));
  std::string order = db.one("SELECT bytes FROM master WHERE key = 'page_order'");
  ASSERT_EQ(order.size(), 24u);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM objects WHERE type = 0"), "1");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM object_meta m JOIN objects o ON o.id = m.object_id WHERE o.type = 1 "
                   "AND m.kind = 1 AND m.created_at = 0 AND m.updated_by = ''"),
            "3");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM pragma_table_info('object_tombstones') WHERE name = 'page_uuid'"), "1");
  EXPECT_EQ(host().call<Fn::storage_page_count>(), (Bytes{0, 3, 0, 0, 0}));
}

TEST_F(StoreTest, ReopeningChangesNothing) {
  open(path());
  RawDb db(path());
  std::string before = db.one("SELECT group_concat(uuid) FROM object_meta");
  std::string order = db.one("SELECT bytes FROM master WHERE key = 'page_order'");
  host().call<Fn::storage_close>();
  EXPECT_EQ(open(path()), 3u);
  EXPECT_EQ(db.one("SELECT group_concat(uuid) FROM object_meta"), before);
  EXPECT_EQ(db.one("SELECT bytes FROM master WHERE key = 'page_order'"), order);
}

TEST_F(StoreTest, PageOrderIsRepairedAgainstThePageRows) {
  struct Case {
    std::string name;
    std::string value;  // SQL value stored as page_order
    std::vector<int64_t> expected;
  };
  // Pages 5, 6 and 7 exist in each case. From 7, 5, 7, 9 the repair keeps the first 7 and the 5,
  // drops the second 7 and the unknown 9, then appends 6. Twelve bytes is not a whole number of
  // ids, so even the complete leading 7 is not used and the order falls back to ascending ids. The
  // TEXT value is 8 bytes long, so a length check alone would accept it; the stored type has to
  // count as well.
  const std::vector<Case> cases = {
      {"gone and duplicate ids dropped, missing page appended", hex(orderBytes({7, 5, 7, 9})), {7, 5, 6}},
      {"record of 12 bytes ignored", "X'070000000000000005000000'", {5, 6, 7}},
      {"record that is not a blob ignored", "CAST(X'0700000000000000' AS TEXT)", {5, 6, 7}},
      {"empty record: creation order", "X''", {5, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c is a reference into the vector, so its address minus data() is the case index and each
    // case gets its own file. A by-value loop variable would break this.
    std::string p = path(std::to_string(&c - cases.data()) + ".db");
    setUpFile(p, {5, 6, 7});
    {
      RawDb db(p);
      db.exec("INSERT INTO master (key, bytes) VALUES ('page_order', " + c.value + ")");
    }
    EXPECT_EQ(open(p), 3u);
    RawDb db(p);
    EXPECT_EQ(orderIds(db.one("SELECT bytes FROM master WHERE key = 'page_order'")), c.expected);
    host().call<Fn::storage_close>();
  }
}

TEST_F(StoreTest, PreIdentityFileGetsDerivedUuids) {
  setUpFile(path(), {2, 3, 4}, "abc");  // root is row 1
  {
    RawDb db(path());
    // A stroke on the first page, written before identity existed.
    db.exec("INSERT INTO objects (type, page_id, bytes) VALUES (3, 2, X'52545350')");
  }
  EXPECT_EQ(open(path()), 3u);
  RawDb db(path());
  std::vector<std::string> pageUuids;
  for (int64_t id : {2, 3, 4})
    pageUuids.push_back(db.one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(id)));
  // SHA-256("plumo/object/v1\0abc\0" "1/p"), first 16 bytes, version and variant bits set.
  EXPECT_EQ(pageUuids,
            (std::vector<std::string>{"e7fbeba2-af3c-4cdf-a14e-d59d70822d46", "51cc72b6-6de1-4a5d-8cbb-9e2b2c984a82",
                                      "2967e324-c080-4b1e-82d2-31705c6b988d"}));
  // The third group must start with 4 and the fourth with 8, 9, a or b, so derived UUIDs have the
  // same form as random ones. The query below has no filter, so the stroke's UUID is checked too.
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (auto& r : db.rows("SELECT uuid FROM object_meta")) EXPECT_TRUE(std::regex_match(r[0], v4)) << r[0];
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM object_meta WHERE kind = 3"), "1");
}

TEST_F(StoreTest, WithoutNotebookIdBackfillUsesFreshUuids) {
  // Both files hold the same row ids and lack a notebook id. UUIDs derived from row ids alone
  // would be equal in the two, and objects of different notebooks would collide.
  setUpFile(path("a.db"), {2, 3});
  setUpFile(path("b.db"), {2, 3});
  open(path("a.db"));
  open(path("b.db"));
  RawDb a(path("a.db")), b(path("b.db"));
  EXPECT_NE(a.one("SELECT uuid FROM object_meta WHERE object_id = 2"),
            b.one("SELECT uuid FROM object_meta WHERE object_id = 2"));
}

TEST_F(StoreTest, SetUpFileWithoutPagesStaysUsable) {
  setUpFile(path(), {});
  // The result is one page, not the three of a new notebook, because the file already has a schema
  // and a root.
  EXPECT_EQ(open(path()), 1u);
  EXPECT_EQ(host().call<Fn::storage_page_count>(), (Bytes{0, 1, 0, 0, 0}));
  EXPECT_GT(saveStroke(0, stroke(1)), 0);
  EXPECT_EQ(ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(0u)).uuid.size(), 36u);
}

TEST_F(StoreTest, FailedOpenLeavesThePreviousNotebookOpen) {
  open(path());
  {
    FILE* f = std::fopen(path("junk.db").c_str(), "wb");
    std::string junk(4096, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  Bytes env = host().call<Fn::storage_open>(path("junk.db"));
  EXPECT_EQ(statusOf(env), 1);
  EXPECT_EQ(textOf(env), "file is not a database");
  // Saving on the third page needs the earlier notebook to be still open and writable.
  EXPECT_GT(saveStroke(2, stroke(1)), 0);
  EXPECT_EQ(host().call<Fn::storage_page_count>(), (Bytes{0, 3, 0, 0, 0}));
}

TEST_F(StoreTest, InMemoryNotebookIsDiscardedOnClose) {
  EXPECT_EQ(open(""), 3u);
  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_add_page>(1.0, kLabel)), 4u);
  host().call<Fn::storage_close>();
  EXPECT_EQ(open(""), 3u);
}

TEST_F(StoreTest, NothingOpen) {
  EXPECT_EQ(host().call<Fn::storage_page_count>(), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(host().call<Fn::storage_close>(), Bytes{0});
  EXPECT_EQ(host().call<Fn::storage_close>(), Bytes{0});
  // Status 1 marks an error. Then come the text length, 11, as a little-endian 32-bit number and
  // the text without a terminator.
  Bytes notOpen = {1, 11, 0, 0, 0, 'D', 'B', ' ', 'n', 'o', 't', ' ', 'o', 'p', 'e', 'n'};
  EXPECT_EQ(host().call<Fn::storage_load_strokes>(0u), notOpen);
  EXPECT_EQ(host().call<Fn::storage_checkpoint>(), notOpen);
  EXPECT_EQ(host().call<Fn::storage_add_page>(0.0, kLabel), notOpen);
  EXPECT_EQ(host().call<Fn::storage_pending_page_decisions>(), notOpen);
  EXPECT_EQ(host().call<Fn::storage_delete_stroke>(1, 0.0, kLabel), notOpen);
}

TEST_F(StoreTest, CheckpointEmptiesTheLog) {
  open(path());
  for (int i = 0; i < 5; ++i) saveStroke(0, stroke(1, {{1, 2, 3}}));
  okVoid(host().call<Fn::storage_checkpoint>());
  // Only a truncating checkpoint brings the log to zero bytes; the other modes leave the file at
  // its size. file_size throws if the file is missing, so the log must still exist here.
  EXPECT_EQ(std::filesystem::file_size(path() + "-wal"), 0u);
}

// The statement cache hands a nested query of the same SQL its own statement.
TEST(StatementCache, NestedQueriesOfOneStatementDoNotDisturbEachOther) {
  storage::Db db = storage::Db::open("");
  db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  static const char* sql = "SELECT v FROM t WHERE v >= ? ORDER BY v";
  std::vector<int64_t> pairs;
  auto outer = db.query(sql);
  outer.bind(1, int64_t{1});
  // While outer is on a row, inner runs the same SQL to its end. With one shared statement that
  // would rebind outer and use up its rows. Each pair is outer times 10 plus inner: outer 2 admits
  // 2 and 3, giving 22 and 23.
  while (outer.step()) {
    auto inner = db.query(sql);
    inner.bind(1, outer.i64(0));
    while (inner.step()) pairs.push_back(outer.i64(0) * 10 + inner.i64(0));
  }
  EXPECT_EQ(pairs, (std::vector<int64_t>{11, 12, 13, 22, 23, 33}));
}

}  // namespace
}  // namespace plumo::test
