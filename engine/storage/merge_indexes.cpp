/*
 * Loads what a merge compares out of one notebook database: deletion marks and identities by uuid,
 * and the objects of a page joined to their identity. The index loaders run a single SELECT and
 * keep nothing between calls, while the two author lookups stop at their first match. Row ids have
 * meaning only within the database they were read from, so matching between copies has to go
 * through uuids. A row whose required columns have unexpected types is passed over, not converted.
 */
#include "engine/storage/merge_indexes.h"

#include <unordered_set>

namespace plumo::storage {

TombstoneIndex load_tombstones(Db& db, int64_t kind) {
  TombstoneIndex out;
  auto q = db.query("SELECT uuid, deleted_at, deleted_by, page_uuid FROM object_tombstones WHERE kind = ?");
  q.bind(1, kind);
  while (q.step()) {
    if (q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_INTEGER || q.columnType(2) != SQLITE_TEXT) {
      continue;
    }
    Tombstone t{q.i64(1), q.text(2), std::nullopt};
    // A NULL page_uuid leaves the field empty but keeps the tombstone.
    if (q.columnType(3) == SQLITE_TEXT) t.page_uuid = q.text(3);
    out.emplace(q.text(0), std::move(t));
  }
  return out;
}

UuidIndex load_uuid_index(Db& db, int64_t kind) {
  UuidIndex out;
  auto q = db.query("SELECT uuid, object_id FROM object_meta WHERE kind = ?");
  q.bind(1, kind);
  while (q.step()) {
    if (q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_INTEGER) continue;
    out.emplace(q.text(0), q.i64(1));
  }
  return out;
}

std::unordered_set<std::string> load_tombstoned_uuids(Db& db) {
  std::unordered_set<std::string> out;
  auto q = db.query("SELECT uuid FROM object_tombstones");
  while (q.step())
    if (q.columnType(0) == SQLITE_TEXT) out.insert(q.text(0));
  return out;
}

// With `known` = {a, b} and objects a, c, d in row order, the answer is the author of c; d is not
// looked at.
std::optional<std::string> first_author_not_in(Db& db, int64_t page_id, const std::unordered_set<std::string>& known) {
  auto q = db.query(
      "SELECT m.uuid, m.updated_by FROM objects o JOIN object_meta m ON m.object_id = o.id "
      "WHERE o.page_id = ? ORDER BY o.id");
  q.bind(1, page_id);
  while (q.step()) {
    if (q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_TEXT) continue;
    if (known.count(q.text(0)) == 0) return q.text(1);
  }
  return std::nullopt;
}

// ?1 serves both as the page's own identity key and as the page_id of its content. The time test
// is strict: a page updated exactly at `after` gives none. Objects with empty bytes do not count
// as content.
std::optional<std::string> untracked_content_changed_after(Db& db, int64_t page_id, int64_t after) {
  auto q = db.query(
      "SELECT updated_by FROM object_meta WHERE object_id = ?1 AND updated_at > ?2 AND EXISTS "
      "(SELECT 1 FROM objects o WHERE o.page_id = ?1 AND length(o.bytes) > 0 AND NOT EXISTS "
      "(SELECT 1 FROM object_meta m WHERE m.object_id = o.id))");
  q.bind(1, page_id).bind(2, after);
  if (q.step() && q.columnType(0) == SQLITE_TEXT) return q.text(0);
  return std::nullopt;
}

std::vector<ObjectRow> objects_on_page(Db& db, int64_t page_id, int64_t type) {
  std::vector<ObjectRow> out;
  auto q = db.query(
      "SELECT m.uuid, o.bytes, m.created_at, m.updated_at, m.updated_by FROM objects o "
      "JOIN object_meta m ON m.object_id = o.id WHERE o.page_id = ? AND o.type = ? ORDER BY o.id");
  q.bind(1, page_id).bind(2, type);
  try {
    while (q.step()) {
      if (q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_BLOB || q.columnType(2) != SQLITE_INTEGER ||
          q.columnType(3) != SQLITE_INTEGER || q.columnType(4) != SQLITE_TEXT) {
        continue;
      }
      out.push_back({q.text(0), q.blob(1), q.i64(2), q.i64(3), q.text(4)});
    }
  } catch (const StoreError&) {
    // A failure while stepping ends the rows; what was read stands.
  }
  return out;
}

}  // namespace plumo::storage
