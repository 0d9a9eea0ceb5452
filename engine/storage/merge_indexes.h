// What the merge reads from a prepared copy: tombstones and uuids by kind (hash maps keyed by uuid
// text), the page list in page order, and one page's objects of one type with their identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/storage/sqlite_util.h"

namespace plumo::storage {

struct Tombstone {
  int64_t deleted_at = 0;
  std::string deleted_by;
  std::optional<std::string> page_uuid;
};
using TombstoneIndex = std::unordered_map<std::string, Tombstone>;
using UuidIndex = std::unordered_map<std::string, int64_t>;  // uuid -> row id

TombstoneIndex load_tombstones(Db& db, int64_t kind);
UuidIndex load_uuid_index(Db& db, int64_t kind);


struct ObjectRow {
  std::string uuid;
  Blob bytes;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string updated_by;
};

// Every uuid with a tombstone, of any kind.
std::unordered_set<std::string> load_tombstoned_uuids(Db& db);

// `updated_by` of the first object with identity on the page (any type, by row id) whose uuid is
// not in `known`; none when there is no such object.
std::optional<std::string> first_author_not_in(Db& db, int64_t page_id, const std::unordered_set<std::string>& known);

// `updated_by` of the page when it was touched after `after` and holds content without identity
// (a text block, a non-empty script slot): such content cannot be matched across copies, so the
// page's own change time stands for it. None otherwise.
std::optional<std::string> untracked_content_changed_after(Db& db, int64_t page_id, int64_t after);

// Objects of `type` on the page with identity, by ascending row id; unreadable rows are left out,
// and a failure while stepping ends the list.
std::vector<ObjectRow> objects_on_page(Db& db, int64_t page_id, int64_t type);

}  // namespace plumo::storage
