// The merge of two copies through the real engine: both copies grow from one base image by edits
// made through the bridge under two device labels, and the merged document is read back as a copy.
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "engine/storage/identity.h"
#include "engine/storage/snapshot.h"
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

using bridge::MergedDocumentDto;
using bridge::MergeReportDto;
using bridge::PendingDecisionDto;
using bridge::PendingDecisionKind;
using bridge::RawStrokeDto;

// The label stored with each edit tells the copies apart. Erasures of both copies on one page
// count as contested only when the labels differ.
const std::string kA = "device A";
const std::string kB = "device B";
// The time handed to each merge. It is later than every edit made here and comes back as raised_at
// on the questions the merge raises.
constexpr double kNow = 9000;

// Points into the given bytes without owning them, so the image must stay alive as long as the
// view is used.
std::string_view view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Reads a merged document the way the store opens images.
struct Doc {
  explicit Doc(const Bytes& image) : db(storage::open_snapshot(view(image))) {}
  int64_t count(const std::string& sql) {
    auto q = db.prepare(sql);
    q.one();
    return q.i64(0);
  }
  // A missing row and a NULL value give different texts, so a test can tell an absent tombstone
  // from one that has no page.
  std::string text(const std::string& sql) {
    auto q = db.prepare(sql);
    if (!q.step()) return "<none>";
    return q.columnType(0) == SQLITE_NULL ? "<null>" : q.text(0);
  }
  std::vector<int64_t> pageOrder() {
    std::string rec = text("SELECT bytes FROM master WHERE key = 'page_order'");
    std::vector<int64_t> ids(rec.size() / 8);
    std::memcpy(ids.data(), rec.data(), ids.size() * 8);
    return ids;
  }
  // at() throws when the order is shorter than expected, so the test fails instead of reading past
  // the end.
  std::string pageUuidAt(size_t i) {
    return text("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(pageOrder().at(i)));
  }
  // Pages are looked up by uuid, because object ids are local to one database and can differ after
  // a merge.
  int64_t strokesOnPage(const std::string& uuid) {
    return count("SELECT COUNT(*) FROM objects o JOIN object_meta p ON p.object_id = o.page_id "
                 "WHERE o.type = 3 AND p.uuid = '" + uuid + "'");
  }
  // The page's decision as "kind,deleted_by,drawn_by".
  std::string decision(const std::string& page) {
    // A NULL in any of the three columns would turn the whole text into "<null>", so a match also
    // proves that all of them are set.
    return text("SELECT kind || ',' || deleted_by || ',' || drawn_by FROM pending_decisions WHERE uuid = '" + page + "'");
  }
  int64_t onPage(int type, const std::string& page) {
    return count("SELECT COUNT(*) FROM objects o JOIN object_meta pm ON pm.object_id = o.page_id WHERE o.type = " +
                 std::to_string(type) + " AND pm.uuid = '" + page + "'");
  }
  // True for exactly one row, so an object merged in twice fails the check as well.
  bool has(const std::string& uuid) { return count("SELECT COUNT(*) FROM object_meta WHERE uuid = '" + uuid + "'") == 1; }
  storage::Db db;
};

// Both copies are made in the one open store: edited() restores the base, runs some edits and
// takes an image. Each copy therefore has to be a finished image before the next one is started.
class MergeTest : public StoreTest {
 protected:
  // The base both copies start from: three pages, two strokes on each, written by device A.
  void SetUp() override {
    StoreTest::SetUp();
    open("");
    // The strokes get the times 1000, 1001, 1010, 1011, 1020 and 1021, all earlier than any later
    // edit made through the bridge.
    for (uint32_t p = 0; p < 3; ++p)
      for (int k = 0; k < 2; ++k) draw(p, 1000 + p * 10 + k, kA);
    // Copies restored from this image share its uuids, so pageUuid[i] names base page i in both
    // copies and in the merged document.
    base = snapshot();
    for (uint32_t p = 0; p < 3; ++p) {
      pageUuid.push_back(ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(p)).uuid);
    }
  }

