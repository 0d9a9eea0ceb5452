// Uuids, object_meta rows, tombstones and the identity backfill.
#include "engine/storage/identity.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace plumo::storage {
namespace {

// Overwrites b[6] and b[8] in the caller's buffer to set version 4 and the RFC variant: 0xFF
// becomes 0x4F in b[6] and 0xBF in b[8]. Only 16 bytes are read, so a longer digest is cut to its
// first half.
std::string uuidText(uint8_t b[16]) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}

// A missing row, a value that is not a BLOB, empty or invalid UTF-8 text and a failed query all
// give nullopt, which makes adopt fall back to random uuids.
std::optional<std::string> notebookId(Db& db) {
  try {
    auto q = db.query("SELECT bytes FROM master WHERE key = 'notebook_id'");
    if (!q.step() || q.columnType(0) != SQLITE_BLOB) return std::nullopt;
    std::string_view b = q.bytes(0);
    if (b.empty() || !wire::validUtf8(reinterpret_cast<const uint8_t*>(b.data()), b.size())) return std::nullopt;
    return std::string(b);
  } catch (const StoreError&) {
    return std::nullopt;
  }
}

bool hasMeta(Db& db, int64_t id) {
  auto q = db.query("SELECT COUNT(*) FROM object_meta WHERE object_id = ?");
  q.bind(1, id).one();
  return q.i64(0) != 0;
}

// OR IGNORE skips a row that would break a uniqueness constraint, without telling the caller. Zero
// times and an empty label are stored because the real creation time and author are not known
// here.
void backfill(Db& db, int64_t id, int64_t kind, const std::string& uuid) {
  db.query(
        "INSERT OR IGNORE INTO object_meta (object_id, uuid, kind, created_at, updated_at, updated_by) "
        "VALUES (?, ?, ?, 0, 0, '')")
      .bind(1, id)
      .bind(2, uuid)
      .bind(3, kind)
      .run();
}

}  // namespace

