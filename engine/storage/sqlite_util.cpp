// SQLite RAII helpers: connection with statement cache, self-resetting statements, savepoints.
#include "engine/storage/sqlite_util.h"

#include <utility>

namespace plumo::storage {

// Owns a SQLite connection and lends out its prepared statements. Db::query marks a cached
// statement busy, and the Stmt destructor resets it, clears its bindings and takes the mark off; a
// statement without a mark is finalised instead. Savepoint wraps a group of statements and undoes
// them unless commit succeeded. Statements point back at their Db, so they must be gone before it
// is moved or closed.
Stmt::~Stmt() {
  if (s_ == nullptr) return;
  if (busy_ == nullptr) {
    sqlite3_finalize(s_);
  } else {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *busy_ = false;
  }
}

Stmt& Stmt::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) db_->raise();
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go once this returns.
  if (sqlite3_bind_text64(s_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) db_->raise();
  return *this;
}

Stmt& Stmt::bindBlob(int i, const void* data, size_t n) {
  // A zero-length blob still binds as a BLOB, not NULL (the NOT NULL columns rely on it).
  static const uint8_t empty = 0;
  if (sqlite3_bind_blob64(s_, i, n == 0 ? &empty : data, n, SQLITE_TRANSIENT) != SQLITE_OK) db_->raise();
  return *this;
}

Stmt& Stmt::bindNull(int i) {
  if (sqlite3_bind_null(s_, i) != SQLITE_OK) db_->raise();
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied first, because a later call on the connection may replace it.
  std::string msg = sqlite3_errmsg(db_->raw());
  sqlite3_reset(s_);
  throw StoreError(msg);
}

void Stmt::run() {
  while (step()) {
  }
}

Stmt& Stmt::one() {
  if (!step()) throw StoreError(kNoRows);
  return *this;
}

std::string Stmt::text(int c) const {
  // The text is fetched before its length, because the fetch may convert the value and the length
  // must count the UTF-8 bytes.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
  return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c)));
}

std::string_view Stmt::bytes(int c) const {
  // SQLite returns null for a zero-length blob as well as for NULL, so both give an empty view.
  const void* p = sqlite3_column_blob(s_, c);
  size_t n = static_cast<size_t>(sqlite3_column_bytes(s_, c));
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}

Blob Stmt::blob(int c) const {
  std::string_view b = bytes(c);
  return Blob(b.begin(), b.end());
}

Db Db::open(const std::string& path) { return openWith(path, SQLITE_OPEN_CREATE); }

Db Db::openExisting(const std::string& path) { return openWith(path, 0); }

Db Db::openWith(const std::string& path, int extraFlags) {
  sqlite3* raw = nullptr;
  const char* name = path.empty() ? ":memory:" : path.c_str();
  // NOMUTEX leaves out the connection's own lock, so two threads must not use it at the same time.
  int rc = sqlite3_open_v2(name, &raw, SQLITE_OPEN_READWRITE | extraFlags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle, which carries the message and has to be closed.
    std::string msg = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    throw StoreError(msg);
  }
  return Db(raw);
}

Db::Db(sqlite3* raw) : db_(raw) {
  if (db_ == nullptr) return;
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec("PRAGMA foreign_keys = ON;");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the connection is closed here.
    closeAll();
    throw;
  }
}

Db::Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) { o.cache_.clear(); }

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    closeAll();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    o.cache_.clear();
  }
  return *this;
}

Db::~Db() { closeAll(); }

void Db::closeAll() noexcept {
  // Statements are finalised before the close, since sqlite3_close_v2 keeps a connection alive
  // while any remain.
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Db::raise() const { throw StoreError(db_ != nullptr ? sqlite3_errmsg(db_) : "no database connection"); }

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw StoreError(msg);
  }
}

Stmt Db::query(const char* sql) {
  // The key is the pointer, not the text: equal SQL at two addresses gets two entries, and a
  // buffer reused for other SQL would get the old statement.
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    if (it->second.busy) return prepare(sql);
    it->second.busy = true;
    return Stmt(*this, it->second.stmt, &it->second.busy);
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) raise();
  auto& entry = cache_.emplace(sql, Cached{s, true}).first->second;
  return Stmt(*this, s, &entry.busy);
}

Stmt Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) raise();
  return Stmt(*this, s, nullptr);
}

// Autocommit is sampled before SAVEPOINT runs, because that statement turns it off.
Savepoint::Savepoint(Db& db) : db_(db), outermost_(sqlite3_get_autocommit(db.raw()) != 0) {
  db_.query("SAVEPOINT store_op").run();
}

namespace {

// The connection is failing already; the outer error is the one that matters.
bool tryExec(Db& db, const char* sql) noexcept {
  // This runs from a destructor, where an escaping exception would end the program.
  try {
    db.exec(sql);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Savepoint::~Savepoint() {
  if (done_) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE at the end.
  // Nested savepoints share the name, and SQLite picks the innermost.
  bool undone = tryExec(db_, "ROLLBACK TO store_op");
  // Our savepoint opened the transaction, so dropping it whole undoes exactly this operation.
  if (!undone && outermost_) tryExec(db_, "ROLLBACK");
  // Never leave the savepoint open: later statements would go into a transaction nothing commits.
  // The frame of the operation checks that the connection is back in autocommit.
  if (!(outermost_ && sqlite3_get_autocommit(db_.raw()) != 0)) tryExec(db_, "RELEASE store_op");
}

void Savepoint::commit() {
  db_.query("RELEASE store_op").run();
  // Set only after RELEASE succeeds; if that throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace plumo::storage