  Bytes snapshot() { return ok<Bytes>(host().call<Fn::storage_snapshot>()); }
  void restore(const Bytes& image) { ok<uint32_t>(host().call<Fn::storage_restore>(image)); }
  // The time also serves as the first coordinate, so strokes drawn at different times differ in
  // their bytes too.
  int32_t draw(uint32_t page, double t, const std::string& label) {
    return ok<int32_t>(host().call<Fn::storage_save_stroke>(page, stroke(1, {{float(t), 1, 1}}), t, label));
  }
  std::vector<RawStrokeDto> strokes(uint32_t page) {
    return ok<std::vector<RawStrokeDto>>(host().call<Fn::storage_load_strokes>(page));
  }
  // The uuid has to be read while the stroke still exists, since erasing it removes the row this
  // looks up.
  std::string strokeUuid(int32_t id) {
    Doc d(snapshot());
    return d.text("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(id));
  }
  // k is the position among the strokes now on the page, so it shifts after an earlier erasure on
  // the same page.
  void erase(uint32_t page, size_t k, double t, const std::string& label) {
    okVoid(host().call<Fn::storage_delete_stroke>(strokes(page).at(k).id, t, label));
  }
  // The base after some edits, as an image.
  Bytes edited(const std::function<void()>& edits) {
    // Without edits the result is the base itself, which the tests use for a copy that never
    // changed.
    restore(base);
    if (edits) edits();
    return snapshot();
  }
  // Moves the open copy into a notebook file and plants rows in it with a plain connection, as a
  // database written elsewhere would hold them.
  void plantInFile(const std::string& sql, const std::vector<uint8_t>& blob) {
    Bytes image = snapshot();
    // The counter gives each planted copy a fresh file name, so one case never reuses the database
    // of another.
    const std::string file = path("planted" + std::to_string(planted++) + ".db");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // The image must be fully written before it is opened. From here on this file is the open
    // notebook, and the row added next through the second connection is part of later snapshots.
    open(file);
    RawDb(file).putBlob(sql, blob);
  }
  // Saving the flags takes neither a time nor a label, so the page is touched separately to record
  // when it changed.
  void setFlags(uint32_t page, double t) {
    okVoid(host().call<Fn::storage_save_oscal_script>(page, std::string("[{\"kind\":\"star\"}]")));
    okVoid(host().call<Fn::storage_touch_page>(page, t, kA));
  }
  // Expects success and unwraps the result. Tests of failing merges call the host directly, so
  // they can look at the status.
  MergedDocumentDto merge(const Bytes& local, const Bytes& other, const std::string& label = kA) {
    return ok<MergedDocumentDto>(host().call<Fn::storage_merge_snapshots>(local, other, kNow, label));
  }

  Bytes base;
  std::vector<std::string> pageUuid;
  int planted = 0;
};

// The order of the fields matters, because the cases fill them by position: {1, 4, 0, 0, 0} is one
// page and four strokes added.
struct Counts {
  uint32_t pagesAdded, strokesAdded, erasures, objectsAdded, objectsUpdated;
};

void expectCounts(const MergeReportDto& r, Counts c, const std::string& name) {
  EXPECT_EQ(r.pagesAdded, c.pagesAdded) << name;
  EXPECT_EQ(r.strokesAdded, c.strokesAdded) << name;
  EXPECT_EQ(r.erasures, c.erasures) << name;
  EXPECT_EQ(r.objectsAdded, c.objectsAdded) << name;
  EXPECT_EQ(r.objectsUpdated, c.objectsUpdated) << name;
}

// Holds for every merge: nothing (ink, scripts, board sessions) on a page that is gone, the page
// order names exactly the pages, and the engine opens the document as a notebook.
void expectSound(EngineHost& host, const Bytes& document, const std::string& name) {
  Doc d(document);
  // Catches rows whose page is gone, whatever their type. Rows without any page_id are allowed.
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM objects WHERE page_id IS NOT NULL AND page_id NOT IN "
                    "(SELECT id FROM objects WHERE type = 1)"),
            0)
      << name;
  auto order = d.pageOrder();
  EXPECT_EQ(int64_t(order.size()), d.count("SELECT COUNT(*) FROM objects WHERE type = 1")) << name;
  // Restoring replaces the open store, and the question about pending decisions below is answered
  // from it. Callers that need another copy afterwards have to restore the base first.
  Bytes env = host.call<Fn::storage_restore>(document);
  ASSERT_EQ(statusOf(env), 0) << name << ": " << textOf(env);
  // A document whose order is empty still opens with one page, hence the lower bound of 1.
  EXPECT_EQ(valueOf<uint32_t>(env), std::max<size_t>(order.size(), 1)) << name;
  // The questions the merge raised are the ones the student is asked.
  auto asked = valueOf<std::vector<PendingDecisionDto>>(host.call<Fn::storage_pending_page_decisions>());
  EXPECT_EQ(int64_t(asked.size()), d.count("SELECT COUNT(*) FROM pending_decisions")) << name;
  for (const auto& q : asked) EXPECT_EQ(q.raisedAt, kNow) << name;
}

