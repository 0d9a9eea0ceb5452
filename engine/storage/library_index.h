// library.db: the `notebooks` table and the statements both the scan and the operations run on it.
#pragma once

#include "engine/storage/sqlite_util.h"

#include <vector>

#include "engine/storage/library.h"

namespace plumo::storage::library {

// Executed on every open; safe on an existing file.
void apply_library_schema(Db& db);

// Most recently opened first, then most recently changed; rows of the wrong types are left out.
std::vector<NotebookMeta> list_notebooks(Db& db);

// A new row with created_at = updated_at = meta.createdAt and last_opened 0.
void insert_notebook_row(Db& db, const NotebookMeta& meta);

}  // namespace plumo::storage::library
