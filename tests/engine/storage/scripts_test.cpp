// Scripts, text blocks and the page script slot through the bridge.
#include "tests/engine/storage/store_fixture.h"

namespace plumo::test {
namespace {

using bridge::ScriptDto;

// Drives the storage calls for scripts, text blocks and the page script slot, checking both what
// they return and what they leave in the tables. A test either saves through the engine or plants
// a hand-built record through `db_`, then loads it back or queries the rows directly. Both
// connections share one notebook file, so rows written by one side are seen by the other. Each
// test starts from a fresh three-page notebook, which is why whole lists and table-wide counts can
// be compared. The notebook has to be open before the page row can be looked up.
class ScriptsTest : public OpenNotebookTest {
 protected:
  void SetUp() override {
    OpenNotebookTest::SetUp();
    // In a fresh notebook the lowest page id is page 0. Tests also use it as an id that exists but
    // belongs to no script.
    pageRow_ = db_->one("SELECT MIN(id) FROM objects WHERE type = 1");
  }
  // Origin 0 gives an ordinary script; 1 gives a lifted one, which ClearBakedStrokes needs for its
  // refusal case.
  int32_t save(const std::string& title, const std::string& source, uint8_t origin = 0) {
    return ok<int32_t>(host().call<Fn::storage_save_script>(0u, title, source, origin, 10.0, kLabel));
  }
  std::vector<ScriptDto> load() { return ok<std::vector<ScriptDto>>(host().call<Fn::storage_load_scripts>(0u)); }
  std::string blobOf(int32_t id) { return db_->one("SELECT bytes FROM objects WHERE id = " + std::to_string(id)); }
  // Plants a script row with identity on page 0 and returns its id.
  int32_t plant(const BlobBuilder& b, const std::string& uuid) {
    db_->putBlob("INSERT INTO objects (type, page_id, bytes) VALUES (9, " + pageRow_ + ", ?)", b.bytes());
    // SQLite gives the new row an id above those in use, so the highest id is the row just
    // planted.
    std::string id = db_->one("SELECT MAX(id) FROM objects");
    // The values go in by column position, so a change to the columns of object_meta must be
    // followed here.
    db_->exec("INSERT INTO object_meta VALUES (" + id + ", '" + uuid + "', 9, 0, 0, '')");
    return std::stoi(id);
  }
  // Lays down magic (4 bytes), version (1), a zero byte (1), revision 7 (8), then title and
  // source, each behind a 4-byte length. With the one-letter defaults that makes 24 bytes. Tests
  // append the fields of later versions themselves.
  static BlobBuilder header(uint8_t version, const std::string& title = "T", const std::string& source = "S") {
    BlobBuilder b;
    b.raw("PCSP").put<uint8_t>(version).put<uint8_t>(0).put<int64_t>(7).text(title).text(source);
    return b;
  }
  std::string pageRow_;
};

TEST_F(ScriptsTest, NewScriptLoadsWithDefaults) {
  int32_t id = save("Pendulum", "var x = 1");
  auto scripts = load();
  ASSERT_EQ(scripts.size(), 1u);
  std::string uuid = db_->one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(id));
  // A new script starts at revision 1, while bytecode revision 0 goes with having no bytecode.
  EXPECT_EQ(scripts[0], (ScriptDto{id, uuid, "Pendulum", "var x = 1", 0, 1, 0, 0, 0, 0, "", {}, 0}));
  // The columns are joined into one string: kind 9, time 10 and the label.
  EXPECT_EQ(
      db_->one("SELECT kind || created_at || updated_by FROM object_meta WHERE object_id = " + std::to_string(id)),
      "910" + kLabel);
}

// Bytecode is fresh while its revision equals the script's. Storing it stamps the current
// revision, 1; a move takes both to 2; an edit raises only the script to 3; the next move gives 4
// against 2, so old code is never made to look current.
TEST_F(ScriptsTest, RevisionAndBytecodeRules) {
  int32_t id = save("t", "s");
  okVoid(host().call<Fn::storage_set_script_bytecode>(id, Bytes{1, 2, 3}, 20.0, kLabel));
  EXPECT_EQ(ok<int32_t>(host().call<Fn::storage_place_script>(id, 1.0f, 2.0f, 3.0f, 4.0f, 30.0, kLabel)), 2);
  EXPECT_EQ(load()[0].bytecodeRev, 2);  // moving keeps fresh code fresh
  EXPECT_EQ(ok<int32_t>(host().call<Fn::storage_update_script>(id, std::string("t2"), std::string("s2"), 40.0, kLabel)),
            3);
  ScriptDto s = load()[0];
  EXPECT_EQ(s.rev, 3);
  EXPECT_EQ(s.bytecodeRev, 2);  // stale after an edit
  EXPECT_EQ(ok<int32_t>(host().call<Fn::storage_place_script>(id, 5.0f, 6.0f, 7.0f, 8.0f, 50.0, kLabel)), 4);
  EXPECT_EQ(load()[0].bytecodeRev, 2);  // stale stays stale
  // Setting the text does not raise the revision, which is still 4 below, but it does stamp the
  // time and label.
  okVoid(host().call<Fn::storage_set_script_text>(id, std::string("note"), 60.0, std::string("other")));
  s = load()[0];
  EXPECT_EQ(s, (ScriptDto{id, s.uuid, "t2", "s2", 0, 4, 5, 6, 7, 8, "note", {1, 2, 3}, 2}));
  EXPECT_EQ(db_->one("SELECT updated_at || updated_by FROM object_meta WHERE object_id = " + std::to_string(id)),
            "60other");

  std::string blob = blobOf(id);
  EXPECT_EQ(blob.substr(0, 5), std::string("PCSP\x04", 5));
  // The fixed part is 14 bytes up to the revision, 16 for four length prefixes, 16 for four floats
  // and 8 that fit the bytecode revision. The rest is "t2", "s2", "note" and three bytes of code.
  EXPECT_EQ(blob.size(), 54u + 2 + 2 + 4 + 3);
}

// Damage after the source costs only the fields it touches, while damage in the header, title or
// source drops the whole script from the list. Seven records are planted and four load.
TEST_F(ScriptsTest, OlderAndDamagedVersionsLoadWithEmptyTails) {
  BlobBuilder v1 = header(1);
  BlobBuilder v2cut = header(2).put<float>(1).put<float>(2);
  // The code length promises 1000 bytes and two follow, so the code is dropped but the placement
  // and text before it survive.
  BlobBuilder v4overrun = header(4);
  v4overrun.put<float>(1).put<float>(2).put<float>(3).put<float>(4).text("kept").put<uint32_t>(1000).raw("xy");
  // The literal is split because a hex escape would otherwise swallow the "b" as another digit.
  BlobBuilder v3badText = header(3);
  v3badText.put<float>(0).put<float>(0).put<float>(0).put<float>(0).text(
      "a\xff"
      "b");
  int32_t a = plant(v1, "00000000-0000-4000-8000-000000000001");
  int32_t b = plant(v2cut, "00000000-0000-4000-8000-000000000002");
  int32_t c = plant(v4overrun, "00000000-0000-4000-8000-000000000003");
  int32_t d = plant(v3badText, "00000000-0000-4000-8000-000000000004");
  // From here on the records must not load: an unknown version, a title that is not UTF-8, and a
  // title length of 50 with nothing behind it.
  plant(header(5), "00000000-0000-4000-8000-000000000005");
  plant(header(1, "bad \xc3"), "00000000-0000-4000-8000-000000000006");
  plant(BlobBuilder().raw("PCSP").put<uint8_t>(1).put<uint8_t>(0).put<int64_t>(1).put<uint32_t>(50),
        "00000000-0000-4000-8000-000000000007");
  auto scripts = load();
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], (ScriptDto{a, "00000000-0000-4000-8000-000000000001", "T", "S", 0, 7, 0, 0, 0, 0, "", {}, 0}));
  EXPECT_EQ(scripts[1].id, b);
  EXPECT_EQ(scripts[1].width, 0.0f);
  EXPECT_EQ(scripts[2].id, c);
  EXPECT_EQ(scripts[2].text, "kept");
  EXPECT_EQ(scripts[2].height, 4.0f);
  EXPECT_TRUE(scripts[2].bytecode.empty());
  EXPECT_EQ(scripts[2].bytecodeRev, 0);
  EXPECT_EQ(scripts[3].id, d);
  // The bad byte in the text becomes U+FFFD, whereas a bad byte in the title makes the script
  // disappear.
  EXPECT_EQ(scripts[3].text,
            "a\xEF\xBF\xBD"
            "b");

  // The next change rewrites a version-1 record as version 4, keeping its values.
  okVoid(host().call<Fn::storage_set_script_text>(a, std::string("x"), 1.0, kLabel));
  // Byte 4 is the version, right after the four magic bytes.
  EXPECT_EQ(blobOf(a)[4], '\x04');
  EXPECT_EQ(load()[0], (ScriptDto{a, "00000000-0000-4000-8000-000000000001", "T", "S", 0, 7, 0, 0, 0, 0, "x", {}, 0}));
}