TEST_F(MergeTest, TheSameImageTwiceChangesNothing) {
  Bytes local = base;
  {
    // A recognition row, to see that a merge that changes no ink leaves it.
    storage::Db db = storage::open_snapshot(view(base));
    db.query("INSERT INTO page_recognitions (page_uuid, model_version, updated_at, bytes) VALUES (?, 'm', 1, X'00')")
        .bind(1, pageUuid[0])
        .run();
    local = storage::serialize_database(db);
  }
  auto m = merge(local, local);
  // Both sides hold the same objects, so nothing may count as added, erased or updated.
  expectCounts(m.report, {0, 0, 0, 0, 0}, "same");
  EXPECT_TRUE(m.report.contested.empty());
  Doc before(local), after(m.document);
  EXPECT_EQ(after.count("SELECT COUNT(*) FROM page_recognitions"), 1);
  EXPECT_EQ(after.pageOrder(), before.pageOrder());
  // Compares every object that has a uuid, byte for byte. Sorting by uuid keeps the comparison
  // free of the object ids, which the merge may hand out anew.
  EXPECT_EQ(after.text("SELECT group_concat(uuid || hex(o.bytes), ',') FROM (SELECT * FROM object_meta ORDER BY uuid) m "
                       "JOIN objects o ON o.id = m.object_id"),
            before.text("SELECT group_concat(uuid || hex(o.bytes), ',') FROM (SELECT * FROM object_meta ORDER BY uuid) m "
                        "JOIN objects o ON o.id = m.object_id"));
}

TEST_F(MergeTest, APageStoredTwiceInThePageOrderIsListedTwiceInTheCopy) {
  storage::Db db = storage::open_snapshot(view(base));
  std::vector<int64_t> order = Doc(base).pageOrder();
  ASSERT_FALSE(order.empty());
  // With pages a, b and c the stored order becomes a, b, c, a. The merge has to carry the repeated
  // entry over as it is, neither dropping it nor adding another.
  order.push_back(order[0]);
  db.query("INSERT OR REPLACE INTO master (key, bytes) VALUES ('page_order', ?)")
      .bindBlob(1, order.data(), order.size() * 8)
      .run();
  const Bytes local = storage::serialize_database(db);
  EXPECT_EQ(Doc(merge(local, local).document).pageOrder(), order);
}

