// Page operations. A page is an OBJ_PAGE row with empty bytes; its content is every row whose
// page_id names it. The in-memory `pages` list is the authority while the notebook is open.
#include "engine/storage/pages.h"

#include "engine/storage/identity.h"

namespace plumo::storage {

// The new order is built in a copy and replaces store.pages only after the commit. If a statement
// throws, the list in memory still matches the rolled-back database.
uint32_t delete_page_at(NotebookStore& store, uint32_t index, int64_t time, std::string_view label) {
  if (store.pages.size() < 2) throw StoreError("cannot delete the last page");
  int64_t page = page_row_id(store, index);
  Db& db = store.conn;
  std::vector<int64_t> order = store.pages;
  order.erase(order.begin() + index);
  inTransaction(db, [&] {
    // A page without identity is still deleted, but leaves no tombstone, since there is no uuid to
    // record.
    auto pageUuid = object_uuid(db, page);
    if (pageUuid) {
      tombstone(db, *pageUuid, OBJ_PAGE, time, label);
      // Results read from a deleted page must not travel on in snapshots.
      db.query("DELETE FROM page_recognitions WHERE page_uuid = ?").bind(1, *pageUuid).run();
    }
    // Must run while object_meta still holds the strokes' identities, because the stroke uuids are
    // looked up there through the page's objects.
    db.query(
          "DELETE FROM derived_strokes WHERE stroke_uuid IN (SELECT uuid FROM object_meta WHERE object_id IN "
          "(SELECT id FROM objects WHERE page_id = ?))")
        .bind(1, page)
        .run();
    db.query("DELETE FROM object_meta WHERE object_id = ?").bind(1, page).run();
    // Turns the identity rows of the page's content into tombstones in one statement. The order
    // matters: the next statement deletes the rows read here, and the one after that deletes the
    // objects that link them to the page. REPLACE covers a uuid that already has a tombstone.
    db.query(
          "INSERT OR REPLACE INTO object_tombstones (uuid, kind, deleted_at, deleted_by) "
          "SELECT uuid, kind, ?, ? FROM object_meta WHERE object_id IN (SELECT id FROM objects WHERE page_id = ?)")
        .bind(1, time)
        .bind(2, label)
        .bind(3, page)
        .run();
    db.query("DELETE FROM object_meta WHERE object_id IN (SELECT id FROM objects WHERE page_id = ?)")
        .bind(1, page)
        .run();
    db.query("DELETE FROM objects WHERE page_id = ?").bind(1, page).run();
    db.query("DELETE FROM objects WHERE id = ? AND type = 1").bind(1, page).run();
    write_page_order(db, order);
  });
  store.pages = std::move(order);
  return static_cast<uint32_t>(store.pages.size());
}

}  // namespace plumo::storage

namespace plumo::bridge::ops {

using namespace plumo::storage;

Outcome<uint32_t> storage_add_page(double time, Text label) {
  return with_store([&](NotebookStore& s) {
    int64_t page = inTransaction(s.conn, [&] {
      s.conn.query("INSERT INTO objects (type, page_id, bytes) VALUES (1, NULL, X'')").run();
      int64_t id = s.conn.lastInsertId();
      stamp_identity(s.conn, id, OBJ_PAGE, store_time(time), label);
      return id;
    });
    // Reached only once the transaction has returned, so a failed insert or stamp leaves the page
    // list as it was.
    s.pages.push_back(page);
    return static_cast<uint32_t>(s.pages.size());
  });
}

// `to` is the position the page has after the move, not a gap in the old order. With A, B, C, D,
// moving 0 to 2 removes A and inserts it at 2, giving B, C, A, D. After the erase the last valid
// `to` equals the list's size, which insert accepts as the end.
Outcome<uint32_t> storage_move_page(uint32_t from, uint32_t to) {
  return with_store([&](NotebookStore& s) {
    if (from >= s.pages.size() || to >= s.pages.size()) throw StoreError("page index out of range");
    if (from == to) return static_cast<uint32_t>(s.pages.size());
    int64_t page = s.pages[from];
    s.pages.erase(s.pages.begin() + from);
    s.pages.insert(s.pages.begin() + to, page);
    write_page_order(s);
    return static_cast<uint32_t>(s.pages.size());
  });
}

Outcome<uint32_t> storage_delete_page(uint32_t page_index, double time, Text label) {
  return with_store([&](NotebookStore& s) { return delete_page_at(s, page_index, store_time(time), label); });
}

Outcome<void> storage_touch_page(uint32_t page_index, double time, Text label) {
  return with_store(
      [&](NotebookStore& s) { touch_identity(s.conn, page_row_id(s, page_index), store_time(time), label); });
}

Outcome<PageMetaDto> storage_page_meta(uint32_t page_index) {
  return with_store([&](NotebookStore& s) {
    auto q = s.conn.query("SELECT uuid, created_at, updated_at, updated_by FROM object_meta WHERE object_id = ?");
    q.bind(1, page_row_id(s, page_index)).one();
    // Times cross the bridge as doubles, which hold whole numbers exactly up to 2^53.
    return PageMetaDto{q.text(0), static_cast<double>(q.i64(1)), static_cast<double>(q.i64(2)), q.text(3)};
  });
}

}  // namespace plumo::bridge::ops
