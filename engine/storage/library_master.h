// The library's view of a notebook file: the master keys that make a file's identity (`notebook_id`,
// `notebook_name`, `notebook_color`, `notebook_subject`), ids, clock and the text form of paths.
// The file's keys win over library.db; they are written through SQLite only.
#pragma once

#include "engine/storage/sqlite_util.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plumo::storage::library {

// Wall clock as whole milliseconds since the epoch; 0 before 1970.
int64_t now_millis();

// A random version-4 uuid, the same form as object uuids.
std::string generate_notebook_id();

// A path as stored and compared: its bytes with every invalid UTF-8 sequence (each maximal
// ill-formed subpart, as every other stored text) replaced by one U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Absent when there is no row; throws when the value is not a BLOB of valid UTF-8.
std::optional<std::string> read_master_text(Db& db, const char* key);
// Absent when there is no row; throws "u32 master value bad length" for any length but 4.
std::optional<uint32_t> read_master_color(Db& db);

void write_master_bytes(Db& db, const char* key, std::string_view bytes);
void write_master_color(Db& db, uint32_t color);

}  // namespace plumo::storage::library