TEST_F(MergeTest, ARemotePageWithFourStrokesArrivesLastAndClearsRecognitions) {
  Bytes local = edited(nullptr);
  {
    storage::Db db = storage::open_snapshot(view(local));
    // The row belongs to no real page, so its disappearance shows that the table is emptied as a
    // whole when the merge brings in ink.
    db.exec("INSERT INTO page_recognitions (page_uuid, model_version, updated_at, bytes) VALUES ('p', 'm', 1, X'00')");
    local = storage::serialize_database(db);
  }
  Bytes other = edited([&] {
    // The base has pages 0 to 2, so the added page gets index 3, where the strokes are then drawn.
    host().call<Fn::storage_add_page>(5000.0, kB);
    for (int k = 0; k < 4; ++k) draw(3, 5001 + k, kB);
  });
  auto m = merge(local, other);
  expectCounts(m.report, {1, 4, 0, 0, 0}, "page added");
  Doc d(m.document), o(other);
  ASSERT_EQ(d.pageOrder().size(), 4u);
  std::string added = d.pageUuidAt(3);
  // Only the added page was created at 5000, so this finds its uuid in the other copy without
  // relying on object ids.
  EXPECT_EQ(added, o.text("SELECT uuid FROM object_meta WHERE kind = 1 AND created_at = 5000"));
  EXPECT_EQ(d.strokesOnPage(added), 4);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM page_recognitions"), 0);
  // The strokes keep the other copy's identity and times.
  const char* meta = "SELECT group_concat(uuid || ':' || created_at || ':' || updated_at || ':' || updated_by, ',') "
                     "FROM (SELECT * FROM object_meta WHERE kind = 3 AND created_at > 5000 ORDER BY uuid)";
  // The strokes drawn at 5001 to 5004 are the only ones past 5000. Identity, both times and the
  // label must arrive unchanged, not stamped with the time or label of the merge.
  EXPECT_EQ(d.text(meta), o.text(meta));
  expectSound(host(), m.document, "page added");
}

