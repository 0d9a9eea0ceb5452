// Board sessions through the bridge: the JSON kept byte for byte, identity and tombstones.
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

using bridge::BoardSessionDto;
using Sessions = std::vector<BoardSessionDto>;

// Saves and loads go through the bridge, while db_ looks at the rows beneath them, so the tests
// can check both the answers and what is stored.
class BoardSessionsTest : public OpenNotebookTest {
 protected:
  // The default time of 10 is what the created_at checks below expect.
  int32_t save(uint32_t page, const std::string& json, double t = 10.0) {
    return ok<int32_t>(host().call<Fn::storage_save_board_session>(page, json, t, kLabel));
  }
  Sessions load(uint32_t page) { return ok<Sessions>(host().call<Fn::storage_load_board_sessions>(page)); }
};

TEST_F(BoardSessionsTest, JsonRoundTripsByteForByte) {
  // The spacing, the non-ASCII text and the 2.50 would change if the engine parsed the JSON and
  // wrote it out again.
  const std::string a = "{ \"title\" : \"Ünïcødé — ∑\",\n\t\"cmds\":[1,2.50,{}] }  ";
  // The content is not validated, so plain text is kept as well.
  const std::string b = "not even json";
  int32_t ia = save(1, a), ib = save(1, b);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(load(1), (Sessions{{ia, a}, {ib, b}}));
  // The row must hold a blob, as a row with a text value is skipped on load. The next check reads
  // kind 8 and creation time 10.
  EXPECT_EQ(db_->one("SELECT typeof(bytes) FROM objects WHERE id = " + std::to_string(ia)), "blob");
  EXPECT_EQ(db_->one("SELECT kind || ':' || created_at FROM object_meta WHERE object_id = " + std::to_string(ia)),
            "8:10");
  EXPECT_TRUE(load(0).empty());
  // The notebook has three pages, so index 2 is the last valid one.
  expectError(host().call<Fn::storage_save_board_session>(3u, a, 1.0, kLabel), "page out of range");
}

TEST_F(BoardSessionsTest, UpdateAndDelete) {
  int32_t id = save(0, "{}");
  okVoid(host().call<Fn::storage_update_board_session>(id, std::string("{\"v\":2}"), 20.0, std::string("tablet")));
  EXPECT_EQ(load(0), (Sessions{{id, "{\"v\":2}"}}));
  // An update moves only the update time and the author; the creation time stays 10.
  EXPECT_EQ(
      db_->rows("SELECT created_at, updated_at, updated_by FROM object_meta WHERE object_id = " + std::to_string(id)),
      (std::vector<std::vector<std::string>>{{"10", "20", "tablet"}}));
  // Read before the deletion, so the tombstone can be matched to the object. Its page_uuid stays
  // null for this kind, whereas a stroke's tombstone carries its page.
  std::string uuid = db_->one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(id));
  okVoid(host().call<Fn::storage_delete_board_session>(id, 30.0, kLabel));
  EXPECT_TRUE(load(0).empty());
  EXPECT_EQ(db_->rows("SELECT uuid, kind, deleted_at, page_uuid FROM object_tombstones"),
            (std::vector<std::vector<std::string>>{{uuid, "8", "30", "<null>"}}));
}

TEST_F(BoardSessionsTest, IdsOfOtherObjectsAreLeftAlone) {
  // Strokes and board sessions share one id space, so both calls must check the object's type
  // before touching a row.
  int32_t strokeId = saveStroke(0, stroke(1));
  // This joins every id, uuid and update time, so a stray write at time 99 would show.
  std::string before = db_->one("SELECT group_concat(object_id || uuid || updated_at) FROM object_meta");
  okVoid(host().call<Fn::storage_update_board_session>(strokeId, std::string("{}"), 99.0, kLabel));
  okVoid(host().call<Fn::storage_delete_board_session>(strokeId, 99.0, kLabel));
  // An unknown id is not an error and leaves no tombstone.
  okVoid(host().call<Fn::storage_delete_board_session>(424242, 99.0, kLabel));
  EXPECT_EQ(db_->one("SELECT group_concat(object_id || uuid || updated_at) FROM object_meta"), before);
  EXPECT_EQ(db_->one("SELECT COUNT(*) FROM object_tombstones"), "0");
  EXPECT_EQ(ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(0u)).size(), 1u);
}

TEST_F(BoardSessionsTest, UnreadableRowsAreLeftOut) {
  int32_t good = save(2, "{}");
  // objects refers to pages by row id, not by page index, so the value is taken from the good row.
  std::string page = db_->one("SELECT page_id FROM objects WHERE id = " + std::to_string(good));
  // The byte FF between the braces is never valid in UTF-8. The next row is proper JSON but stored
  // as text, not as a blob. Both are skipped without failing the load.
  db_->exec("INSERT INTO objects (type, page_id, bytes) VALUES (8, " + page + ", X'7BFF7D')");
  db_->exec("INSERT INTO objects (type, page_id, bytes) VALUES (8, " + page + ", '{\"text\":1}')");
  EXPECT_EQ(load(2), (Sessions{{good, "{}"}}));
}

}  // namespace
}  // namespace plumo::test
