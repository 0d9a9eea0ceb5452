// Pending page decisions: listing order and the effect of each answer.
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

using bridge::PendingDecisionDto;
using bridge::PendingDecisionKind;

// Questions are put straight into the table and then listed and answered through the bridge. Each
// answer carries the name "answerer" and, by default, time 900, which is how the tombstones below
// show who decided and when.
class DecisionsTest : public OpenNotebookTest {
 protected:
  // Indexes shift when a page is deleted but the uuid does not, so tests fetch it first and name
  // the page by it.
  std::string pageUuid(uint32_t i) { return ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(i)).uuid; }
  // The INSERT names no columns, so the values must follow the table's column order: page uuid,
  // kind, time raised, who deleted, who drew.
  void raise(const std::string& uuid, int kind, int64_t at, const std::string& deletedBy, const std::string& drawnBy) {
    db_->exec("INSERT INTO pending_decisions VALUES ('" + uuid + "', " + std::to_string(kind) + ", " +
              std::to_string(at) + ", '" + deletedBy + "', '" + drawnBy + "')");
  }
  std::vector<PendingDecisionDto> list() {
    return ok<std::vector<PendingDecisionDto>>(host().call<Fn::storage_pending_page_decisions>());
  }
  Bytes resolve(const std::string& uuid, bool keep, double t = 900.0) {
    return host().call<Fn::storage_resolve_page_decision>(uuid, keep, t, std::string("answerer"));
  }
};

// The rows go in as 30, 10, 20, so a list in insertion order would fail. The row of kind 2 has the
// earliest time and would come first if it were listed.
TEST_F(DecisionsTest, ListedByRaisedTime) {
  raise("u30", 1, 30, "a", "b");
  raise("u10", 3, 10, "c", "d");
  raise("u20", 1, 20, "e", "f");
  raise("u99", 2, 5, "x", "y");  // a kind that is never raised is not listed
  EXPECT_EQ(list(), (std::vector<PendingDecisionDto>{{"u10", 10, "c", "d", PendingDecisionKind::erasuresDisagree},
                                                     {"u20", 20, "e", "f", PendingDecisionKind::pageDeleted},
                                                     {"u30", 30, "a", "b", PendingDecisionKind::pageDeleted}}));
}

TEST_F(DecisionsTest, PageQuestion) {
  std::string page = pageUuid(1);
  saveStroke(1, stroke(1));
  raise(page, 1, 10, "a", "b");
  // Keeping the page only removes the question; the page count and the stroke are unchanged.
  okVoid(resolve(page, true));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(valueOf<uint32_t>(host().call<Fn::storage_page_count>()), 3u);
  EXPECT_EQ(ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(1u)).size(), 1u);

  // The first answer removed the row, so the same question is raised again to try the other
  // answer.
  raise(page, 1, 10, "a", "b");
  okVoid(resolve(page, false));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(valueOf<uint32_t>(host().call<Fn::storage_page_count>()), 2u);
  // Deleting the page leaves one tombstone for the page (kind 1) and one for its stroke (kind 3).
  // Both name whoever answered, not the "a" recorded in the question.
  EXPECT_EQ(db_->rows("SELECT kind, deleted_at, deleted_by FROM object_tombstones ORDER BY kind"),
            (std::vector<std::vector<std::string>>{{"1", "900", "answerer"}, {"3", "900", "answerer"}}));
}

TEST_F(DecisionsTest, AnswerWithoutQuestionChangesNothing) {
  std::string page = pageUuid(0);
  // Without a pending row, even the answer that would delete the page does nothing and still
  // reports success.
  okVoid(resolve(page, false));
  okVoid(resolve(page, true));
  EXPECT_EQ(valueOf<uint32_t>(host().call<Fn::storage_page_count>()), 3u);
  EXPECT_EQ(db_->one("SELECT COUNT(*) FROM object_tombstones"), "0");
}

TEST_F(DecisionsTest, RefusedDeletionOfTheLastPageKeepsTheQuestion) {
  // After the first deletion the next page moves to index 0, so deleting index 0 twice takes three
  // pages down to one.
  host().call<Fn::storage_delete_page>(0u, 1.0, kLabel);
  host().call<Fn::storage_delete_page>(0u, 1.0, kLabel);
  std::string page = pageUuid(0);
  raise(page, 1, 10, "a", "b");
  expectError(resolve(page, false), "cannot delete the last page");
  // A refused answer must leave the row in place, or the question would be lost without having
  // been settled.
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(DecisionsTest, ErasureQuestionDropsTheOtherSidesStrokes) {
  std::string page = pageUuid(0);
  // The last argument becomes the stroke's author, and the question is settled by matching it
  // against the two names in the row.
  int32_t a = ok<int32_t>(host().call<Fn::storage_save_stroke>(0u, stroke(1), 1.0, std::string("A")));
  int32_t b = ok<int32_t>(host().call<Fn::storage_save_stroke>(0u, stroke(1), 1.0, std::string("B")));
  // B also draws on another page, which shows that the answer reaches only the page in question.
  int32_t elsewhere = ok<int32_t>(host().call<Fn::storage_save_stroke>(1u, stroke(1), 1.0, std::string("B")));
  std::string bUuid = db_->one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(b));
  raise(page, 3, 10, "A", "B");
  // With keep = true the strokes of drawn_by go: b is dropped, while a stays because its author is
  // deleted_by.
  okVoid(resolve(page, true));
  auto left = ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(0u));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, a);
  EXPECT_EQ(ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(1u))[0].id, elsewhere);
  // Only the dropped stroke gets a tombstone, and it records the page's uuid.
  EXPECT_EQ(db_->rows("SELECT uuid, kind, deleted_at, deleted_by, page_uuid FROM object_tombstones"),
            (std::vector<std::vector<std::string>>{{bUuid, "3", "900", "answerer", page}}));
  EXPECT_TRUE(list().empty());

  // keep = false drops the strokes of deleted_by instead.
  raise(page, 3, 10, "A", "B");
  okVoid(resolve(page, false));
  // Only stroke a was left on the page, so dropping A's strokes empties it.
  EXPECT_TRUE(ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(0u)).empty());
}

TEST_F(DecisionsTest, ErasureQuestionOnAPageWithoutIdentityFailsAndStays) {
  // No page has this uuid, so the lookup made while answering finds no row. The error is passed on
  // and the question stays pending.
  raise("no-such-page", 3, 10, "A", "B");
  expectError(resolve("no-such-page", true), "Query returned no rows");
  EXPECT_EQ(list().size(), 1u);
}

}  // namespace
}  // namespace plumo::test