// The edge cases of merging, one row each: how the copies differ from the base, the counts, the
// contested pages (as base page indices) and what the document must show.
TEST_F(MergeTest, EdgeCases) {
  // An empty function for a side leaves that copy equal to the base. The check runs on the merged
  // document after the counts and contested pages have been compared.
  struct Case {
    std::string name;
    std::function<void()> local, other;
    Counts counts;
    std::vector<int> contested;
    std::function<void(Doc&)> check;
  };
  // Page 2, deleted by B at 5000, kept at its place for one object of `type` that A added on it.
  auto keptFor = [&](int type) {
    // The type is captured by value because the returned check runs long after keptFor has ended;
    // the fixture's pageUuid is reached through this.
    return [&, type](Doc& d) {
      const std::string& p = pageUuid[2];
      EXPECT_EQ(d.pageUuidAt(2), p);
      EXPECT_EQ(d.onPage(type, p), 1);
      EXPECT_EQ(d.count("SELECT COUNT(*) FROM object_tombstones WHERE uuid = '" + p + "'"), 0);
      EXPECT_EQ(d.decision(p), "1,device B,device A");
    };
  };
  std::string erasedThere;  // uuids captured while the copies are built
  std::string erasedHere;
  std::string neverHad;
  const std::vector<Case> cases = {
      {"stroke erased there",
       nullptr,
       [&] {
         // Captured before the erasure, and filled in while the copy is built, so the check that
         // runs later can use it.
         erasedThere = strokeUuid(strokes(0)[0].id);
         erase(0, 0, 5000, kB);
       },
       {0, 0, 1, 0, 0},
       {},
       [&](Doc& d) {
         EXPECT_FALSE(d.has(erasedThere));
         EXPECT_EQ(d.text("SELECT page_uuid FROM object_tombstones WHERE uuid = '" + erasedThere + "'"), "<null>");
       }},
      {"stroke erased there that this copy never had",
       nullptr,
       [&] {
         // Drawn and erased again before the image is taken, so the other copy carries only the
         // tombstone.
         int32_t id = draw(1, 5000, kB);
         neverHad = strokeUuid(id);
         okVoid(host().call<Fn::storage_delete_stroke>(id, 5001.0, kB));
       },
       {0, 0, 0, 0, 0},
       {},
       [&](Doc& d) {
         // The tombstone is kept even though nothing was erased here and the count stays 0.
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM object_tombstones WHERE uuid = '" + neverHad + "'"), 1);
       }},
      {"stroke erased here is not copied back",
       [&] {
         erasedHere = strokeUuid(strokes(1)[1].id);
         erase(1, 1, 5000, kA);
       },
       nullptr,
       {0, 0, 0, 0, 0},
       {},
       [&](Doc& d) {
         // The other copy still holds this stroke from the base. The local tombstone must win over
         // it, and an erasure this copy had already made isn't counted again.
         EXPECT_FALSE(d.has(erasedHere));
         EXPECT_EQ(d.strokesOnPage(pageUuid[1]), 1);
       }},
      {"page deleted here, drawn on there afterwards",
       [&] { host().call<Fn::storage_delete_page>(1u, 5000.0, kA); },
       [&] { draw(1, 6000, kB); },
       {1, 1, 0, 0, 0},
       {1},
       [&](Doc& d) {
         const std::string& p = pageUuid[1];
         // Deleting page 1 left two pages at positions 0 and 1, so the returning page lands at
         // position 2.
         EXPECT_EQ(d.pageUuidAt(2), p);  // back, at the end of the order
         EXPECT_EQ(d.strokesOnPage(p), 1);  // only the ink the deletion never saw
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM object_tombstones WHERE uuid = '" + p + "'"), 0);
         EXPECT_EQ(d.text("SELECT kind || ',' || raised_at || ',' || deleted_by || ',' || drawn_by FROM pending_decisions "
                          "WHERE uuid = '" + p + "'"),
                   "1,9000,device A,device B");
       }},
      {"page deleted here, drawn on there at the same time",
       [&] { host().call<Fn::storage_delete_page>(1u, 5000.0, kA); },
       [&] { draw(1, 5000, kB); },
       {0, 0, 0, 0, 0},
       {},
       [&](Doc& d) {
         // A stroke at 5000 isn't later than a deletion at 5000, so on a tie the deletion holds
         // and no question is raised.
         EXPECT_FALSE(d.has(pageUuid[1]));
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM pending_decisions"), 0);
       }},
      {"page deleted there, drawn on here afterwards",
       [&] { draw(2, 6000, kA); },
       [&] { host().call<Fn::storage_delete_page>(2u, 5000.0, kB); },
       {0, 0, 2, 0, 0},
       {2},
       [&](Doc& d) {
         const std::string& p = pageUuid[2];
         EXPECT_EQ(d.pageUuidAt(2), p);  // kept where it was
         // The page's two base strokes go with the deletion, which makes the 2 erasures. The
         // stroke drawn at 6000 stays and keeps the page.
         EXPECT_EQ(d.strokesOnPage(p), 1);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM object_tombstones WHERE uuid = '" + p + "'"), 0);
         EXPECT_EQ(d.decision(p), "1,device B,device A");
       }},
      {"page deleted there, untouched here",
       nullptr,
       [&] { host().call<Fn::storage_delete_page>(2u, 5000.0, kB); },
       {0, 0, 3, 0, 0},
       {},
       [&](Doc& d) {
         EXPECT_FALSE(d.has(pageUuid[2]));
         EXPECT_EQ(d.pageOrder().size(), 2u);
         // The base has six strokes, of which two went with the page. The count of 3 erasures is
         // those two plus the page itself.
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM objects WHERE type = 3"), 4);
       }},
      // Content other than strokes that the deletion never saw keeps the page just as ink does.
      {"page deleted there, only a script added here",
       [&] {
         ok<int32_t>(host().call<Fn::storage_save_script>(2u, std::string("t"), std::string("x = 1"), uint8_t{1},
                                                          6000.0, kA));
       },
       [&] { host().call<Fn::storage_delete_page>(2u, 5000.0, kB); },
       {0, 0, 2, 0, 0},
       {2},
       [&](Doc& d) {
         const std::string& p = pageUuid[2];
         EXPECT_EQ(d.pageUuidAt(2), p);
         // Both base strokes are gone, so the script alone keeps the page alive.
         EXPECT_EQ(d.strokesOnPage(p), 0);
         EXPECT_EQ(d.onPage(9, p), 1);
         EXPECT_EQ(d.decision(p), "1,device B,device A");
       }},
      {"page deleted there, only a board session added here",
       [&] { ok<int32_t>(host().call<Fn::storage_save_board_session>(2u, std::string("{}"), 6000.0, kA)); },
       [&] { host().call<Fn::storage_delete_page>(2u, 5000.0, kB); },
       {0, 0, 2, 0, 0},
       {2},
       keptFor(8)},
      // Flags and text blocks have no identity: a change of the page after the deletion keeps them.
      {"page deleted there, only flags set here afterwards",
       [&] { setFlags(2, 6000); },
       [&] { host().call<Fn::storage_delete_page>(2u, 5000.0, kB); },
       {0, 0, 2, 0, 0},
       {2},
       keptFor(7)},
      {"page deleted there, only a text block added here",
       [&] {
         // The block is planted first, because this moves the copy into a new file. The page is
         // touched after that, since the block has no time of its own to set against the deletion.
         plantInFile("INSERT INTO objects (type, page_id, bytes) SELECT 6, object_id, ? FROM object_meta WHERE uuid = '" +
                         pageUuid[2] + "'",
                     BlobBuilder().put(1.0f).put(2.0f).put(3.0f).put(4.0f).put<uint8_t>(9).put<uint8_t>(8).put<uint8_t>(7)
                         .text("note").bytes());
         okVoid(host().call<Fn::storage_touch_page>(2u, 6000.0, kA));
       },
       [&] { host().call<Fn::storage_delete_page>(2u, 5000.0, kB); },
       {0, 0, 2, 0, 0},
       {2},
       keptFor(6)},
      {"page deleted there after its flags were set here",
       [&] { setFlags(2, 4000); },
       [&] { host().call<Fn::storage_delete_page>(2u, 5000.0, kB); },
       {0, 0, 3, 0, 0},
       {},
       [&](Doc& d) {
         // The flags were set at 4000 and the deletion came at 5000, so it already covers them:
         // they go with the page and nothing is asked.
         EXPECT_FALSE(d.has(pageUuid[2]));
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM objects WHERE type = 7"), 0);
         EXPECT_EQ(d.count("SELECT COUNT(*) FROM pending_decisions"), 0);
       }},
      {"erasures on one page under two labels",
       [&] { erase(0, 0, 5000, kA); },
       [&] { erase(0, 1, 5000, kB); },
       {0, 0, 1, 0, 0},
       {0},
       [&](Doc& d) {
         // Each copy erased a different one of the two strokes, so the merged page is empty. Only
         // the erasure taken from the other copy is counted.
         EXPECT_EQ(d.strokesOnPage(pageUuid[0]), 0);
         EXPECT_EQ(d.decision(pageUuid[0]), "3,device A,device B");
       }},
      {"erasures on one page under one label",
       [&] { erase(0, 0, 5000, kA); },
       [&] { erase(0, 1, 5000, kA); },
       {0, 0, 1, 0, 0},
       {},
       [&](Doc& d) { EXPECT_EQ(d.count("SELECT COUNT(*) FROM pending_decisions"), 0); }},
      {"strokes drawn on both sides",
       [&] { draw(0, 5000, kA); },
       [&] {
         // Drawn with the same time and coordinates as the local stroke. Strokes are told apart by
         // uuid, so both stay: two from the base and two new ones make 4.
         draw(0, 5000, kB);
         draw(2, 5001, kB);
       },
       {0, 2, 0, 0, 0},
       {},
       [&](Doc& d) {
         EXPECT_EQ(d.strokesOnPage(pageUuid[0]), 4);
         EXPECT_EQ(d.strokesOnPage(pageUuid[2]), 3);
       }},
  };
  for (const auto& c : cases) {
    Bytes local = edited(c.local);
    Bytes other = edited(c.other);
    auto m = merge(local, other);
    expectCounts(m.report, c.counts, c.name);
    std::vector<std::string> contested;
    // The table names pages by base index because the uuids are new on every run.
    for (int i : c.contested) contested.push_back(pageUuid[i]);
    EXPECT_EQ(m.report.contested, contested) << c.name;
    Doc d(m.document);
    SCOPED_TRACE(c.name);
    c.check(d);
    // Comes last because it replaces the open store; the next case starts over from the base in
    // edited().
    expectSound(host(), m.document, c.name);
  }
}

