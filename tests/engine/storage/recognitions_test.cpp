// Page recognitions through the bridge: the stored record, load, clear and search.
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

using bridge::PageRecognitionsDto;
using bridge::RecognisedWordDto;
using bridge::RecognitionDto;
using bridge::RecognitionHitDto;
using Loaded = std::optional<PageRecognitionsDto>;
using Hits = std::vector<RecognitionHitDto>;

class RecognitionsTest : public OpenNotebookTest {
 protected:
  void save(uint32_t page, const std::vector<RecognitionDto>& r, const std::string& version = "m1", double t = 5.0) {
    okVoid(host().call<Fn::storage_save_recognitions>(page, version, r, t));
  }
  Bytes search(const std::string& q, uint32_t limit = 100) {
    return host().call<Fn::storage_search_recognitions>(q, limit);
  }
  std::string pageUuid(uint32_t i) { return ok<bridge::PageMetaDto>(host().call<Fn::storage_page_meta>(i)).uuid; }
  // Writes a blob straight into the table, past the encoder, so a test can store damaged records.
  // OR REPLACE allows repeated use on one page.
  void plant(uint32_t page, const std::vector<uint8_t>& blob) {
    db_->putBlob("INSERT OR REPLACE INTO page_recognitions VALUES ('" + pageUuid(page) + "', 'm', 0, ?)", blob);
  }
};

TEST_F(RecognitionsTest, EmptyListIsTheBareHeader) {
  save(0, {});
  // The explicit length 8 is needed because the literal holds zero bytes; without it the string
  // would end after PRC1. The four zeros are the segment count.
  EXPECT_EQ(db_->one("SELECT bytes FROM page_recognitions"), std::string("PRC1\0\0\0\0", 8));
  EXPECT_EQ(ok<Loaded>(host().call<Fn::storage_load_recognitions>(0u)), (PageRecognitionsDto{"m1", {}}));
}

TEST_F(RecognitionsTest, RoundTripAndStoredLayout) {
  RecognitionDto seg{1, 1, 2, 3, 4, "x+y", {{"x", 1, 2, 1, 1}, {"y", 3, 2, 1, 1}}, {5, -7}};
  save(1, {seg}, "m1+m2", 123.0);
  EXPECT_EQ(ok<Loaded>(host().call<Fn::storage_load_recognitions>(1u)), (PageRecognitionsDto{"m1+m2", {seg}}));
  BlobBuilder expected;
  // After the magic comes a 32-bit segment count. Each segment then starts with one byte for the
  // kind, four floats for the box and a length-prefixed text.
  expected.raw("PRC1").put<uint32_t>(1).put<uint8_t>(1).put<float>(1).put<float>(2).put<float>(3).put<float>(4).text(
      "x+y");
  // Words put their four floats before the text, the reverse of the order in the seg initializer.
  // One count precedes the words and another the signed 64-bit ids.
  expected.put<uint32_t>(2).put<float>(1).put<float>(2).put<float>(1).put<float>(1).text("x");
  expected.put<float>(3).put<float>(2).put<float>(1).put<float>(1).text("y");
  expected.put<uint32_t>(2).put<int64_t>(5).put<int64_t>(-7);
  const auto& e = expected.bytes();
  EXPECT_EQ(db_->one("SELECT bytes FROM page_recognitions"), std::string(e.begin(), e.end()));
  EXPECT_EQ(db_->one("SELECT updated_at FROM page_recognitions"), "123");
}

TEST_F(RecognitionsTest, KindKeepsItsLowByte) {
  // 257 is 0x101, so its low byte is 1. -1 has all bits set, so its low byte is 255, which is read
  // back unsigned.
  save(0, {{257, 0, 0, 0, 0, "a", {}, {}}, {-1, 0, 0, 0, 0, "b", {}, {}}});
  auto loaded = ok<Loaded>(host().call<Fn::storage_load_recognitions>(0u));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->recognitions[0].kind, 1);
  EXPECT_EQ(loaded->recognitions[1].kind, 255);
}