// Loading skips broken records silently, but a call that changes one must read it first and so
// reports why it can't.
TEST_F(ScriptsTest, ModifyingFailures) {
  int32_t v5 = plant(header(5), "00000000-0000-4000-8000-000000000005");
  int32_t badTitle = plant(header(1, "bad \xc3"), "00000000-0000-4000-8000-000000000006");
  int32_t shortBlob = plant(BlobBuilder().raw("PCSP").put<uint8_t>(1), "00000000-0000-4000-8000-000000000008");
  int32_t badMagic =
      plant(BlobBuilder().raw("XXXX").put<uint8_t>(1).put<uint8_t>(0).put<int64_t>(1).put<uint32_t>(0).put<uint32_t>(0),
            "00000000-0000-4000-8000-000000000009");
  // 14 fixed bytes, a 4-byte length and the one-letter title make 19, so the record ends just
  // before the source length.
  int32_t cut = plant(header(1).cut(19), "00000000-0000-4000-8000-00000000000a");
  struct Case {
    int32_t id;
    std::string error;
  };
  // The index in the UTF-8 message counts bytes: "bad " fills 0 to 3, and the lead byte at 4 has
  // nothing after it.
  const Case cases[] = {{v5, "unknown script version 5"},
                        {badTitle, "incomplete utf-8 byte sequence from index 4"},
                        {shortBlob, "script blob too short"},
                        {badMagic, "bad script magic"},
                        {cut, "script blob truncated"},
                        {0, "Query returned no rows"},
                        {std::stoi(pageRow_), "Query returned no rows"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    expectError(host().call<Fn::storage_update_script>(c.id, std::string("t"), std::string("s"), 1.0, kLabel), c.error);
    expectError(host().call<Fn::storage_place_script>(c.id, 0.f, 0.f, 0.f, 0.f, 1.0, kLabel), c.error);
  }
}

TEST_F(ScriptsTest, DeleteScript) {
  int32_t id = save("t", "s");
  std::string uuid = db_->one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(id));
  // An id of another object type is left alone.
  okVoid(host().call<Fn::storage_delete_script>(std::stoi(pageRow_), 5.0, kLabel));
  EXPECT_EQ(db_->one("SELECT COUNT(*) FROM object_tombstones"), "0");
  EXPECT_EQ(db_->one("SELECT COUNT(*) FROM object_meta WHERE object_id = " + pageRow_), "1");

  okVoid(host().call<Fn::storage_delete_script>(id, 5.0, kLabel));
  EXPECT_TRUE(load().empty());
  // A script's tombstone holds no page uuid, unlike that of a stroke.
  EXPECT_EQ(db_->rows("SELECT uuid, kind, deleted_at, page_uuid FROM object_tombstones"),
            (std::vector<std::vector<std::string>>{{uuid, "9", "5", "<null>"}}));
  expectError(host().call<Fn::storage_update_script>(id, std::string("t"), std::string("s"), 1.0, kLabel),
              "Query returned no rows");
}

