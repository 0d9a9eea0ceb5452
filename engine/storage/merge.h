// The merge of two copies of one notebook without a common ancestor. Objects pair up by uuid;
// tombstones tell "added there" from "deleted here". Everything is written into the local copy,
// which becomes the result; the other copy is only read. A page deleted on one side and drawn on
// by the other is kept and left to the student as a pending decision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/sqlite_util.h"

namespace plumo::storage {

struct MergeReport {
  uint64_t pagesAdded = 0;
  uint64_t strokesAdded = 0;
  uint64_t erasures = 0;
  uint64_t objectsAdded = 0;
  uint64_t objectsUpdated = 0;
  std::vector<std::string> contested;  // page uuids that got a decision, in the order raised
};

struct MergedDocument {
  Blob document;
  MergeReport report;
};

// An image opened as a private copy, its schema brought up to date and its objects given identity.
struct MergeCopy {
  Db db;
  std::vector<int64_t> pages;  // page row ids in page order
};
MergeCopy prepare_merge_copy(std::string_view image);

MergeReport merge_copies(MergeCopy& local, MergeCopy& other, int64_t now);

MergedDocument merge_snapshot_bytes(std::string_view local, std::string_view other, int64_t now);

// Merges the other image into the open notebook, which becomes the merged in-memory copy.
MergeReport merge_into_open_notebook(std::string_view other, int64_t now);

}  // namespace plumo::storage