TEST_F(RecognitionsTest, SaveReplacesClearRemoves) {
  // Status 0 is followed by 0 for an absent value: a page without a record is not an error, and it
  // differs from a page saved with an empty list.
  EXPECT_EQ(host().call<Fn::storage_load_recognitions>(0u), (Bytes{0, 0}));
  save(0, {{0, 0, 0, 0, 0, "first", {}, {}}}, "m1", 1.0);
  save(0, {{0, 0, 0, 0, 0, "second", {}, {}}}, "m2", 2.0);
  EXPECT_EQ(db_->rows("SELECT model_version, updated_at FROM page_recognitions"),
            (std::vector<std::vector<std::string>>{{"m2", "2"}}));
  okVoid(host().call<Fn::storage_clear_recognitions>(0u));
  okVoid(host().call<Fn::storage_clear_recognitions>(0u));
  EXPECT_EQ(host().call<Fn::storage_load_recognitions>(0u), (Bytes{0, 0}));
  expectError(host().call<Fn::storage_load_recognitions>(3u), "page out of range");
}

TEST_F(RecognitionsTest, PageWithoutIdentity) {
  // The row goes while the notebook is open, so the repair done on opening cannot restore it
  // before the calls below.
  db_->exec("DELETE FROM object_meta WHERE object_id = (SELECT MAX(id) FROM objects WHERE type = 1)");
  expectError(host().call<Fn::storage_save_recognitions>(2u, std::string("m"), std::vector<RecognitionDto>{}, 1.0),
              "page 2 has no identity yet");
  expectError(host().call<Fn::storage_clear_recognitions>(2u), "page 2 has no identity yet");
}