// Scripts are objects of kind 9 on a page; the copies are given one through the store's own helpers.
TEST_F(MergeTest, TheNewerScriptWinsAndTiesKeepTheLocalOne) {
  const std::string script = "5b0c7c8e-1111-4222-8333-444455556666";
  auto withScript = [&](const Bytes& image, const char* body, int64_t updatedAt, const std::string& by) {
    storage::Db db = storage::open_snapshot(view(image));
    storage::apply_schema(db);
    // The page's object id is looked up in this very image, as the uuid is the only name the
    // copies share.
    int64_t page = db.prepare("SELECT object_id FROM object_meta WHERE uuid = '" + pageUuid[0] + "'").one().i64(0);
    db.query("INSERT INTO objects (type, page_id, bytes) VALUES (9, ?, ?)").bind(1, page).bindBlob(2, body, std::strlen(body)).run();
    // The metadata row must follow the insert into objects directly, since it takes its object_id
    // from the last inserted row.
    db.query("INSERT INTO object_meta (object_id, uuid, kind, created_at, updated_at, updated_by) VALUES (?, ?, 9, 1, ?, ?)")
        .bind(1, db.lastInsertId())
        .bind(2, script)
        .bind(3, updatedAt)
        .bind(4, by)
        .run();
    return storage::serialize_database(db);
  };
  // Both copies hold the same script uuid with different bodies. The other body replaces the local
  // one only when its time is strictly later: 200 beats 100, while 200 against 200 changes
  // nothing.
  struct Case {
    const char* name;
    int64_t localAt, otherAt;
    Counts counts;
    const char* body;
  } cases[] = {
      {"other newer", 100, 200, {0, 0, 0, 0, 1}, "there"},
      {"tie", 200, 200, {0, 0, 0, 0, 0}, "here"},
      {"local newer", 300, 200, {0, 0, 0, 0, 0}, "here"},
  };
  for (const auto& c : cases) {
    auto m = merge(withScript(base, "here", c.localAt, kA), withScript(base, "there", c.otherAt, kB));
    expectCounts(m.report, c.counts, c.name);
    Doc d(m.document);
    EXPECT_EQ(d.text("SELECT o.bytes FROM objects o JOIN object_meta m ON m.object_id = o.id WHERE m.uuid = '" + script +
                     "'"),
              c.body)
        << c.name;
  }
  // A script only the other copy has is added to the same page.
  auto m = merge(base, withScript(base, "new", 50, kB));
  expectCounts(m.report, {0, 0, 0, 1, 0}, "script added");
  Doc d(m.document);
  // Finds the page through the script's page_id, which shows that the id was translated to the
  // matching page in the merged document.
  EXPECT_EQ(d.text("SELECT p.uuid FROM objects o JOIN object_meta m ON m.object_id = o.id "
                   "JOIN object_meta p ON p.object_id = o.page_id WHERE m.uuid = '" + script + "'"),
            pageUuid[0]);
}

