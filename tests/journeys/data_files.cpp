/*
 * Reads the app's SQLite files and fingerprints files on disk. A database read opens a temporary
 * Copy, runs its queries and returns plain values that outlive it; an unreadable database becomes
 * nullopt, which keeps it apart from one without rows. The fingerprints read the original files as
 * plain bytes, and the one for a folder joins those of its files into a single comparable text.
 */
#include "tests/journeys/data_files.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace plumo::journey {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// A private copy of the database and its log, removed with the handle's folder.
class Copy {
 public:
  // Any failure leaves db() null, which the readers check. The folder is recorded as soon as it
  // exists, so the destructor removes it even when a later step fails.
  explicit Copy(const std::string& path) {
    std::string t = (fs::temp_directory_path() / "plumo-journey-read-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return;
    dir_ = t;
    std::error_code ec;
    std::string target = dir_ + "/copy.db";
    fs::copy_file(path, target, ec);
    if (ec) return;
    // SQLite finds the log by the database's name plus "-wal", so the copy must follow that
    // naming; without the log, recent commits not yet moved into the main file would be missing.
    if (fs::exists(path + "-wal")) fs::copy_file(path + "-wal", target + "-wal", ec);
    sqlite3* raw = nullptr;
    // Opened for writing because SQLite may have to recover the log. A failed open can still yield
    // a handle, which needs closing too.
    if (sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) db_.reset(raw);
    else sqlite3_close(raw);
  }
  ~Copy() {
    // The database is closed before its folder is deleted.
    db_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  sqlite3* db() const { return db_.get(); }

 private:
  std::string dir_;
  DbPtr db_;
};

// SQLite's text lasts only until the next step or finalize, so it is copied; NULL becomes an empty
// string.
std::string column(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

std::vector<StrokeRow> NotebookContents::on(int64_t page) const {
  std::vector<StrokeRow> out;
  for (const auto& s : strokes)
    if (s.pageId == page) out.push_back(s);
  return out;
}

std::string findFile(const std::string& dir, const std::string& name) {
  std::error_code ec;
  // The error-code forms end the search on a failure instead of throwing, so a missing folder
  // gives an empty result.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) return it->path().string();
  return "";
}

std::optional<std::vector<LibraryRow>> libraryRows(const std::string& dataDir) {
  std::string path = findFile(dataDir, "library.db");
  if (path.empty()) return std::nullopt;
  Copy copy(path);
  if (copy.db() == nullptr) return std::nullopt;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(copy.db(), "SELECT id, path, name, color, subject FROM notebooks ORDER BY created_at", -1, &s,
                         nullptr) != SQLITE_OK)
    return std::nullopt;
  std::vector<LibraryRow> rows;
  // Column 4 comes before 3 because the struct declares subject ahead of color. The cast keeps the
  // low 32 bits, so -16777216 and 4278190080 both give 0xFF000000.
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.push_back({column(s, 0), column(s, 1), column(s, 2), column(s, 4), static_cast<uint32_t>(sqlite3_column_int64(s, 3))});
  sqlite3_finalize(s);
  return rows;
}

std::optional<NotebookContents> notebookContents(const std::string& path) {
  Copy copy(path);
  if (copy.db() == nullptr) return std::nullopt;
  NotebookContents out;
  sqlite3_stmt* s = nullptr;
  std::vector<int64_t> ids;
  if (sqlite3_prepare_v2(copy.db(), "SELECT id FROM objects WHERE type = 1 ORDER BY id", -1, &s, nullptr) != SQLITE_OK)
    return std::nullopt;
  while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
  sqlite3_finalize(s);
  // The page order record: the page ids as 8-byte integers; pages it misses follow in id order.
  std::vector<int64_t> order;
  // A missing record or table is no failure: the order stays empty and the pages follow by id.
  if (sqlite3_prepare_v2(copy.db(), "SELECT bytes FROM master WHERE key = 'page_order'", -1, &s, nullptr) == SQLITE_OK) {
    if (sqlite3_step(s) == SQLITE_ROW) {
      const auto* b = static_cast<const char*>(sqlite3_column_blob(s, 0));
      int n = sqlite3_column_bytes(s, 0);
      // A trailing part shorter than 8 bytes is ignored: 20 bytes hold two ids.
      for (int off = 0; b != nullptr && off + 8 <= n; off += 8) {
        int64_t id;
        // Copied bytewise because the blob need not be aligned for an int64; the bytes are taken
        // in the machine's own order.
        std::memcpy(&id, b + off, 8);
        // Ids in the record without a page object are dropped.
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) order.push_back(id);
      }
    }
    sqlite3_finalize(s);
  }
  // With pages 1, 2, 3, 4 and a record of 3, 1, the result is 3, 1, 2, 4.
  for (int64_t id : ids)
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  out.pages = order;
  if (sqlite3_prepare_v2(copy.db(), "SELECT id, page_id, bytes FROM objects WHERE type = 3 ORDER BY id", -1, &s,
                         nullptr) != SQLITE_OK)
    return std::nullopt;
  while (sqlite3_step(s) == SQLITE_ROW) {
    // The view points into SQLite's memory and ends with the next step, so the row is decoded
    // right away.
    std::string_view bytes(static_cast<const char*>(sqlite3_column_blob(s, 2)), sqlite3_column_bytes(s, 2));
    auto decoded = plumo::storage::decode_stroke_blob(bytes);
    // Rows that do not decode are skipped, so there can be fewer strokes than stored rows.
    if (auto* stroke = std::get_if<plumo::storage::StoredStroke>(&decoded))
      out.strokes.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), std::move(*stroke)});
  }
  sqlite3_finalize(s);
  return out;
}

