#include "engine/storage/library_scan.h"

#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "engine/bridge/wire.h"
#include "engine/storage/library_index.h"
#include "engine/storage/library_master.h"
#include "engine/storage/library_probe.h"

namespace plumo::storage::library {

namespace {

namespace fs = std::filesystem;

struct IndexRow {
  std::string id, name, subject;
  uint32_t color = 0;
};

// What a notebook file says about itself, with the index row filling the keys it lacks.
struct FileKeys {
  std::string id, name, subject;
  uint32_t color = 0;
};

// The last path component for log lines, or "?" when it is not valid text.
std::string display_name(const fs::path& p) {
  std::string n = p.filename().native();
  return wire::validUtf8(reinterpret_cast<const uint8_t*>(n.data()), n.size()) ? n : "?";
}

// The file name without its extension when that is text, else "Untitled".
std::string name_from_file(const fs::path& file) {
  std::string stem = file.stem().native();
  return wire::validUtf8(reinterpret_cast<const uint8_t*>(stem.data()), stem.size()) ? stem : "Untitled";
}

// Inside the notebook file; any failure here marks the file damaged.
FileKeys read_file_keys(const fs::path& file, const std::optional<IndexRow>& row) {
  Db db = Db::open(file.native());
  db.exec("CREATE TABLE IF NOT EXISTS master (key TEXT UNIQUE NOT NULL, bytes BLOB NOT NULL)");
  FileKeys k;
  if (auto id = read_master_text(db, "notebook_id")) {
    k.id = *id;
  } else {
    k.id = row ? row->id : generate_notebook_id();
    write_master_bytes(db, "notebook_id", k.id);
  }
  if (auto name = read_master_text(db, "notebook_name")) {
    k.name = *name;
  } else {
    k.name = row ? row->name : name_from_file(file);
    write_master_bytes(db, "notebook_name", k.name);
  }
  if (auto color = read_master_color(db)) {
    k.color = *color;
  } else {
    k.color = row ? row->color : kDefaultColor;
    write_master_color(db, k.color);
  }
  auto subject = read_master_text(db, "notebook_subject");
  k.subject = subject ? *subject : row ? row->subject : "";
  return k;
}

// On library.db; any failure here ends the whole open.
void upsert_row(Db& db, const std::string& path, const FileKeys& k, int64_t now) {
  db.query("DELETE FROM notebooks WHERE path = ?1 AND id <> ?2").bind(1, path).bind(2, k.id).run();
  bool exists = false;
  try {
    auto q = db.query("SELECT id FROM notebooks WHERE id = ?1 LIMIT 1");
    exists = q.bind(1, k.id).step();
  } catch (const StoreError&) {
    exists = false;
  }
  if (exists) {
    auto q = db.query(
                "UPDATE notebooks SET path = ?1, name = ?2, color = ?3, subject = ?4, updated_at = ?5 "
                "WHERE id = ?6");
    q.bind(1, path).bind(2, k.name).bind(3, int64_t{k.color}).bind(4, k.subject).bind(5, now).bind(6, k.id);
    q.run();
  } else {
    insert_notebook_row(db, {k.id, path, k.name, k.color, k.subject, 0, now, now});
  }
}

// A row for a damaged file the index does not know yet, so it is listed and can be deleted. Its id
// lives only in the index; once the file reads again, the id the file carries wins.
void keep_damaged_row(Db& db, const fs::path& file, const std::string& path) {
  int64_t now = now_millis();
  try {
    insert_notebook_row(db, {generate_notebook_id(), path, name_from_file(file), kDefaultColor, "", 0, now, now});
  } catch (const StoreError& e) {  // an unreadable row already claims the path: the file stays unlisted
    std::cerr << "[library] cannot list " << display_name(file) << ": " << e.what() << "\n";
  }
}

std::vector<fs::path> list_notebook_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    const fs::path& p = it->path();
    if (p.extension() == ".plumo") out.push_back(p);
    it.increment(ec);
  }
  return out;
}

}  // namespace

ScannedLibrary scan_library(const std::string& dir) {
  fs::path notebooks = fs::path(dir) / "notebooks";
  std::error_code ec;
  fs::create_directories(notebooks, ec);
  if (ec) throw StoreError("could not create " + path_text(notebooks) + ": " + ec.message());

  Db db = Db::open((fs::path(dir) / "library.db").native());
  apply_library_schema(db);

  std::vector<fs::path> files = list_notebook_files(notebooks);
  std::set<std::string> onDisk;
  for (const auto& f : files) onDisk.insert(path_text(f));

  std::vector<std::string> gone;
  {
    auto q = db.query("SELECT id, path FROM notebooks");
    while (q.step()) {
      if (q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_TEXT) continue;
      if (!onDisk.count(q.text(1))) gone.push_back(q.text(0));
    }
  }
  for (const auto& id : gone) db.query("DELETE FROM notebooks WHERE id = ?1").bind(1, id).run();

  std::map<std::string, IndexRow> rows;
  {
    auto q = db.query("SELECT path, id, name, color, subject FROM notebooks");
    while (q.step()) {
      if (q.columnType(0) != SQLITE_TEXT || q.columnType(1) != SQLITE_TEXT || q.columnType(2) != SQLITE_TEXT ||
          q.columnType(3) != SQLITE_INTEGER || q.columnType(4) != SQLITE_TEXT) {
        continue;
      }
      rows[q.text(0)] = {q.text(1), q.text(2), q.text(4), static_cast<uint32_t>(q.i64(3))};
    }
  }

  std::map<std::string, std::string> damaged;
  // Which file of this scan claimed each id, so a second claimant is reported rather than lost quietly.
  std::unordered_map<std::string, fs::path> claimedBy;
  for (const auto& file : files) {
    std::string text = path_text(file);
    std::optional<IndexRow> row;
    if (auto it = rows.find(text); it != rows.end()) row = it->second;
    FileKeys keys;
    std::string damage = header_damage(file);
    if (damage.empty()) {
      try {
        keys = read_file_keys(file, row);
      } catch (const StoreError& e) {
        damage = e.what();
      }
    }
    if (!damage.empty()) {
      std::cerr << "[library] cannot read " << display_name(file) << ": " << damage << "\n";
      damaged[text] = damage;
      if (!row) keep_damaged_row(db, file, text);
      continue;
    }
    auto [it, fresh] = claimedBy.emplace(keys.id, file);
    if (!fresh) {
      std::cerr << "[library] duplicate notebook_id " << keys.id << " in " << display_name(it->second) << " and "
                << display_name(file) << ": listing " << display_name(file) << "\n";
      it->second = file;
    }
    upsert_row(db, text, keys, now_millis());
  }

  auto list = list_notebooks(db);
  mark_damaged(list, damaged);
  return {notebooks, std::move(db), std::move(list), std::move(damaged)};
}

void mark_damaged(std::vector<NotebookMeta>& list, const std::map<std::string, std::string>& damaged) {
  for (auto& m : list) {
    auto it = damaged.find(m.path);
    m.damage = it == damaged.end() ? std::string() : it->second;
  }
}

}  // namespace plumo::storage::library