TEST_F(MergeTest, TheOriginLabelChangesNothing) {
  Bytes local = edited([&] { draw(0, 5000, kA); });
  Bytes other = edited([&] {
    host().call<Fn::storage_add_page>(5000.0, kB);
    draw(3, 5001, kB);
    erase(1, 0, 5002, kB);
  });
  // Compares whole images, so the label may not be stored anywhere and two merges of the same
  // input have to give the same bytes.
  EXPECT_EQ(merge(local, other, "one").document, merge(local, other, "another").document);
}

TEST_F(MergeTest, ErasedStrokesTakeTheirDerivedMarksWithThem) {
  Bytes local = edited([&] {
    int32_t id = strokes(0)[0].id;
    // The mark exists only in the local copy and the erasure only in the other, so the merge
    // itself has to remove the mark.
    okVoid(host().call<Fn::storage_mark_stroke_derived>(id, std::string("script-1"), int32_t{2}));
  });
  Bytes other = edited([&] { erase(0, 0, 5000, kB); });
  auto m = merge(local, other);
  expectCounts(m.report, {0, 0, 1, 0, 0}, "derived");
  EXPECT_EQ(Doc(m.document).count("SELECT COUNT(*) FROM derived_strokes"), 0);
}

// An image is a database from elsewhere: the schema it carries must not run code in the merge.
TEST_F(MergeTest, TriggersInsideAnImageDoNotRun) {
  // The engine lets go of the file first, so a plain connection can build its schema, trigger
  // included.
  host().call<Fn::storage_close>();
  {
    RawDb file(path());
    file.exec("CREATE TABLE objects (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, page_id INTEGER, bytes BLOB NOT NULL);"
              "CREATE TABLE master (key TEXT UNIQUE NOT NULL, bytes BLOB NOT NULL);"
              "CREATE TRIGGER planted AFTER INSERT ON objects BEGIN "
              "INSERT OR REPLACE INTO master (key, bytes) VALUES ('planted', X'01'); END;");
  }
  std::ifstream in(path(), std::ios::binary);
  Bytes local((std::istreambuf_iterator<char>(in)), {});
  auto m = merge(local, base);
  // The hand-made file has no pages, so all three base pages are inserted into objects, the very
  // event the trigger waits for.
  EXPECT_EQ(m.report.pagesAdded, 3u);
  EXPECT_EQ(Doc(m.document).count("SELECT COUNT(*) FROM master WHERE key = 'planted'"), 0);
}