int64_t store_time(double ms) {
  if (std::isnan(ms)) return 0;
  // 2^63 is exact as a double while the int64 maximum is not, so the bounds are tested against it.
  // Casting a double outside the int64 range is undefined behaviour, hence the tests before the
  // cast.
  constexpr double two63 = 9223372036854775808.0;
  if (ms >= two63) return std::numeric_limits<int64_t>::max();
  if (ms <= -two63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

std::string fresh_object_uuid() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already filled.
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return uuidText(b);
}

// Equal arguments give an equal uuid. For kind 3 and path {0, 2} the hashed text is the tag, NUL,
// the notebook id, NUL, "3/0/2", then with content NUL, "content", NUL and the bytes. Changing the
// tag or this layout changes every derived uuid.
std::string derive_object_uuid(std::string_view notebook_id, uint64_t kind, const std::vector<uint64_t>& path,
                               const std::optional<std::string_view>& content) {
  std::string input("plumo/object/v1");
  input.push_back('\0');
  input.append(notebook_id);
  input.push_back('\0');
  input.append(std::to_string(kind));
  for (uint64_t n : path) input.append("/" + std::to_string(n));
  if (content) {
    input.push_back('\0');
    input.append("content");
    input.push_back('\0');
    input.append(*content);
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 16)
    throw std::runtime_error("sha-256 failed");
  return uuidText(digest);
}

bool is_uuid_v4_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = s[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 is the high digit of byte 6 and index 19 that of byte 8, the two bytes uuidText
  // forces; 0x80 to 0xBF gives 8, 9, a or b.
  return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

// A plain INSERT, unlike backfill, so a clash with an existing row is not passed over silently.
std::string stamp_identity(Db& db, int64_t object_id, int64_t kind, int64_t time, std::string_view label) {
  std::string uuid = fresh_object_uuid();
  db.query(
        "INSERT INTO object_meta (object_id, uuid, kind, created_at, updated_at, updated_by) "
        "VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, object_id)
      .bind(2, uuid)
      .bind(3, kind)
      .bind(4, time)
      .bind(5, time)
      .bind(6, label)
      .run();
  return uuid;
}

// The uuid and created_at stay as they are; an object without a meta row is left without one.
void touch_identity(Db& db, int64_t object_id, int64_t time, std::string_view label) {
  db.query("UPDATE object_meta SET updated_at = ?, updated_by = ? WHERE object_id = ?")
      .bind(1, time)
      .bind(2, label)
      .bind(3, object_id)
      .run();
}

std::optional<std::string> object_uuid(Db& db, int64_t object_id) {
  try {
    auto q = db.query("SELECT uuid FROM object_meta WHERE object_id = ?");
    q.bind(1, object_id);
    if (!q.step()) return std::nullopt;
    return q.text(0);
  } catch (const StoreError&) {
    return std::nullopt;
  }
}

// Where the uuid already has a tombstone, REPLACE drops the old row whole, so the latest time,
// label and page win.
void tombstone(Db& db, std::string_view uuid, int64_t kind, int64_t time, std::string_view label,
               const std::optional<std::string>& page_uuid) {
  if (page_uuid) {
    db.query(
          "INSERT OR REPLACE INTO object_tombstones (uuid, kind, deleted_at, deleted_by, page_uuid) "
          "VALUES (?, ?, ?, ?, ?)")
        .bind(1, uuid)
        .bind(2, kind)
        .bind(3, time)
        .bind(4, label)
        .bind(5, *page_uuid)
        .run();
  } else {
    // The page_uuid column is not named here, so it takes its schema default.
    db.query("INSERT OR REPLACE INTO object_tombstones (uuid, kind, deleted_at, deleted_by) VALUES (?, ?, ?, ?)")
        .bind(1, uuid)
        .bind(2, kind)
        .bind(3, time)
        .bind(4, label)
        .run();
  }
}

std::string page_uuid_of(NotebookStore& store, uint32_t index) {
  int64_t row = page_row_id(store, index);
  auto uuid = object_uuid(store.conn, row);
  if (!uuid) throw StoreError("page " + std::to_string(index) + " has no identity yet");
  return *uuid;
}

int64_t insert_with_identity(Db& db, int64_t type, int64_t page_id, const void* bytes, size_t size, int64_t time,
                             std::string_view label) {
  return inTransaction(db, [&] {
    db.query("INSERT INTO objects (type, page_id, bytes) VALUES (?, ?, ?)")
        .bind(1, type)
        .bind(2, page_id)
        .bindBlob(3, bytes, size)
        .run();
    // Read before stamp_identity, whose own INSERT can change the last row id.
    int64_t id = db.lastInsertId();
    stamp_identity(db, id, type, time, label);
    return id;
  });
}

// Opens no transaction itself; callers wrap it in one so that tombstone and deletions take effect
// together.
bool delete_object(Db& db, int64_t id, int64_t type, int64_t time, std::string_view label,
                   const std::optional<std::string>& page_uuid) {
  {
    auto q = db.query("SELECT COUNT(*) FROM objects WHERE id = ? AND type = ?");
    q.bind(1, id).bind(2, type).one();
    if (q.i64(0) == 0) return false;
  }
  // The uuid lives in the meta row, so it must be read before that row is deleted.
  if (auto uuid = object_uuid(db, id)) tombstone(db, *uuid, type, time, label, page_uuid);
  db.query("DELETE FROM object_meta WHERE object_id = ?").bind(1, id).run();
  db.query("DELETE FROM objects WHERE id = ? AND type = ?").bind(1, id).bind(2, type).run();
  return true;
}

// Objects that already have a meta row are skipped, so repeated runs are harmless. The order of
// `pages` matters, because a page's position goes into its derived uuid and those of its strokes.
void adopt(Db& db, const std::vector<int64_t>& pages) {
  std::optional<std::string> nbId = notebookId(db);
  auto uuidFor = [&](uint64_t kind, const std::vector<uint64_t>& path, std::optional<std::string_view> content) {
    return nbId ? derive_object_uuid(*nbId, kind, path, content) : fresh_object_uuid();
  };
  for (size_t p = 0; p < pages.size(); ++p) {
    int64_t page = pages[p];
    if (!hasMeta(db, page)) backfill(db, page, OBJ_PAGE, uuidFor(OBJ_PAGE, {p}, std::nullopt));
    struct Row {
      int64_t id;
      std::string bytes;
    };
    // Rows are gathered first, so the SELECT is finished before backfill writes.
    std::vector<Row> strokes;
    {
      auto q = db.query("SELECT id, bytes FROM objects WHERE page_id = ? AND type = ? ORDER BY id");
      q.bind(1, page).bind(2, static_cast<int64_t>(OBJ_STROKE));
      while (q.step()) {
        if (q.columnType(0) != SQLITE_INTEGER) continue;  // unreadable rows do not take a position
        strokes.push_back({q.i64(0), std::string(q.bytes(1))});
      }
    }
    // Strokes that already have identity still take a position: with ids 10, 12 and 15, where 12
    // has a meta row, 15 is derived with s = 2, not 1.
    for (size_t s = 0; s < strokes.size(); ++s) {
      if (hasMeta(db, strokes[s].id)) continue;
      backfill(db, strokes[s].id, OBJ_STROKE, uuidFor(OBJ_STROKE, {p, s}, std::string_view(strokes[s].bytes)));
    }
  }
}

}  // namespace plumo::storage
