// Page operations through the bridge: add, move, delete, touch, page identity.
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

class PagesTest : public StoreTest {
 protected:
  // Asks for the page count, then for the meta of each index, so element i is the identity of the
  // page now at position i. Comparing two such lists shows moves and deletions.
  std::vector<std::string> pageUuids() {
    uint32_t n = valueOf<uint32_t>(host().call<Fn::storage_page_count>());
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(i)).uuid);
    return out;
  }
  // Opens a fresh notebook with four pages, A B C D.
  std::vector<std::string> fourPages() {
    // path() must not exist yet: a new file opens with three pages and the added one makes four,
    // while a file left by an earlier case would gain a fifth.
    open(path());
    ok<uint32_t>(host().call<Fn::storage_add_page>(5.0, kLabel));
    return pageUuids();
  }
};

TEST_F(PagesTest, MovePage) {
  struct Case {
    uint32_t from, to;
    std::vector<int> expected;  // positions of A B C D
  };
  // The target is a position in the list after the page has been taken out. For 0 to 2, removing A
  // leaves B C D, and A goes in at index 2, giving B C A D, or {1, 2, 0, 3}.
  const Case cases[] = {{0, 2, {1, 2, 0, 3}}, {3, 0, {3, 0, 1, 2}}, {1, 1, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
    auto abcd = fourPages();
    EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_move_page>(c.from, c.to)), 4u);
    std::vector<std::string> expected;
    for (int i : c.expected) expected.push_back(abcd[i]);
    EXPECT_EQ(pageUuids(), expected);
    // The order survives a reopen.
    host().call<Fn::storage_close>();
    open(path());
    EXPECT_EQ(pageUuids(), expected);
    host().call<Fn::storage_close>();
    std::filesystem::remove(path());
  }
}

TEST_F(PagesTest, IndexErrors) {
  fourPages();
  // With four pages, 4 is the first bad index for source and target alike, so a target of 4 cannot
  // be used to mean the end of the list. Moves word the error differently from the other calls.
  expectError(host().call<Fn::storage_move_page>(4u, 0u), "page index out of range");
  expectError(host().call<Fn::storage_move_page>(0u, 4u), "page index out of range");
  expectError(host().call<Fn::storage_delete_page>(4u, 1.0, kLabel), "page out of range");
  expectError(host().call<Fn::storage_touch_page>(4u, 1.0, kLabel), "page out of range");
  expectError(host().call<Fn::storage_page_meta>(4u), "page out of range");
  expectError(host().call<Fn::storage_save_stroke>(4u, stroke(1), 1.0, kLabel), "page out of range");
  expectError(host().call<Fn::storage_load_strokes>(4u), "page out of range");
}

TEST_F(PagesTest, LastPageCannotBeDeleted) {
  open(path());
  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_delete_page>(0u, 1.0, kLabel)), 2u);
  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_delete_page>(1u, 1.0, kLabel)), 1u);
  expectError(host().call<Fn::storage_delete_page>(0u, 1.0, kLabel), "cannot delete the last page");
  // Index 9 does not exist either, yet the last-page error wins, because that rule is checked
  // before the range.
  expectError(host().call<Fn::storage_delete_page>(9u, 1.0, kLabel), "cannot delete the last page");
}

TEST_F(PagesTest, DeletingAPageTombstonesItAndEverythingOnIt) {
  open(path());
  auto abc = pageUuids();
  int32_t s1 = saveStroke(1, stroke(1, {{1, 1, 1}}));
  saveStroke(1, stroke(2));
  int32_t kept = saveStroke(0, stroke(1));
  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_delete_page>(1u, 777.0, std::string("other"))), 2u);
  EXPECT_EQ(pageUuids(), (std::vector<std::string>{abc[0], abc[2]}));

  RawDb db(path());
  // One page and its two strokes give three tombstones, all with the time and label of the page
  // deletion. page_uuid stays null for strokes deleted along with their page.
  EXPECT_EQ(db.rows("SELECT kind, deleted_at, deleted_by, page_uuid FROM object_tombstones ORDER BY kind"),
            (std::vector<std::vector<std::string>>{
                {"1", "777", "other", "<null>"}, {"3", "777", "other", "<null>"}, {"3", "777", "other", "<null>"}}));
  EXPECT_EQ(db.one("SELECT uuid FROM object_tombstones WHERE kind = 1"), abc[1]);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM objects WHERE id = " + std::to_string(s1)), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM objects WHERE id = " + std::to_string(kept)), "1");
  // Index 1 now means the former third page, which had no strokes.
  EXPECT_EQ(ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(1u)).size(), 0u);
}

