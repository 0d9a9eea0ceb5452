// Stroke operations shared with other store files.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/sqlite_util.h"

namespace plumo::storage {

// Deletes stroke `id` with its identity; the tombstone names the stroke's page when the page has a
// uuid. An id that names no stroke row changes nothing.
void delete_stroke(Db& db, int64_t id, int64_t time, std::string_view label);

}  // namespace plumo::storage
