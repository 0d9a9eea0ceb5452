// Notebook database: schema, open sequence, page-order record, the slot, checkpoint and close.
#include "engine/storage/notebook_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "engine/storage/identity.h"

namespace plumo::storage {
namespace {

// Run at every open; IF NOT EXISTS makes it safe on an existing file.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS master (
  key TEXT UNIQUE NOT NULL,
  bytes BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS objects (
  id INTEGER PRIMARY KEY,
  type INTEGER NOT NULL,
  page_id INTEGER,
  bytes BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_objects_page ON objects (page_id);
CREATE TABLE IF NOT EXISTS rasters (
  id INTEGER PRIMARY KEY REFERENCES objects (id),
  data BLOB NOT NULL
);
-- Identity lives beside the objects, not in their columns, so the backfill at open can heal
-- every object that arrives without one (every notebook written before identity existed).
CREATE TABLE IF NOT EXISTS object_meta (
  object_id INTEGER PRIMARY KEY REFERENCES objects (id),
  uuid TEXT NOT NULL UNIQUE,
  kind INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  updated_by TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_object_meta_kind ON object_meta (kind);
-- A deletion leaves a mark: without it an object added on the other device and one deleted on
-- this device look the same, and the merge has no common ancestor to ask.
CREATE TABLE IF NOT EXISTS object_tombstones (
  uuid TEXT PRIMARY KEY,
  kind INTEGER NOT NULL,
  deleted_at INTEGER NOT NULL,
  deleted_by TEXT NOT NULL DEFAULT ''
);
-- One row per page, replaced whole; derived from the strokes, so it needs no merge rule.
CREATE TABLE IF NOT EXISTS page_recognitions (
  page_uuid TEXT PRIMARY KEY,
  model_version TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  bytes BLOB NOT NULL
);
-- Keyed by stroke uuid so it survives a merge; may name a script that was deleted since.
CREATE TABLE IF NOT EXISTS derived_strokes (
  stroke_uuid TEXT PRIMARY KEY,
  script_uuid TEXT NOT NULL,
  script_rev INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_derived_script ON derived_strokes (script_uuid);
-- Questions a merge cannot settle alone; they travel inside the notebook.
CREATE TABLE IF NOT EXISTS pending_decisions (
  uuid TEXT PRIMARY KEY,
  kind INTEGER NOT NULL,
  raised_at INTEGER NOT NULL,
  deleted_by TEXT NOT NULL DEFAULT '',
  drawn_by TEXT NOT NULL DEFAULT ''
);
)sql";

// Guards gStore and the connection inside it. The mutex is not recursive, so code that already
// holds it must not call a function here that locks it again.
std::mutex gStoreLock;
std::optional<NotebookStore> gStore;

// Page and root rows belong to no page, hence the NULL page_id. The id has to be read before
// another insert on the same connection replaces it.
int64_t insertEmptyObject(Db& db, int64_t type) {
  db.query("INSERT INTO objects (type, page_id, bytes) VALUES (?, NULL, X'')").bind(1, type).run();
  return db.lastInsertId();
}

}  // namespace

std::mutex& store_lock() { return gStoreLock; }
std::optional<NotebookStore>& current_store() { return gStore; }

void apply_schema(Db& db) {
  db.exec(kSchema);
  try {
    // The CREATE above has no page_uuid column, so a new file also gets it here. SQLite's ADD
    // COLUMN has no IF NOT EXISTS form, which is why a failure is expected on later opens.
    db.exec("ALTER TABLE object_tombstones ADD COLUMN page_uuid TEXT");
  } catch (const StoreError&) {
    // The column exists after the first open.
  }
}

// The page rows decide which pages exist; the record only decides their order. With pages 2, 5, 7
// and a record of 5, 9, 5 the result is 5, 2, 7, or 5, 5, 2, 7 with keepRepeats: 9 has no row and
// is dropped, 2 and 7 are appended. A record that is absent, unreadable or of the wrong type gives
// plain ascending ids.
std::vector<int64_t> load_page_order(Db& db, bool keepRepeats) {
  std::vector<int64_t> ids;
  {
    auto q = db.query("SELECT id FROM objects WHERE type = 1 ORDER BY id");
    while (q.step())
      if (q.columnType(0) == SQLITE_INTEGER) ids.push_back(q.i64(0));
  }
  std::string record;
  try {
    auto q = db.query("SELECT bytes FROM master WHERE key = 'page_order'");
    if (!q.step() || q.columnType(0) != SQLITE_BLOB) return ids;
    record = std::string(q.bytes(0));
  } catch (const StoreError&) {
    return ids;
  }
  // Entries are 8 bytes each, so any other length means the record cannot be split into ids and is
  // ignored whole.
  if (record.size() % 8 != 0) return ids;

  std::unordered_set<int64_t> exists(ids.begin(), ids.end()), kept;
  std::vector<int64_t> order;
  for (size_t off = 0; off < record.size(); off += 8) {
    int64_t id;
    // Copied, not cast, because the string's bytes need not be aligned for an int64_t. The byte
    // order is the machine's own, matching what write_page_order stores.
    std::memcpy(&id, record.data() + off, 8);
    // The insert must stay to the left of keepRepeats: it records the id as placed, and without
    // that the loop below would append the page a second time.
    if (exists.count(id) != 0 && (kept.insert(id).second || keepRepeats)) order.push_back(id);
  }
  for (int64_t id : ids)
    if (kept.count(id) == 0) order.push_back(id);
  return order;
}

// The UNIQUE key lets REPLACE overwrite the previous record, so there is one at a time. The
// vector's memory is stored as it is: three pages make 24 bytes.
void write_page_order(Db& db, const std::vector<int64_t>& pages) {
  db.query("INSERT OR REPLACE INTO master (key, bytes) VALUES ('page_order', ?)")
      .bindBlob(1, pages.data(), pages.size() * sizeof(int64_t))
      .run();
}

NotebookStore prepare_store(Db db, std::string path) {
  // Stays outside the transaction below because SQLite cannot change the journal mode while a
  // transaction is open.
  apply_schema(db);
  // Set-up, repair, backfill and the order record commit together, so a failure cannot leave a
  // root without its pages.
  std::vector<int64_t> pages = inTransaction(db, [&] {
    auto q = db.query("SELECT COUNT(*) FROM objects WHERE type = 0");
    q.one();
    int64_t roots = q.i64(0);
    std::vector<int64_t> order;
    // The root row marks a notebook as set up. Without one, a root and three empty pages are
    // created; with one, the stored order is loaded and repaired.
    if (roots == 0) {
      insertEmptyObject(db, OBJ_ROOT);
      for (int i = 0; i < 3; ++i) order.push_back(insertEmptyObject(db, OBJ_PAGE));
    } else {
      order = load_page_order(db);
    }
    // A set-up file without pages would report a page that every page operation rejects.
    if (order.empty()) order.push_back(insertEmptyObject(db, OBJ_PAGE));
    // Comes after the page list is final, so pages inserted just above are already there for the
    // backfill.
    adopt(db, order);
    write_page_order(db, order);
    return order;
  });
  return NotebookStore{std::move(pages), std::move(db), std::move(path)};
}

uint32_t swap_store(NotebookStore store) {
  std::optional<NotebookStore> previous;
  uint32_t count;
  {
    std::lock_guard lock(gStoreLock);
    // Has to be read before the store is moved into the slot, and reports at least 1.
    count = static_cast<uint32_t>(std::max<size_t>(store.pages.size(), 1));
    previous = std::move(gStore);
    gStore.emplace(std::move(store));
    // The old connection closes inside the lock, after the new store is in place.
    previous.reset();
  }
  return count;
}

// Preparation finishes before the lock is taken. If it throws, the slot is untouched and the
// current notebook stays open.
uint32_t install_store(Db db, std::string path) { return swap_store(prepare_store(std::move(db), std::move(path))); }

uint32_t open_notebook_db(const std::string& path) { return install_store(Db::open(path), path); }

// SQLite turns autocommit off between BEGIN and the matching COMMIT or ROLLBACK, so zero means a
// transaction is still open. It is noexcept because access_store also calls it while handling
// another exception, which must survive to be rethrown.
bool close_if_in_transaction(std::optional<NotebookStore>& slot) noexcept {
  if (!slot || !slot->conn || sqlite3_get_autocommit(slot->conn.raw()) != 0) return false;
  std::fprintf(stderr, "[store] closing %s: a failed rollback left a transaction open\n",
               slot->path.empty() ? "the in-memory notebook" : slot->path.c_str());
  // SQLite rolls back an open transaction when its connection closes. References into the store
  // are dead from here on, and access_store fails with "DB not open" until another store is
  // installed.
  slot.reset();
  return true;
}

// Takes the store lock itself, so it must not be called from inside an access_store callback.
void close_store() {
  std::lock_guard lock(gStoreLock);
  gStore.reset();
}

uint32_t store_page_count() {
  std::lock_guard lock(gStoreLock);
  return gStore ? static_cast<uint32_t>(gStore->pages.size()) : 0;
}

int64_t page_row_id(const NotebookStore& store, uint32_t index) {
  if (index >= store.pages.size()) throw StoreError(kPageOutOfRange);
  return store.pages[index];
}

}  // namespace plumo::storage

namespace plumo::bridge::ops {

using namespace plumo::storage;

Outcome<uint32_t> storage_open(Text path) {
  return answer([&] { return open_notebook_db(path); });
}

Outcome<void> storage_checkpoint() {
  // TRUNCATE asks SQLite to copy the write-ahead log into the database file and then cut the log
  // to zero length.
  return with_store([](NotebookStore& s) { s.conn.exec("PRAGMA wal_checkpoint(TRUNCATE);"); });
}

Outcome<void> storage_close() {
  close_store();
  return {};
}

// Answers 0 when no notebook is open, where the operations built on with_store report an error.
Outcome<uint32_t> storage_page_count() { return store_page_count(); }

}  // namespace plumo::bridge::ops
