#include "engine/storage/snapshot.h"

#include <cstring>
#include <string>

#include "engine/storage/notebook_store.h"

namespace plumo::storage {

namespace {

// Defence for databases that arrive from elsewhere: no schema tricks, no triggers, no side-effect
// functions reached from the schema, and cell sizes checked as pages are read.
void harden(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

}  // namespace

Db open_snapshot(std::string_view image) {
  if (image.empty()) throw StoreError(kEmptySnapshot);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    throw StoreError(msg);
  }
  harden(raw);
  Db db(raw);
  db.exec("PRAGMA cell_size_check = ON;");

  auto* buf = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  if (buf == nullptr) {
    throw StoreError("sqlite3_malloc64 failed for " + std::to_string(image.size()) + " bytes");
  }
  std::memcpy(buf, image.data(), image.size());
  // Images of WAL files say so in the header, and SQLite will not run an in-memory database that way.
  for (size_t at : {size_t{18}, size_t{19}})
    if (at < image.size() && buf[at] == 2) buf[at] = 1;
  // From here the buffer belongs to SQLite, failure included.
  rc = sqlite3_deserialize(db.raw(), "main", buf, static_cast<sqlite3_int64>(image.size()),
                           static_cast<sqlite3_int64>(image.size()),
                           SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (rc != SQLITE_OK) throw StoreError(sqlite3_errstr(rc));
  return db;
}

Blob serialize_database(Db& db) {
  sqlite3_int64 size = 0;
  if (unsigned char* own = sqlite3_serialize(db.raw(), "main", &size, SQLITE_SERIALIZE_NOCOPY)) {
    return Blob(own, own + size);
  }
  unsigned char* copy = sqlite3_serialize(db.raw(), "main", &size, 0);
  if (copy == nullptr) throw StoreError(sqlite3_errstr(SQLITE_NOMEM));
  Blob out(copy, copy + size);
  sqlite3_free(copy);
  return out;
}

Blob storage_snapshot_bytes() {
  return access_store([](NotebookStore& s) { return serialize_database(s.conn); });
}

uint32_t restore_snapshot(std::string_view image) { return install_store(open_snapshot(image)); }

}  // namespace plumo::storage

namespace plumo::bridge::ops {

namespace {

std::string_view view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

Outcome<Bytes> storage_snapshot() {
  return storage::answer([] { return storage::storage_snapshot_bytes(); });
}

Outcome<uint32_t> storage_restore(Bytes snapshot) {
  return storage::answer([&] { return storage::restore_snapshot(view(snapshot)); });
}

}  // namespace plumo::bridge::ops
