// Small RAII layer over SQLite for the store: one owned connection with a prepared-statement cache,
// statements that reset themselves when they go out of scope, and savepoints that roll back unless
// released. Every SQLite failure becomes a StoreError carrying SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plumo::storage {

using Blob = std::vector<uint8_t>;

// A failure the caller sees as an error result with exactly this text.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kNoRows = "Query returned no rows";

class Db;

// A prepared statement borrowed from the connection's cache (or owned, when not cached).
// Destruction resets it and clears its bindings so the cache can hand it out again.
class Stmt {
 public:
  // busy: the cache's in-use mark of a borrowed statement (nullptr when owned).
  Stmt(Db& db, sqlite3_stmt* s, bool* busy) : db_(&db), s_(s), busy_(busy) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_), busy_(o.busy_) { o.s_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int32_t v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, std::string_view text);
  Stmt& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
  Stmt& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Stmt& bindBlob(int i, const void* data, size_t n);
  Stmt& bindBlob(int i, const Blob& b) { return bindBlob(i, b.data(), b.size()); }
  Stmt& bindNull(int i);
  Stmt& bind(int i, const std::optional<std::string>& text) {
    return text ? bind(i, std::string_view(*text)) : bindNull(i);
  }

  // Advances one row: true when a row is ready, false when done. Throws on failure.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  // Steps to the first row or throws "Query returned no rows".
  Stmt& one();

  int columnType(int c) const { return sqlite3_column_type(s_, c); }
  int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  double f64(int c) const { return sqlite3_column_double(s_, c); }
  std::string text(int c) const;
  Blob blob(int c) const;
  // The column's bytes without a copy; valid until the next step.
  std::string_view bytes(int c) const;

 private:
  Db* db_;
  sqlite3_stmt* s_;
  bool* busy_;
};

// One SQLite connection, owned. Opening turns on foreign keys and a busy time-out, because the
// library writes into an open notebook through a second connection.
class Db {
 public:
  // Empty path: a private in-memory database.
  static Db open(const std::string& path);
  // Like open, but a missing file is an error instead of a new empty database.
  static Db openExisting(const std::string& path);
  // Takes ownership of a connection that is already open (e.g. a deserialised image).
  explicit Db(sqlite3* raw);
  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs a batch of statements.
  void exec(const char* sql);
  // A cached prepared statement; the SQL must be a string literal or otherwise outlive the connection.
  // While one borrowed copy is alive, a nested query of the same SQL gets a statement of its own.
  Stmt query(const char* sql);
  // A one-off statement (not cached).
  Stmt prepare(std::string_view sql);

  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  [[noreturn]] void raise() const;  // throws StoreError with the connection's last message

 private:
  static Db openWith(const std::string& path, int extraFlags);
  void closeAll() noexcept;
  sqlite3* db_ = nullptr;
  struct Cached {
    sqlite3_stmt* stmt;
    bool busy;
  };
  std::unordered_map<const char*, Cached> cache_;  // nodes are stable, so busy flags can be pointed at
};

// SAVEPOINT ... RELEASE; rolled back when left without commit(). When the rollback itself fails,
// the outermost savepoint rolls back the whole transaction, and the savepoint is released in any
// case, so no later statement lands in a transaction that nothing commits.
class Savepoint {
 public:
  explicit Savepoint(Db& db);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  void commit();

 private:
  Db& db_;
  bool outermost_;  // the connection was in autocommit before: this savepoint began the transaction
  bool done_ = false;
};

// Runs body inside one savepoint: all of its statements commit together or not at all.
template <class F>
auto inTransaction(Db& db, F&& body) -> decltype(body()) {
  Savepoint sp(db);
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    sp.commit();
  } else {
    auto r = body();
    sp.commit();
    return r;
  }
}

}  // namespace plumo::storage
