// Strokes through the bridge: the stored record, tool and time conversions, skipped bad rows,
// deletion with tombstones, derived-stroke marks, and stroke processing.
#include <limits>
#include <set>

#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

using bridge::RawPointDto;
using bridge::RawStrokeDto;

// Saves strokes through the engine and checks them from two sides: as loaded back through the
// bridge, and as rows read over a plain SQLite connection to the same file. That second connection
// also plants damaged records and removes identity rows, to reach states the engine calls here
// don't produce. A stroke's data lives in objects and its uuid, times and label in object_meta, so
// several tests take one away and watch the other. The processing test at the end needs no
// notebook and uses the host directly.
class StrokesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open(path());
  }
  std::vector<RawStrokeDto> load(uint32_t page) {
    return ok<std::vector<RawStrokeDto>>(host().call<Fn::storage_load_strokes>(page));
  }
};

TEST_F(StrokesTest, EmptyStrokeIsStoredAsItsSixteenByteHeader) {
  int32_t id = saveStroke(0, stroke(1));
  RawDb db(path());
  std::string blob = db.one("SELECT bytes FROM objects WHERE id = " + std::to_string(id));
  // Reads as 4 magic bytes, tool 1, radius 2.0 as a little-endian float (00 00 00 40), the colours
  // 10, 20 and 30, and a 4-byte point count of 0.
  const uint8_t expected[] = {0x52, 0x54, 0x53, 0x50, 0x01, 0x00, 0x00, 0x00,
                              0x40, 0x0A, 0x14, 0x1E, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(blob, std::string(reinterpret_cast<const char*>(expected), 16));
  auto loaded = load(0);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, id);
  EXPECT_TRUE(loaded[0].points.empty());
}

TEST_F(StrokesTest, RoundTripKeepsPointsAndIgnoresSentIdAndEraseFlag) {
  RawStrokeDto s = stroke(1, {{1.5f, -2.25f, 0.5f}, {3, 4, 1}});
  s.id = 999;
  s.isErase = true;
  int32_t id = saveStroke(0, s);
  auto loaded = load(0);
  ASSERT_EQ(loaded.size(), 1u);
  // The engine assigns the id, and tool 1 does not erase, so neither the 999 nor the erase flag
  // that was sent comes back.
  RawStrokeDto expected = s;
  expected.id = id;
  expected.isErase = false;
  EXPECT_EQ(loaded[0], expected);
  RawDb db(path());
  // The 16-byte header plus two points of three 4-byte floats: 16 + 2 * 12 = 40.
  EXPECT_EQ(db.one("SELECT length(bytes) FROM objects WHERE id = " + std::to_string(id)), "40");
}

// Tools are held to the range 0 to 4, so 7 becomes 4 and -2 becomes 0. Only tool 3 loads as an
// eraser, whatever flag was sent with it.
TEST_F(StrokesTest, ToolIndexIsClampedAndEraseDerived) {
  struct Case {
    int32_t sent;
    bool sentErase;
    int32_t stored;
    bool erase;
  };
  const Case cases[] = {{7, false, 4, false}, {-2, false, 0, false}, {5, false, 4, false},
                        {3, false, 3, true},  {1, true, 1, false},   {4, false, 4, false}};
  for (const Case& c : cases) {
    RawStrokeDto s = stroke(c.sent);
    s.isErase = c.sentErase;
    saveStroke(1, s);
  }
  auto loaded = load(1);
  // Strokes load in the order they were saved, which lets the loop below match them to the cases
  // by index.
  ASSERT_EQ(loaded.size(), std::size(cases));
  for (size_t i = 0; i < loaded.size(); ++i) {
    SCOPED_TRACE(cases[i].sent);
    EXPECT_EQ(loaded[i].toolIndex, cases[i].stored);
    EXPECT_EQ(loaded[i].isErase, cases[i].erase);
  }
}

// Times arrive as doubles and are stored as 64-bit integers. Fractions are cut toward zero, so
// -1234.9 gives -1234; values out of range stop at the nearest limit, and NaN becomes 0.
TEST_F(StrokesTest, TimeArgumentIsTruncatedAndSaturated) {
  struct Case {
    double sent;
    std::string stored;
  };
  const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), "0"},
                        {1e30, "9223372036854775807"},
                        {-1e30, "-9223372036854775808"},
                        {std::numeric_limits<double>::infinity(), "9223372036854775807"},
                        {1234.9, "1234"},
                        {-1234.9, "-1234"}};
  RawDb db(path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    int32_t id = saveStroke(0, stroke(1), c.sent);
    // One save stamps both the creation and the update time.
    EXPECT_EQ(db.one("SELECT created_at || ' ' || updated_at FROM object_meta WHERE object_id = " + std::to_string(id)),
              c.stored + " " + c.stored);
  }
}

