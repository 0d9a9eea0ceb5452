// Reconciling library.db with the files of <dir>/notebooks: every *.plumo file is adopted from its
// master keys (the file wins), rows whose file is gone are dropped. Runs on a connection of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/library.h"

namespace plumo::storage::library {

struct ScannedLibrary {
  std::filesystem::path notebooks_dir;
  Db connection;
  std::vector<NotebookMeta> notebooks;
};

ScannedLibrary scan_library(const std::string& dir);

}  // namespace plumo::storage::library
