/*
 * Reads and writes the identity values in a notebook file's `master` table, and supplies the ids,
 * times and path texts that go with them. Both readers share one blob lookup and add their own
 * check; both writers end in one upsert. A missing value comes back as nullopt and a malformed one
 * throws, which lets the scan fill in the first and mark the file damaged for the second.
 */
#include "engine/storage/library_master.h"

#include <chrono>

#include "engine/bridge/wire.h"
#include "engine/storage/blob_io.h"
#include "engine/storage/identity.h"

namespace plumo::storage::library {

int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

std::string generate_notebook_id() { return fresh_object_uuid(); }

// Names that differ only in invalid bytes can give the same text, so the scan opens files by their
// path and uses this text as the key.
std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

namespace {

// The stored value of `key`, absent when there is no row; throws when it is not a BLOB.
std::optional<std::string> read_master_blob(Db& db, const char* key) {
  auto q = db.query("SELECT bytes FROM master WHERE key = ?1");
  q.bind(1, std::string_view(key));
  if (!q.step()) return std::nullopt;
  // SQLite does not enforce the declared BLOB type, so the stored type is checked before the bytes
  // are used.
  if (q.columnType(0) != SQLITE_BLOB) throw StoreError(std::string("master value ") + key + " is not a blob");
  auto v = q.blob(0);
  return std::string(v.begin(), v.end());
}

}  // namespace

std::optional<std::string> read_master_text(Db& db, const char* key) {
  auto v = read_master_blob(db, key);
  if (v && !wire::validUtf8(reinterpret_cast<const uint8_t*>(v->data()), v->size())) {
    throw StoreError(std::string("master value ") + key + " is not valid UTF-8");
  }
  return v;
}

std::optional<uint32_t> read_master_color(Db& db) {
  auto v = read_master_blob(db, "notebook_color");
  if (!v) return std::nullopt;
  if (v->size() != 4) throw StoreError("u32 master value bad length");
  auto b = reinterpret_cast<const uint8_t*>(v->data());
  // Least significant byte first: F5 8E 6C FF reads as 0xFF6C8EF5.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void write_master_bytes(Db& db, const char* key, std::string_view bytes) {
  // ON CONFLICT(key) needs the UNIQUE constraint on `key`, which the scan's CREATE TABLE declares.
  auto q = db.query(
              "INSERT INTO master (key, bytes) VALUES (?1, ?2) "
              "ON CONFLICT(key) DO UPDATE SET bytes = excluded.bytes");
  q.bind(1, std::string_view(key)).bindBlob(2, bytes.data(), bytes.size()).run();
}

void write_master_color(Db& db, uint32_t color) {
  const char b[4] = {static_cast<char>(color & 0xFF), static_cast<char>(color >> 8 & 0xFF),
                     static_cast<char>(color >> 16 & 0xFF), static_cast<char>(color >> 24 & 0xFF)};
  // The length is passed explicitly because the bytes have no terminator and may include zeros.
  write_master_bytes(db, "notebook_color", std::string_view(b, 4));
}

}  // namespace plumo::storage::library