TEST_F(StrokesTest, MalformedBlobsAreSkippedOnLoad) {
  int32_t good = saveStroke(0, stroke(1, {{1, 2, 3}}));
  RawDb db(path());
  // The first two end before the 16-byte header is complete. Two points need 24 bytes, so 4 are
  // too few. In the last, count times 12 would wrap in 32-bit arithmetic, so the size check has to
  // hold for huge counts too.
  const std::vector<std::string> bad = {
      "X'525453500100000040'",  // 9 bytes
      "X'525453500100000040"
      "0A141E000000'",  // 15 bytes
      "X'58585858"
      "0100000040"
      "0A141E"
      "00000000'",  // bad magic
      "X'52545350"
      "0100000040"
      "0A141E"
      "02000000"
      "0000803F'",  // two points promised, 4 bytes held
      "X'52545350"
      "0100000040"
      "0A141E"
      "FFFFFFFF'",  // count near 2^32
  };
  for (const auto& b : bad)
    db.exec("INSERT INTO objects (type, page_id, bytes) VALUES (3, (SELECT MIN(id) FROM objects WHERE type = 1), " + b +
            ")");
  // Extra bytes after the last point are ignored.
  db.exec(
      "INSERT INTO objects (type, page_id, bytes) VALUES (3, (SELECT MIN(id) FROM objects WHERE type = 1), "
      "X'52545350"
      "0100000040"
      "0A141E"
      "00000000"
      "DEADBEEF')");
  auto loaded = load(0);
  // Seven rows are on the page and two load. The second was planted without an object_meta row, so
  // loading does not require an identity.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].id, good);
  EXPECT_TRUE(loaded[1].points.empty());
}

TEST_F(StrokesTest, DeleteStrokeTombstonesWithItsPage) {
  int32_t id = saveStroke(2, stroke(1));
  // The page uuid is fetched up front to compare with the tombstone, which names the page by uuid
  // and not by row id.
  std::string page = ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(2u)).uuid;
  RawDb db(path());
  std::string uuid = db.one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(id));
  okVoid(host().call<Fn::storage_delete_stroke>(id, 50.0, std::string("pen")));
  EXPECT_EQ(db.rows("SELECT uuid, kind, deleted_at, deleted_by, page_uuid FROM object_tombstones"),
            (std::vector<std::vector<std::string>>{{uuid, "3", "50", "pen", page}}));
  EXPECT_TRUE(load(2).empty());
  // A second deletion finds nothing and leaves the tombstone as it was.
  okVoid(host().call<Fn::storage_delete_stroke>(id, 99.0, std::string("again")));
  EXPECT_EQ(db.one("SELECT deleted_at FROM object_tombstones"), "50");
  // An id that was never used is accepted quietly as well.
  okVoid(host().call<Fn::storage_delete_stroke>(123456, 1.0, kLabel));
}

// Row ids are shared by all object types, so a stroke deletion has to check the type; otherwise
// this call would remove page 0.
TEST_F(StrokesTest, DeleteStrokeByAnotherObjectsIdTouchesNothing) {
  RawDb db(path());
  int64_t pageRow = std::stoll(db.one("SELECT MIN(id) FROM objects WHERE type = 1"));
  okVoid(host().call<Fn::storage_delete_stroke>(static_cast<int32_t>(pageRow), 1.0, kLabel));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM object_tombstones"), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM object_meta WHERE object_id = " + std::to_string(pageRow)), "1");
  // A uuid in its usual text form has 36 characters, so the page still has its identity.
  EXPECT_EQ(ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(0u)).uuid.size(), 36u);
}

// A tombstone is keyed by uuid. With no identity there is nothing to record, but the stroke itself
// must still go.
TEST_F(StrokesTest, DeleteStrokeWithoutIdentity) {
  int32_t id = saveStroke(0, stroke(1));
  RawDb db(path());
  db.exec("DELETE FROM object_meta WHERE object_id = " + std::to_string(id));
  okVoid(host().call<Fn::storage_delete_stroke>(id, 1.0, kLabel));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM object_tombstones"), "0");
  EXPECT_TRUE(load(0).empty());
}

TEST_F(StrokesTest, DeleteStrokeOnAPageWithoutIdentity) {
  int32_t id = saveStroke(1, stroke(1));
  RawDb db(path());
  std::string uuid = db.one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(id));
  // Only the page's identity is removed; the stroke keeps its own, so its tombstone is written
  // with a null page.
  db.exec("DELETE FROM object_meta WHERE object_id = (SELECT page_id FROM objects WHERE id = " + std::to_string(id) +
          ")");
  okVoid(host().call<Fn::storage_delete_stroke>(id, 1.0, kLabel));
  EXPECT_EQ(db.rows("SELECT uuid, page_uuid FROM object_tombstones"),
            (std::vector<std::vector<std::string>>{{uuid, "<null>"}}));
  // Nor has a stroke without identity an origin.
  int32_t bare = saveStroke(0, stroke(1));
  // The mark is made while the stroke still has its identity. Once that row is gone the origin
  // can't be found, and the answer is nullopt instead of an error.
  okVoid(host().call<Fn::storage_mark_stroke_derived>(bare, std::string("s"), 1));
  db.exec("DELETE FROM object_meta WHERE object_id = " + std::to_string(bare));
  EXPECT_EQ(ok<std::optional<bridge::StrokeOriginDto>>(host().call<Fn::storage_stroke_origin_script>(bare)),
            std::nullopt);
}

