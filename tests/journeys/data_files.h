// What the app wrote: the data directory's library and notebook files, read from a copy (with its
// write-ahead log) so that reading never touches the student's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/recognition_blob.h"
#include "engine/storage/stroke_blob.h"

namespace plumo::journey {

struct LibraryRow {
  std::string id, path, name, subject;
  uint32_t color = 0;
};

struct StrokeRow {
  int64_t id = 0, pageId = 0;
  plumo::storage::StoredStroke stroke;
};

struct NotebookContents {
  std::vector<int64_t> pages;  // in the notebook's page order
  std::vector<StrokeRow> strokes;
  std::vector<StrokeRow> on(int64_t page) const;
};

// The first file named `name` under `dir`, or empty.
std::string findFile(const std::string& dir, const std::string& name);
// The rows of the library.db under `dataDir`; nullopt when it cannot be read.
std::optional<std::vector<LibraryRow>> libraryRows(const std::string& dataDir);
// A notebook file's pages and strokes; nullopt when it cannot be read.
std::optional<NotebookContents> notebookContents(const std::string& path);
// The stored recognition rows of a notebook page (by page id); nullopt when none can be read.
std::optional<std::vector<plumo::storage::StoredSegment>> recognitionRows(const std::string& path, int64_t pageId);
// A fingerprint of a file's bytes (size and FNV-1a hash), for "unchanged" checks.
std::string fingerprint(const std::string& path);
// Every regular file under `dir` with its fingerprint, one per line, sorted.
std::string treeFingerprint(const std::string& dir);

}  // namespace plumo::journey