TEST_F(ScriptsTest, ClearBakedStrokes) {
  int32_t script = save("t", "s");
  std::string uuid = db_->one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(script));
  // The third stroke stays unmarked, to show that clearing goes by the derived mark and not by
  // page.
  int32_t baked1 = saveStroke(0, stroke(1)), baked2 = saveStroke(0, stroke(1)), mine = saveStroke(0, stroke(1));
  for (int32_t s : {baked1, baked2}) okVoid(host().call<Fn::storage_mark_stroke_derived>(s, uuid, 1));

  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_clear_baked_strokes>(uuid, 70.0, kLabel)), 2u);
  auto left = ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(0u));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, mine);
  EXPECT_EQ(
      db_->one("SELECT COUNT(*) FROM object_tombstones WHERE kind = 3 AND deleted_at = 70 AND page_uuid IS NOT NULL"),
      "2");
  // Clearing removes the marks along with the strokes; deleting a single stroke leaves its mark
  // behind.
  EXPECT_EQ(db_->one("SELECT COUNT(*) FROM derived_strokes"), "0");
  // A known script with nothing left to clear gives 0, not an error.
  EXPECT_EQ(ok<uint32_t>(host().call<Fn::storage_clear_baked_strokes>(uuid, 71.0, kLabel)), 0u);

  expectError(host().call<Fn::storage_clear_baked_strokes>(std::string("U"), 1.0, kLabel), "no such script: U");
  int32_t lifted = save("t", "s", 1);
  std::string liftedUuid = db_->one("SELECT uuid FROM object_meta WHERE object_id = " + std::to_string(lifted));
  okVoid(host().call<Fn::storage_mark_stroke_derived>(mine, liftedUuid, 1));
  expectError(host().call<Fn::storage_clear_baked_strokes>(liftedUuid, 1.0, kLabel),
              "a lifted script may not replace the ink it was read from");
  // The refusal comes before anything is deleted: stroke and mark are both still there.
  EXPECT_EQ(ok<std::vector<bridge::RawStrokeDto>>(host().call<Fn::storage_load_strokes>(0u)).size(), 1u);
  EXPECT_EQ(db_->one("SELECT COUNT(*) FROM derived_strokes"), "1");
}

