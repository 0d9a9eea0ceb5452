// Scripts (type-9 rows, "PCSP" record, identity kind 9), text blocks (type 6, read only) and the
// page script slot (one type-7 row per page, opaque UTF-8 text, no identity).
#include "engine/storage/blob_io.h"
#include "engine/storage/identity.h"
#include "engine/storage/script_blob.h"
#include "engine/storage/strokes.h"

namespace plumo::storage {
namespace {

// Stores, edits and loads the scripts, text blocks and script slot of a page for the bridge. Edits
// to an existing script go through modifyScript, which decodes the row, lets a callback change it,
// and writes it back with its identity in one transaction. Bytecode counts as current while
// bytecodeRev equals rev, so each callback decides which of the two moves. Page loads skip damaged
// script and text block records, while modifyScript throws on them.
bridge::ScriptDto toDto(int64_t id, std::string uuid, StoredScript s) {
  return bridge::ScriptDto{static_cast<int32_t>(id),
                           std::move(uuid),
                           std::move(s.title),
                           std::move(s.source),
                           s.origin,
                           static_cast<int32_t>(s.rev),
                           s.x,
                           s.y,
                           s.width,
                           s.height,
                           std::move(s.text),
                           std::move(s.bytecode),
                           static_cast<int32_t>(s.bytecodeRev)};
}

// Reads, changes and rewrites one script, touching its identity; one transaction.
template <class Change>
auto modifyScript(int32_t id, double time, const std::string& label, Change&& change) {
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    Db& db = st.conn;
    return inTransaction(db, [&] {
      StoredScript s;
      {
        // The inner block ends the query before the UPDATE and gives its statement back to the
        // cache. q.bytes points into the current row, so decoding has to happen in here too.
        auto q = db.query("SELECT bytes FROM objects WHERE id = ? AND type = ?");
        // one() throws when no row has both this id and the script type, so the id of another kind
        // of object is not rewritten.
        q.bind(1, static_cast<int64_t>(id)).bind(2, static_cast<int64_t>(OBJ_SCRIPT)).one();
        auto decoded = decode_script_blob(q.bytes(0));
        if (auto* e = std::get_if<std::string>(&decoded)) throw StoreError(*e);
        s = std::move(std::get<StoredScript>(decoded));
      }
      // The change runs before encoding, so the new bytes include whatever it did to rev and
      // bytecodeRev.
      auto result = change(s);
      db.query("UPDATE objects SET bytes = ? WHERE id = ? AND type = ?")
          .bindBlob(1, encode_script_blob(s))
          .bind(2, static_cast<int64_t>(id))
          .bind(3, static_cast<int64_t>(OBJ_SCRIPT))
          .run();
      // This shares the savepoint with the UPDATE: if it throws, the new bytes are rolled back
      // too.
      touch_identity(db, id, t, label);
      return result;
    });
  });
}

}  // namespace
}  // namespace plumo::storage

namespace plumo::bridge::ops {

using namespace plumo::storage;

Outcome<int32_t> storage_save_script(uint32_t page_index, Text title, Text source, uint8_t origin, double time,
                                     Text label) {
  // A new script starts at rev 1 with bytecodeRev 0. The two differ, so no bytecode counts as
  // current, and the box is zero until the script is placed.
  StoredScript s;
  s.title = std::move(title);
  s.source = std::move(source);
  s.origin = origin;
  std::vector<uint8_t> blob = encode_script_blob(s);
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    int64_t page = page_row_id(st, page_index);
    return static_cast<int32_t>(insert_with_identity(st.conn, OBJ_SCRIPT, page, blob.data(), blob.size(), t, label));
  });
}

