// Pages and page order: add, move, delete, touch and page identity on the open store.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/notebook_store.h"

namespace plumo::storage {

// Deletes the page at index with everything on it, tombstoning what has identity, and rewrites
// the page-order record; all in one transaction. Returns the new page count.
uint32_t delete_page_at(NotebookStore& store, uint32_t index, int64_t time, std::string_view label);

}  // namespace plumo::storage
