// The library slot and the operations on an open library. Each holds the library lock for its whole
// run, notebook-file work included; only library_open scans outside it and takes it to swap.
#include "engine/storage/library.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "engine/storage/library_index.h"
#include "engine/storage/library_master.h"
#include "engine/storage/library_scan.h"

namespace plumo::storage::library {

namespace {

namespace fs = std::filesystem;

struct OpenLibrary {
  fs::path notebooks_dir;
  Db connection;
  std::map<std::string, std::string> damaged;  // as the open found them
};

std::mutex library_lock;
std::optional<OpenLibrary> library_slot;

template <class F>
auto with_library(F&& f) {
  std::lock_guard lock(library_lock);
  if (!library_slot) throw StoreError("library not open");
  return f(*library_slot);
}

std::string notebook_path_of(Db& db, const std::string& id) {
  try {
    auto q = db.query("SELECT path FROM notebooks WHERE id = ?1");
    q.bind(1, id);
    if (q.step() && q.columnType(0) == SQLITE_TEXT) return q.text(0);
  } catch (const StoreError&) {
  }
  throw StoreError("notebook not found");
}

const char* kBaseNotebookSchema =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS master (key TEXT UNIQUE NOT NULL, bytes BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS objects (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, page_id INTEGER,"
    " bytes BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_objects_page ON objects (page_id);"
    "CREATE TABLE IF NOT EXISTS rasters (id INTEGER PRIMARY KEY REFERENCES objects (id), data BLOB NOT NULL);";

// A damaged file is never opened for writing: SQLite could leave side files beside it or change it.
void refuse_damaged(const OpenLibrary& lib, const std::string& path) {
  if (auto it = lib.damaged.find(path); it != lib.damaged.end()) throw StoreError(it->second);
}

// Opens the notebook file, lets `write` put its master keys, and closes it before the row changes.
template <class F>
void write_notebook_file(const std::string& path, F&& write) {
  Db db = Db::open(path);
  write(db);
}

// The file and its write-ahead-log side files; failures are ignored.
void remove_notebook_files(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
}

}  // namespace

std::vector<NotebookMeta> library_open(const std::string& dir) {
  ScannedLibrary scanned = scan_library(dir);
  std::lock_guard lock(library_lock);
  library_slot.reset();
  library_slot.emplace(
      OpenLibrary{std::move(scanned.notebooks_dir), std::move(scanned.connection), std::move(scanned.damaged)});
  return std::move(scanned.notebooks);
}

std::vector<NotebookMeta> library_list() {
  return with_library([](OpenLibrary& lib) {
    auto list = list_notebooks(lib.connection);
    mark_damaged(list, lib.damaged);
    return list;
  });
}

NotebookMeta library_create(const std::string& name, uint32_t color, const std::string& subject) {
  return with_library([&](OpenLibrary& lib) {
    NotebookMeta m{generate_notebook_id(), "", name, color, subject, 0, 0, 0};
    fs::path file = lib.notebooks_dir / (m.id + ".plumo");
    m.path = path_text(file);
    write_notebook_file(file.native(), [&](Db& db) {
      db.exec(kBaseNotebookSchema);
      db.exec(
           "INSERT INTO objects (type, page_id, bytes) VALUES (0, NULL, X'');"
           "INSERT INTO objects (type, page_id, bytes) VALUES (1, NULL, X'');");
      write_master_bytes(db, "notebook_id", m.id);
      write_master_bytes(db, "notebook_name", name);
      write_master_color(db, color);
      write_master_bytes(db, "notebook_subject", subject);
    });
    m.createdAt = m.updatedAt = now_millis();
    insert_notebook_row(lib.connection, m);
    return m;
  });
}

NotebookMeta library_duplicate(const std::string& id) {
  return with_library([&](OpenLibrary& lib) {
    Db& index = lib.connection;
    NotebookMeta src;
    try {
      auto q = index.query("SELECT path, name, color, subject FROM notebooks WHERE id = ?1");
      q.bind(1, id);
      if (!q.step() || q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_TEXT || q.columnType(3) != SQLITE_TEXT) {
        throw StoreError("");
      }
      src = {id, q.text(0), q.text(1), static_cast<uint32_t>(q.i64(2)), q.text(3), 0, 0, 0};
    } catch (const StoreError&) {
      throw StoreError("notebook not found");
    }
    refuse_damaged(lib, src.path);
    NotebookMeta copy{generate_notebook_id(), "", src.name + " copy", src.color, src.subject, 0, 0, 0};
    copy.path = path_text(lib.notebooks_dir / (copy.id + ".plumo"));
    // A source whose file is gone would copy into an empty file that then lists as a notebook.
    std::error_code ec;
    if (!fs::is_regular_file(src.path, ec)) throw StoreError("notebook file not found: " + src.path);
    const bool taken = fs::exists(copy.path, ec);  // VACUUM INTO then refuses; never remove it
    try {
      // VACUUM INTO reads through the source's write-ahead log, so the copy holds every commit.
      Db source = Db::openExisting(src.path);
      source.query("VACUUM INTO ?1").bind(1, copy.path).run();
    } catch (const StoreError&) {
      if (!taken) remove_notebook_files(copy.path);  // a copy cut short is no notebook
      throw;
    }
    write_notebook_file(copy.path, [&](Db& db) { write_master_bytes(db, "notebook_id", copy.id); });
    write_notebook_file(copy.path, [&](Db& db) { write_master_bytes(db, "notebook_name", copy.name); });
    copy.createdAt = copy.updatedAt = now_millis();
    insert_notebook_row(index, copy);
    return copy;
  });
}

void library_delete(const std::string& id) {
  with_library([&](OpenLibrary& lib) {
    std::string path = notebook_path_of(lib.connection, id);
    if (::unlink(path.c_str()) != 0) {
      throw StoreError("could not delete " + path + ": " + std::strerror(errno));
    }
    remove_notebook_files(path);
    lib.connection.query("DELETE FROM notebooks WHERE id = ?1").bind(1, id).run();
    return 0;
  });
}

void library_mark_opened(const std::string& id) {
  with_library([&](OpenLibrary& lib) {
    lib.connection.query("UPDATE notebooks SET last_opened = ?1 WHERE id = ?2")
        .bind(1, now_millis())
        .bind(2, id)
        .run();
    return 0;
  });
}

namespace {

// The file first, so a failed master write leaves the row as it was.
template <class W, class B>
void update_key(const std::string& id, const char* rowUpdate, W&& writeFile, B&& bindValue) {
  with_library([&](OpenLibrary& lib) {
    std::string path = notebook_path_of(lib.connection, id);
    refuse_damaged(lib, path);
    write_notebook_file(path, writeFile);
    auto q = lib.connection.prepare(rowUpdate);
    bindValue(q);
    q.bind(2, now_millis()).bind(3, id).run();
    return 0;
  });
}

}  // namespace

void library_rename(const std::string& id, const std::string& name) {
  update_key(
      id, "UPDATE notebooks SET name = ?1, updated_at = ?2 WHERE id = ?3",
      [&](Db& db) { write_master_bytes(db, "notebook_name", name); }, [&](Stmt& q) { q.bind(1, name); });
}

void library_set_color(const std::string& id, uint32_t color) {
  update_key(
      id, "UPDATE notebooks SET color = ?1, updated_at = ?2 WHERE id = ?3",
      [&](Db& db) { write_master_color(db, color); }, [&](Stmt& q) { q.bind(1, int64_t{color}); });
}

void library_set_subject(const std::string& id, const std::string& subject) {
  update_key(
      id, "UPDATE notebooks SET subject = ?1, updated_at = ?2 WHERE id = ?3",
      [&](Db& db) { write_master_bytes(db, "notebook_subject", subject); },
      [&](Stmt& q) { q.bind(1, subject); });
}

}  // namespace plumo::storage::library