TEST_F(StrokesTest, DerivedMarksAndOrigin) {
  int32_t id = saveStroke(0, stroke(1));
  EXPECT_EQ(ok<std::optional<bridge::StrokeOriginDto>>(host().call<Fn::storage_stroke_origin_script>(id)),
            std::nullopt);
  okVoid(host().call<Fn::storage_mark_stroke_derived>(id, std::string("s-1"), 3));
  // A second mark replaces the first. The script uuid need not belong to a stored script, and a
  // negative revision is kept as given.
  okVoid(host().call<Fn::storage_mark_stroke_derived>(id, std::string("s-2"), -4));
  EXPECT_EQ(ok<std::optional<bridge::StrokeOriginDto>>(host().call<Fn::storage_stroke_origin_script>(id)),
            (bridge::StrokeOriginDto{"s-2", -4}));
  // Unlike deletion, marking an unknown stroke is an error.
  expectError(host().call<Fn::storage_mark_stroke_derived>(424242, std::string("s"), 1), "Query returned no rows");
  // Deleting the stroke keeps its mark row.
  RawDb db(path());
  okVoid(host().call<Fn::storage_delete_stroke>(id, 1.0, kLabel));
  // This differs from clearing a script's baked strokes, which removes their marks too.
  EXPECT_EQ(db.one("SELECT script_uuid || ':' || script_rev FROM derived_strokes"), "s-2:-4");
}

TEST_F(StrokesTest, ConcurrentSavesAllLandWithDistinctIds) {
  // Fire every save before waiting for any, so the pool runs them side by side.
  std::vector<int64_t> ports;
  for (int i = 0; i < 64; ++i) {
    // Arguments are encoded by hand because the call is only posted here and its reply is
    // collected later by port. The saves are spread over the three pages.
    Bytes args = EngineHost::encode(uint32_t(i % 3), stroke(1, {{float(i), 0, 0}}), double(i), kLabel);
    ports.push_back(host().callPrimary(static_cast<int32_t>(Fn::storage_save_stroke), args));
  }
  std::set<int32_t> ids;
  for (int64_t port : ports) {
    auto env = host().wait(port);
    ASSERT_TRUE(env);
    // The set drops duplicates, so 64 entries mean that no two saves were given the same id.
    ids.insert(ok<int32_t>(*env));
  }
  EXPECT_EQ(ids.size(), 64u);
  size_t loaded = 0;
  for (uint32_t page = 0; page < 3; ++page) loaded += load(page).size();
  // The pages hold 22, 21 and 21 strokes, so no save was lost.
  EXPECT_EQ(loaded, 64u);
  RawDb db(path());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM object_meta WHERE kind = 3"), "64");
}

// The output radius is the maximum argument as given, even when it is below the minimum (5 and 1
// give 1) or negative. The third input value, 0 or 50, makes no difference.
TEST(ProcessStroke, EveryPointGetsTheMaximumRadius) {
  auto& host = EngineHost::instance();
  using bridge::RawPoint;
  using bridge::StrokePoint;
  struct Case {
    std::vector<RawPoint> in;
    float minR, maxR;
    std::vector<StrokePoint> out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {{}, 1, 2, {}},
      {{{3.5f, 7.25f, 0}}, 1.4f, 2.6f, {{3.5f, 7.25f, 2.6f}}},
      {{{1, 1, 0}, {1, 1, 50}}, 5, 1, {{1, 1, 1}, {1, 1, 1}}},
      {{{1, 2, 0}}, 1, -3, {{1, 2, -3}}},
  };
  for (const Case& c : cases) {
    Bytes env = host.call<Fn::process_stroke>(c.in, c.minR, c.maxR);
    ASSERT_EQ(statusOf(env), 0);
    EXPECT_EQ(valueOf<std::vector<StrokePoint>>(env), c.out);
  }
  // NaN needs its own check because it never compares equal, so it can't go into the table above.
  auto nanOut =
      valueOf<std::vector<StrokePoint>>(host.call<Fn::process_stroke>(std::vector<RawPoint>{{0, 0, 0}}, 1.0f, nan));
  ASSERT_EQ(nanOut.size(), 1u);
  EXPECT_TRUE(std::isnan(nanOut[0].radius));
  // A count that promises more records than follow is an unexpected failure.
  EXPECT_EQ(statusOf(host.callSync(132, EngineHost::encode(int32_t{2}, 1.0f, 2.0f, 0.0, 1.0f, 2.0f))), 3);
}

}  // namespace
}  // namespace plumo::test
