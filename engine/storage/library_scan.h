// Reconciling library.db with the files of <dir>/notebooks: every *.plumo file is adopted from its
// master keys (the file wins), rows whose file is gone are dropped. A file that cannot be read stays
// listed with the reason and is never written; its row is kept, or made from its file name. Runs on
// a connection of its own.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/library.h"

namespace plumo::storage::library {

struct ScannedLibrary {
  std::filesystem::path notebooks_dir;
  Db connection;
  std::vector<NotebookMeta> notebooks;
  std::map<std::string, std::string> damaged;  // path text -> why it cannot be read
};

ScannedLibrary scan_library(const std::string& dir);

// Sets each listed notebook's damage from the scan's findings.
void mark_damaged(std::vector<NotebookMeta>& list, const std::map<std::string, std::string>& damaged);

}  // namespace plumo::storage::library