TEST_F(MergeTest, BadImagesFailTheMerge) {
  struct Case {
    const char* name;
    Bytes local, other;
    const char* error;
  } cases[] = {
      {"empty local", {}, base, "empty snapshot"},
      {"empty other", base, {}, "empty snapshot"},
      {"text other", base, Bytes(4096, 'x'), "file is not a database"},
  };
  for (const auto& c : cases) {
    // Called without the merge() helper, which would treat the expected failure as a test failure.
    Bytes env = host().call<Fn::storage_merge_snapshots>(c.local, c.other, kNow, kA);
    EXPECT_EQ(statusOf(env), 1) << c.name;
    EXPECT_EQ(textOf(env), c.error) << c.name;
  }
}

TEST_F(MergeTest, MergingIntoTheOpenNotebookInstallsTheResult) {
  // The other copy ends up with four pages and seven strokes: three pages and six strokes from the
  // base, plus one of each added here.
  Bytes other = edited([&] {
    host().call<Fn::storage_add_page>(5000.0, kB);
    draw(3, 5001, kB);
  });
  open(path());
  host().call<Fn::storage_close>();
  expectError(host().call<Fn::storage_merge>(other, kNow, kA), "DB not open");

  open(path());
  draw(0, 4000, kA);
  // Brings the stroke just drawn into the file, so the row count read next is a settled starting
  // point.
  host().call<Fn::storage_checkpoint>();
  std::string fileBefore = RawDb(path()).one("SELECT COUNT(*) FROM objects");
  auto r = ok<MergeReportDto>(host().call<Fn::storage_merge>(other, kNow, kA));
  // The file's notebook and the base share no uuids, so all of the other copy's pages arrive.
  EXPECT_EQ(r.pagesAdded, 4u);
  EXPECT_EQ(r.strokesAdded, 7u);
  // Three pages of its own and the four that arrived make 7.
  EXPECT_EQ(valueOf<uint32_t>(host().call<Fn::storage_page_count>()), 7u);
  // Index 6 is the last page, the one the other copy added with its single stroke.
  EXPECT_EQ(strokes(6).size(), 1u);
  // The merged result lives in the open notebook; the merge call by itself hasn't added rows to
  // the file.
  EXPECT_EQ(RawDb(path()).one("SELECT COUNT(*) FROM objects"), fileBefore);

  expectError(host().call<Fn::storage_merge>(Bytes(4096, 'x'), kNow, kA), "file is not a database");
  // A merge that fails must leave the open notebook with the pages it had before.
  EXPECT_EQ(valueOf<uint32_t>(host().call<Fn::storage_page_count>()), 7u);
}

}  // namespace
}  // namespace plumo::test