TEST_F(PagesTest, DeletingAPageDropsItsRecognitionsAndDerivedStrokeRows) {
  open(path());
  int32_t onPage1 = saveStroke(1, stroke(1));
  int32_t onPage0 = saveStroke(0, stroke(1));
  bridge::RecognitionDto r;
  r.text = "x";
  for (uint32_t page : {0u, 1u}) {
    okVoid(host().call<Fn::storage_save_recognitions>(page, std::string("v1"), std::vector<bridge::RecognitionDto>{r},
                                                      5.0));
  }
  for (int32_t id : {onPage0, onPage1})
    okVoid(host().call<Fn::storage_mark_stroke_derived>(id, std::string("script-uuid"), int32_t{1}));
  ok<uint32_t>(host().call<Fn::storage_delete_page>(1u, 9.0, kLabel));

  RawDb db(path());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM page_recognitions"), "1");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM derived_strokes"), "1");
  // The counts above show that one row is left in each table; these two loads show that it is the
  // row belonging to page 0.
  EXPECT_TRUE(ok<std::optional<bridge::PageRecognitionsDto>>(host().call<Fn::storage_load_recognitions>(0u)));
  EXPECT_TRUE(ok<std::optional<bridge::StrokeOriginDto>>(host().call<Fn::storage_stroke_origin_script>(onPage0)));
}

TEST_F(PagesTest, AddedPageIsLastAndSurvivesReopen) {
  open(path());
  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_add_page>(1234.0, kLabel)), 4u);
  auto meta = ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(3u));
  EXPECT_EQ(meta.createdAt, 1234.0);
  EXPECT_EQ(meta.updatedBy, kLabel);
  RawDb db(path());
  // Adding a page leaves the stored order at its three ids, 24 bytes. The next open finds that the
  // fourth page row is not in the record and appends it, which is why the page is still last.
  EXPECT_EQ(db.one("SELECT length(bytes) FROM master WHERE key = 'page_order'"), "24");
  host().call<Fn::storage_close>();
  EXPECT_EQ(open(path()), 4u);
  EXPECT_EQ(ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(3u)).uuid, meta.uuid);
}

TEST_F(PagesTest, TouchSetsUpdateTimeAndLabel) {
  open(path());
  // 5e12 does not fit in 32 bits, so the time has to travel and be stored as a wider value.
  okVoid(host().call<Fn::storage_touch_page>(2u, 5e12, std::string("tablet")));
  auto meta = ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(2u));
  EXPECT_EQ(meta.createdAt, 0.0);
  EXPECT_EQ(meta.updatedAt, 5e12);
  EXPECT_EQ(meta.updatedBy, "tablet");
  // Moving does not touch.
  ok<uint32_t>(host().call<Fn::storage_move_page>(2u, 0u));
  EXPECT_EQ(ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(0u)).updatedAt, 5e12);
}

TEST_F(PagesTest, PageWithoutIdentityReportsNoRows) {
  open(path());
  host().call<Fn::storage_close>();
  {
    RawDb db(path());
    // The row is deleted while the notebook is closed, because a missing identity is restored
    // during open.
    db.exec("DELETE FROM object_meta WHERE object_id = (SELECT MIN(id) FROM objects WHERE type = 1)");
  }
  // The next open heals it; without it, page meta reports the missing row.
  open(path());
  EXPECT_EQ(ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(0u)).uuid.size(), 36u);
}

}  // namespace
}  // namespace plumo::test