TEST_F(ScriptsTest, TextBlocks) {
  // Four floats and three single bytes take 19 bytes, and the length prefix brings the text to
  // offset 23.
  auto block = [](const std::string& text) {
    BlobBuilder b;
    b.put<float>(1).put<float>(2).put<float>(3).put<float>(4).put<uint8_t>(9).put<uint8_t>(8).put<uint8_t>(7).text(
        text);
    return b;
  };
  // The cuts fall inside the three single bytes, inside the length, and right after a length of 5.
  // Only the empty block and "héllo" are whole and valid UTF-8, so two of six load.
  const std::vector<BlobBuilder> rows = {block("hello").cut(18), block("hello").cut(20),
                                         block("hello").cut(23), block(""),
                                         block("héllo"),         block("bad \xff")};
  for (const auto& b : rows)
    db_->putBlob("INSERT INTO objects (type, page_id, bytes) VALUES (6, " + pageRow_ + ", ?)", b.bytes());
  auto blocks = ok<std::vector<bridge::TextBlockDto>>(host().call<Fn::storage_load_text_blocks>(0u));
  EXPECT_EQ(blocks, (std::vector<bridge::TextBlockDto>{{"", 1, 2, 3, 4, 9, 8, 7}, {"héllo", 1, 2, 3, 4, 9, 8, 7}}));
  EXPECT_TRUE(ok<std::vector<bridge::TextBlockDto>>(host().call<Fn::storage_load_text_blocks>(1u)).empty());
}

TEST_F(ScriptsTest, PageScriptSlot) {
  using Slot = std::optional<std::string>;
  // A slot never written is nullopt, which differs from one saved as an empty string, as page 1
  // shows below.
  EXPECT_EQ(ok<Slot>(host().call<Fn::storage_load_oscal_script>(0u)), std::nullopt);
  okVoid(host().call<Fn::storage_save_oscal_script>(0u, std::string("{\"a\":1}")));
  okVoid(host().call<Fn::storage_save_oscal_script>(0u, std::string("{\"b\":2}")));
  EXPECT_EQ(ok<Slot>(host().call<Fn::storage_load_oscal_script>(0u)), Slot("{\"b\":2}"));
  // The second save replaced the first row instead of adding another. The count covers all pages,
  // so it has to run before page 1 is saved.
  EXPECT_EQ(db_->one("SELECT COUNT(*) FROM objects WHERE type = 7"), "1");
  okVoid(host().call<Fn::storage_save_oscal_script>(1u, std::string()));
  EXPECT_EQ(ok<Slot>(host().call<Fn::storage_load_oscal_script>(1u)), Slot(""));
  expectError(host().call<Fn::storage_save_oscal_script>(3u, std::string("x")), "page out of range");
}

}  // namespace
}  // namespace plumo::test
