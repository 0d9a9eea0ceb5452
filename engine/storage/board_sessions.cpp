// Board sessions: type-8 rows holding the app's JSON document as a BLOB, byte for byte, with
// identity kind 8. Update and delete touch only rows that are board sessions.
#include "engine/storage/blob_io.h"
#include "engine/storage/identity.h"

namespace plumo::bridge::ops {

using namespace plumo::storage;

Outcome<int32_t> storage_save_board_session(uint32_t page_index, Text json, double time, Text label) {
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    int64_t page = page_row_id(st, page_index);
    return static_cast<int32_t>(
        insert_with_identity(st.conn, OBJ_BOARD_SESSION, page, json.data(), json.size(), t, label));
  });
}

Outcome<std::vector<BoardSessionDto>> storage_load_board_sessions(uint32_t page_index) {
  return with_store([&](NotebookStore& st) {
    std::vector<BoardSessionDto> out;
    auto q = st.conn.query("SELECT id, bytes FROM objects WHERE page_id = ? AND type = 8 ORDER BY id");
    q.bind(1, page_row_id(st, page_index));
    try {
      while (q.step()) {
        if (q.columnType(0) != SQLITE_INTEGER || q.columnType(1) != SQLITE_BLOB) continue;
        std::string_view b = q.bytes(1);
        if (!utf8_error(b).empty()) continue;
        out.push_back({static_cast<int32_t>(q.i64(0)), std::string(b)});
      }
    } catch (const StoreError&) {
      // A failure while stepping ends the list with the sessions read so far.
    }
    return out;
  });
}

Outcome<void> storage_update_board_session(int32_t id, Text json, double time, Text label) {
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    inTransaction(st.conn, [&] {
      st.conn.query("UPDATE objects SET bytes = ? WHERE id = ? AND type = 8")
          .bindBlob(1, json.data(), json.size())
          .bind(2, static_cast<int64_t>(id))
          .run();
      if (st.conn.changes() > 0) touch_identity(st.conn, id, t, label);
    });
  });
}

Outcome<void> storage_delete_board_session(int32_t id, double time, Text label) {
  int64_t t = store_time(time);
  return with_store([&](NotebookStore& st) {
    inTransaction(st.conn, [&] { delete_object(st.conn, id, OBJ_BOARD_SESSION, t, label); });
  });
}

}  // namespace plumo::bridge::ops