std::optional<std::vector<plumo::storage::StoredSegment>> recognitionRows(const std::string& path, int64_t pageId) {
  Copy copy(path);
  if (copy.db() == nullptr) return std::nullopt;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(copy.db(),
                         "SELECT r.bytes FROM page_recognitions r JOIN object_meta m ON r.page_uuid = m.uuid "
                         "WHERE m.object_id = ?",
                         -1, &s, nullptr) != SQLITE_OK)
    return std::nullopt;
  // Recognitions are keyed by the page's uuid, so the join leads there from the object id. Bind
  // positions count from 1.
  sqlite3_bind_int64(s, 1, pageId);
  std::optional<std::vector<plumo::storage::StoredSegment>> out;
  if (sqlite3_step(s) == SQLITE_ROW) {
    std::string_view bytes(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    auto decoded = plumo::storage::decode_recognition_blob(bytes);
    // A decoded but empty list is returned as such; nullopt means no row or one that did not
    // decode.
    if (auto* rows = std::get_if<std::vector<plumo::storage::StoredSegment>>(&decoded)) out = std::move(*rows);
  }
  // Has to precede the Copy's end: sqlite3_close refuses a database with open statements.
  sqlite3_finalize(s);
  return out;
}

std::string fingerprint(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing";
  uint64_t h = 1469598103934665603ull, size = 0;
  char buf[65536];
  // The last read usually falls short and reports failure, yet its bytes count: 70000 bytes come
  // as 65536 and then 4464.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    // Without the unsigned cast, bytes from 0x80 up could be sign-extended and disturb the upper
    // bits of the hash.
    for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    size += static_cast<uint64_t>(in.gcount());
  }
  std::ostringstream out;
  // The size is written before the switch to hex, so it stays decimal.
  out << size << ":" << std::hex << h;
  return out.str();
}

std::string treeFingerprint(const std::string& dir) {
  // Keys are relative paths and the map sorts them, so neither the folder's location nor the
  // listing order affects the result.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = fingerprint(it->path().string());
  std::string out;
  for (const auto& [name, print] : files) out += name + " " + print + "\n";
  return out;
}

}  // namespace plumo::journey
