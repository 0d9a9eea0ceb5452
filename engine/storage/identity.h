// Object identity: uuids (fresh and name-derived), the `object_meta` rows that carry them, the
// tombstones deletions leave, and `adopt`, the backfill that gives identity to objects without it.
// Invariant: an object row is inserted before its meta row and deleted after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/notebook_store.h"

namespace plumo::storage {

// Bridge time (f64 ms) to stored time: truncation toward zero, saturating, NaN -> 0.
int64_t store_time(double ms);

std::string fresh_object_uuid();
std::string derive_object_uuid(std::string_view notebook_id, uint64_t kind, const std::vector<uint64_t>& path,
                               const std::optional<std::string_view>& content);
// True for the 8-4-4-4-12 lower-case version-4 form the store writes.
bool is_uuid_v4_text(std::string_view s);

std::string stamp_identity(Db& db, int64_t object_id, int64_t kind, int64_t time, std::string_view label);
void touch_identity(Db& db, int64_t object_id, int64_t time, std::string_view label);
// None when there is no row or the lookup fails (deleting operations treat both alike).
std::optional<std::string> object_uuid(Db& db, int64_t object_id);
void tombstone(Db& db, std::string_view uuid, int64_t kind, int64_t time, std::string_view label,
               const std::optional<std::string>& page_uuid = std::nullopt);
// "page {index} has no identity yet" when the page has no meta row.
std::string page_uuid_of(NotebookStore& store, uint32_t index);
void adopt(Db& db, const std::vector<int64_t>& pages);

}  // namespace plumo::storage

namespace plumo::storage {

// Deletes the object `id` of the given type with its identity: tombstone when it has a uuid
// (kind = type), then the meta row, then the object row. An id that names no row of that type
// (another object type included) changes nothing. Returns whether a row was found.
// Inserts an object row on a page and stamps its identity (kind = type) in one transaction.
int64_t insert_with_identity(Db& db, int64_t type, int64_t page_id, const void* bytes, size_t size, int64_t time,
                             std::string_view label);

bool delete_object(Db& db, int64_t id, int64_t type, int64_t time, std::string_view label,
                   const std::optional<std::string>& page_uuid = std::nullopt);

}  // namespace plumo::storage
