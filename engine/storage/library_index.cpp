/*
 * Keeps the notebook index in library.db: creates its table, lists its rows and adds new ones. The
 * schema has to be applied first, as the scan does, because the other two functions need the
 * table. No state is held here; the caller's connection carries it all.
 */
#include "engine/storage/library_index.h"

namespace plumo::storage::library {

void apply_library_schema(Db& db) {
  // `path` is UNIQUE, so inserting a second row for one file fails; the scan relies on this when
  // it lists a damaged file.
  db.exec(
       "PRAGMA journal_mode = WAL;"
       "CREATE TABLE IF NOT EXISTS notebooks ("
       "  id TEXT PRIMARY KEY,"
       "  path TEXT NOT NULL UNIQUE,"
       "  name TEXT NOT NULL,"
       "  color INTEGER NOT NULL,"
       "  subject TEXT NOT NULL DEFAULT '',"
       "  last_opened INTEGER NOT NULL DEFAULT 0,"
       "  created_at INTEGER NOT NULL,"
       "  updated_at INTEGER NOT NULL);"
       "CREATE INDEX IF NOT EXISTS idx_notebooks_last_opened ON notebooks (last_opened DESC);");
}

std::vector<NotebookMeta> list_notebooks(Db& db) {
  auto q = db.query(
              "SELECT id, path, name, color, subject, last_opened, created_at, updated_at FROM notebooks "
              "ORDER BY last_opened DESC, updated_at DESC");
  std::vector<NotebookMeta> out;
  while (q.step()) {
    // SQLite column types are only affinities, so a row can hold NULL or a blob here. Such a row
    // is skipped and the rest still list.
    bool texts = q.columnType(0) == SQLITE_TEXT && q.columnType(1) == SQLITE_TEXT && q.columnType(2) == SQLITE_TEXT &&
                 q.columnType(4) == SQLITE_TEXT;
    bool ints = q.columnType(3) == SQLITE_INTEGER && q.columnType(5) == SQLITE_INTEGER && q.columnType(6) == SQLITE_INTEGER &&
                q.columnType(7) == SQLITE_INTEGER;
    if (!texts || !ints) continue;
    // `damage` stays empty here; mark_damaged fills it in.
    out.push_back({q.text(0), q.text(1), q.text(2), static_cast<uint32_t>(q.i64(3)), q.text(4), q.i64(5),
                   q.i64(6), q.i64(7)});
  }
  return out;
}

void insert_notebook_row(Db& db, const NotebookMeta& m) {
  auto q = db.query(
              "INSERT INTO notebooks (id, path, name, color, subject, created_at, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
  // Widened while unsigned, so 0xFF6C8EF5 is stored as 4285304565 rather than a negative number.
  q.bind(1, m.id).bind(2, m.path).bind(3, m.name).bind(4, int64_t{m.color}).bind(5, m.subject);
  q.bind(6, m.createdAt).run();
}

}  // namespace plumo::storage::library