Outcome<std::vector<ScriptDto>> storage_load_scripts(uint32_t page_index) {
  return with_store([&](NotebookStore& st) {
    std::vector<ScriptDto> out;
    // The inner join leaves out scripts without an identity row, since the result needs a uuid.
    auto q = st.conn.query(
        "SELECT o.id, m.uuid, o.bytes FROM objects o JOIN object_meta m ON m.object_id = o.id "
        "WHERE o.page_id = ? AND o.type = 9 ORDER BY o.id ASC");
    q.bind(1, page_row_id(st, page_index));
    while (q.step()) {
      // The types are tested before text() reads the column, because SQLite does not define a
      // column's type after a conversion.
      if (q.columnType(0) != SQLITE_INTEGER || q.columnType(1) != SQLITE_TEXT) continue;
      auto decoded = decode_script_blob(q.bytes(2));
      // A record that does not decode is dropped, so one damaged script does not block the rest of
      // the page.
      if (auto* s = std::get_if<StoredScript>(&decoded)) out.push_back(toDto(q.i64(0), q.text(1), std::move(*s)));
    }
    return out;
  });
}

Outcome<int32_t> storage_place_script(int32_t id, float x, float y, float width, float height, double time,
                                      Text label) {
  return modifyScript(id, time, label, [&](StoredScript& s) {
    // This must be read before rev grows. With rev 4 and bytecodeRev 4 both become 5; with
    // bytecodeRev 3 only rev moves, and the bytecode stays out of date.
    bool fresh = s.bytecodeRev == s.rev;
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = height;
    s.rev += 1;
    if (fresh) s.bytecodeRev = s.rev;  // moving keeps compiled code current
    return static_cast<int32_t>(s.rev);
  });
}

Outcome<int32_t> storage_update_script(int32_t id, Text title, Text source, double time, Text label) {
  return modifyScript(id, time, label, [&](StoredScript& s) {
    s.title = std::move(title);
    s.source = std::move(source);
    // bytecodeRev is left alone, so bytecode for the old source stops counting as current: 5 and 5
    // become rev 6 against bytecodeRev 5. The old bytes stay in the record until new bytecode is
    // set.
    s.rev += 1;
    return static_cast<int32_t>(s.rev);
  });
}

Outcome<void> storage_set_script_text(int32_t id, Text text, double time, Text label) {
  auto out = modifyScript(id, time, label, [&](StoredScript& s) {
    // rev does not move for text, so bytecode that was current stays current.
    s.text = std::move(text);
    // A dummy value: modifyScript keeps the result in a variable, which cannot be void.
    return 0;
  });
  if (!out.ok()) return fail(out.error());
  return {};
}

Outcome<void> storage_set_script_bytecode(int32_t id, Bytes bytecode, double time, Text label) {
  auto out = modifyScript(id, time, label, [&](StoredScript& s) {
    s.bytecode = std::move(bytecode);
    // The stamp is the rev of the record read in this same transaction. rev itself does not grow,
    // so storing bytecode does not make it out of date.
    s.bytecodeRev = s.rev;
    return 0;
  });
  if (!out.ok()) return fail(out.error());
  return {};
}

Outcome<void> storage_delete_script(int32_t id, double time, Text label) {
  int64_t t = store_time(time);
  // The savepoint makes the database changes of delete_object commit or roll back together.
  return with_store(
      [&](NotebookStore& st) { inTransaction(st.conn, [&] { delete_object(st.conn, id, OBJ_SCRIPT, t, label); }); });
}

