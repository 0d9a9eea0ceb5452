// Snapshot images: a whole notebook database as one byte string in the SQLite file format, and the
// private in-memory copies made from them. Images come from other devices, so a copy is opened in
// SQLite's defensive configuration with triggers off and an untrusted schema.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/sqlite_util.h"

namespace plumo::storage {

inline constexpr const char* kEmptySnapshot = "empty snapshot";

// A private in-memory database holding a copy of the image; the caller's bytes are not touched.
// Nothing in the image is checked here: a non-database fails at its first statement.
Db open_snapshot(std::string_view image);

// The main database of a connection as an image: SQLite's own memory for an in-memory copy,
// else a serialised copy (for a file, every committed page, those in the write-ahead log included).
Blob serialize_database(Db& db);

// The image of the open notebook ("DB not open" when there is none).
Blob storage_snapshot_bytes();
// Prepares the image as a notebook without the store lock, then makes it the open notebook.
uint32_t restore_snapshot(std::string_view image);

}  // namespace plumo::storage