TEST_F(RecognitionsTest, DamagedBlobsFailTheLoadWithTheDecoderMessage) {
  BlobBuilder seg;
  // The prefix stops just after the first segment's box, where the decoder expects a text length.
  // The with helper appends to a copy, so the cases do not affect each other.
  seg.raw("PRC1").put<uint32_t>(1).put<uint8_t>(0).put<float>(0).put<float>(0).put<float>(0).put<float>(0);
  struct Case {
    std::vector<uint8_t> blob;
    std::string error;
  };
  auto with = [&](auto f) {
    BlobBuilder b = seg;
    f(b);
    return b.bytes();
  };
  // The id count 0x40000000 times 8 bytes is 2 to the power 33, which wraps to 0 in 32 bits, so
  // the size check has to withstand that multiplication. In the UTF-8 cases, 0xff cannot start a
  // character, while e2 82 begins a three-byte character that lacks its last byte.
  const std::vector<Case> cases = {
      {BlobBuilder().raw("PRC1abc").bytes(), "recognition blob too short"},
      {BlobBuilder().raw("PRC2").put<uint32_t>(0).bytes(), "bad recognition magic"},
      {BlobBuilder().raw("PRC1").put<uint32_t>(1).bytes(), "recognition blob truncated (kind)"},
      {BlobBuilder().raw("PRC1").put<uint32_t>(1).put<uint8_t>(0).put<float>(0).bytes(),
       "recognition blob truncated (f32)"},
      {with([](BlobBuilder& b) { b.put<uint16_t>(1); }), "recognition blob truncated (length)"},
      {with([](BlobBuilder& b) { b.put<uint32_t>(10).raw("abc"); }), "recognition blob truncated (text)"},
      {with([](BlobBuilder& b) { b.text("ok").put<uint16_t>(0); }), "recognition blob truncated (u32)"},
      {with([](BlobBuilder& b) { b.text("ok").put<uint32_t>(3).put<float>(0); }), "recognition blob truncated (f32)"},
      {with([](BlobBuilder& b) { b.text("ok").put<uint32_t>(0).put<uint32_t>(0x40000000).put<int64_t>(1); }),
       "recognition blob truncated (ids)"},
      {with([](BlobBuilder& b) { b.text("a\xff"); }), "invalid utf-8 sequence of 1 bytes from index 1"},
      {with([](BlobBuilder& b) { b.text("ab\xe2\x82"); }), "incomplete utf-8 byte sequence from index 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    plant(0, c.blob);
    expectError(host().call<Fn::storage_load_recognitions>(0u), c.error);
  }
}

TEST_F(RecognitionsTest, SearchFindsWordsBeforeSegments) {
  save(0, {{0, 0, 0, 50, 10, "the cat sat", {{"the", 0, 0, 1, 1}, {"cat", 2, 0, 1, 1}, {"sat", 4, 0, 1, 1}}, {}},
           {1, 0, 20, 9, 9, "Catalog", {{"Catalog", 0, 20, 9, 9}}, {}}});
  save(2, {{0, 0, 40, 9, 9, "CAT", {{"CAT", 5, 40, 9, 9}}, {}},
           {0, 1, 1, 1, 1, "a b", {{"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}}, {}}});
  plant(1, BlobBuilder().raw("PRC1").put<uint32_t>(9).bytes());  // damaged page: skipped
  // The query is trimmed, lower-cased and matched as a substring, so it also finds Catalog. The
  // segment text "the cat sat" contains it too, but a segment with matching words is not reported
  // itself. The second number in a hit is the segment's kind.
  EXPECT_EQ(ok<Hits>(search("  Cat\t")),
            (Hits{{0, 0, "cat", 2, 0, 1, 1}, {0, 1, "Catalog", 0, 20, 9, 9}, {2, 0, "CAT", 5, 40, 9, 9}}));
  // No single word contains "a b", so the segment text is tried and the hit carries the segment's
  // box.
  EXPECT_EQ(ok<Hits>(search("a b")), (Hits{{2, 0, "a b", 1, 1, 1, 1}}));
  EXPECT_EQ(ok<Hits>(search("at", 2)), (Hits{{0, 0, "cat", 2, 0, 1, 1}, {0, 0, "sat", 4, 0, 1, 1}}));
  // A limit of 0 still yields one hit.
  EXPECT_EQ(ok<Hits>(search("at", 0)), (Hits{{0, 0, "cat", 2, 0, 1, 1}}));
  EXPECT_TRUE(ok<Hits>(search("dog")).empty());
}

TEST_F(RecognitionsTest, SearchLowerCasesWithUnicodeRules) {
  save(0, {{0, 0, 0, 1, 1, "", {{"ΟΔΟΣ", 0, 0, 1, 1}, {"Straße", 0, 0, 1, 1}}, {}}});
  EXPECT_EQ(ok<Hits>(search("\u03bf\u03b4\u03bf\u03c3")).size(), 0u);  // the final capital sigma becomes ς
  EXPECT_EQ(ok<Hits>(search("\u03bf\u03b4\u03bf\u03c2")).size(), 1u);
  // The query is lower-cased by the same rules as the words, so its last sigma also becomes the
  // final form and the two match.
  EXPECT_EQ(ok<Hits>(search("ΟΔΟΣ")).size(), 1u);
  EXPECT_EQ(ok<Hits>(search("\u00A0STRASSE\u2003")).size(), 0u);  // no case folding beyond lower-casing
  EXPECT_EQ(ok<Hits>(search("\u00A0STRAßE\u2003")).size(), 1u);
}

TEST_F(RecognitionsTest, BlankQueryNeedsNoNotebook) {
  host().call<Fn::storage_close>();
  // An empty query after trimming is answered before the check for an open notebook, with success
  // and zero hits.
  EXPECT_EQ(search("   "), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(search(""), (Bytes{0, 0, 0, 0, 0}));
  expectError(search("x"), "DB not open");
}

}  // namespace
}  // namespace plumo::test