// Removes the strokes derived from one script and returns how many it found. The script is checked
// first, so a refused call changes nothing; then the stroke ids are gathered, and last the links
// and the strokes are deleted.
Outcome<uint32_t> storage_clear_baked_strokes(Text script_uuid, double time, Text label) {
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    Db& db = st.conn;
    // Everything under one hold of the lock and one transaction, so a failure removes nothing.
    return inTransaction(db, [&] {
      {
        auto q = db.query(
            "SELECT o.bytes FROM objects o JOIN object_meta m ON m.object_id = o.id WHERE m.uuid = ? AND o.type = 9 "
            "LIMIT 1");
        q.bind(1, script_uuid);
        if (!q.step()) throw StoreError("no such script: " + script_uuid);
        auto decoded = decode_script_blob(q.bytes(0));
        auto* s = std::get_if<StoredScript>(&decoded);
        // A record that does not decode gives the same message as a missing script, since its
        // origin cannot be read.
        if (s == nullptr) throw StoreError("no such script: " + script_uuid);
        if (s->origin == 1) throw StoreError("a lifted script may not replace the ink it was read from");
      }
      // The ids are collected in full before anything is deleted, because the query finds strokes
      // through the derived_strokes links, and those go first.
      std::vector<int64_t> strokes;
      {
        auto q = db.query(
            "SELECT m.object_id FROM derived_strokes d JOIN object_meta m ON m.uuid = d.stroke_uuid "
            "WHERE d.script_uuid = ?");
        q.bind(1, script_uuid);
        while (q.step())
          if (q.columnType(0) == SQLITE_INTEGER) strokes.push_back(q.i64(0));
      }
      db.query("DELETE FROM derived_strokes WHERE script_uuid = ?").bind(1, script_uuid).run();
      for (int64_t stroke : strokes) delete_stroke(db, stroke, t, label);
      return static_cast<uint32_t>(strokes.size());
    });
  });
}

Outcome<std::vector<TextBlockDto>> storage_load_text_blocks(uint32_t page_index) {
  return with_store([&](NotebookStore& st) {
    std::vector<TextBlockDto> out;
    auto q = st.conn.query("SELECT bytes FROM objects WHERE page_id = ? AND type = 6");
    q.bind(1, page_row_id(st, page_index));
    while (q.step()) {
      auto decoded = decode_text_block_blob(q.bytes(0));
      // Damaged blocks are skipped, as in storage_load_scripts.
      if (auto* b = std::get_if<StoredTextBlock>(&decoded))
        out.push_back(TextBlockDto{std::move(b->text), b->x, b->y, b->width, b->height, b->r, b->g, b->b});
    }
    return out;
  });
}

Outcome<void> storage_save_oscal_script(uint32_t page_index, Text slot) {
  return with_store([&](NotebookStore& st) {
    int64_t page = page_row_id(st, page_index);
    Db& db = st.conn;
    inTransaction(db, [&] {
      int64_t count = 0;
      try {
        auto q = db.query("SELECT COUNT(*) FROM objects WHERE page_id = ? AND type = 7");
        q.bind(1, page).one();
        count = q.i64(0);
      } catch (const StoreError&) {
        count = 0;
      }
      // The first save inserts the page's slot row and later saves overwrite it. An empty slot is
      // stored as a zero-length blob, so its row still exists.
      if (count == 0) {
        db.query("INSERT INTO objects (type, page_id, bytes) VALUES (7, ?, ?)")
            .bind(1, page)
            .bindBlob(2, slot.data(), slot.size())
            .run();
      } else {
        db.query("UPDATE objects SET bytes = ? WHERE page_id = ? AND type = 7")
            .bindBlob(1, slot.data(), slot.size())
            .bind(2, page)
            .run();
      }
    });
  });
}

Outcome<std::optional<Text>> storage_load_oscal_script(uint32_t page_index) {
  return with_store([&](NotebookStore& st) -> std::optional<Text> {
    auto q = st.conn.query("SELECT bytes FROM objects WHERE page_id = ? AND type = 7 LIMIT 1");
    q.bind(1, page_row_id(st, page_index));
    // nullopt stands for a page with no slot row; a slot saved empty comes back as an empty
    // string.
    if (!q.step()) return std::nullopt;
    std::string_view b = q.bytes(0);
    if (std::string e = utf8_error(b); !e.empty()) throw StoreError(e);
    // The bytes are copied because the view does not outlive the statement.
    return std::string(b);
  });
}

}  // namespace plumo::bridge::ops
