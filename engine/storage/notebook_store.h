// The open notebook: its connection and page order (`NotebookStore`), the one process-wide slot
// `current_store` behind the store lock, the `access_store` frame of every operation, and the open
// sequence (schema, first set-up, page-order repair, identity backfill, swap into the slot).
// Invariant: the connection in the slot is used only while the store lock is held.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bridge/ops.h"
#include "engine/storage/sqlite_util.h"

namespace plumo::storage {

// Type codes of the `objects` table.
enum ObjectType : int64_t {
  OBJ_ROOT = 0,
  OBJ_PAGE = 1,
  OBJ_STROKE = 3,
  OBJ_TEXT_BLOCK = 6,
  OBJ_OSCAL_SCRIPT = 7,
  OBJ_BOARD_SESSION = 8,
  OBJ_SCRIPT = 9,
};

inline constexpr const char* kDbNotOpen = "DB not open";
inline constexpr const char* kPageOutOfRange = "page out of range";

struct NotebookStore {
  std::vector<int64_t> pages;  // row ids of the OBJ_PAGE rows; position = page index
  Db conn;
  std::string path;  // empty for an in-memory notebook
};

// The slot and its lock. Prefer access_store; these are for code that swaps stores.
std::mutex& store_lock();
std::optional<NotebookStore>& current_store();  // only with store_lock() held

// The schema batch and the page_uuid column (ALTER whose failure is normal).
void apply_schema(Db& db);
// Page order from the 'page_order' record, repaired against the OBJ_PAGE rows: its page ids in
// stored order, then every page it misses, ascending. An id stored more than once is listed once,
// or each time with `keepRepeats` (a merge's copy).
std::vector<int64_t> load_page_order(Db& db, bool keepRepeats = false);
void write_page_order(Db& db, const std::vector<int64_t>& pages);
inline void write_page_order(NotebookStore& store) { write_page_order(store.conn, store.pages); }

// Steps before publication on a connection nobody else can reach yet: schema, set-up of a new
// notebook, page-order repair, identity backfill and the page-order record.
NotebookStore prepare_store(Db db, std::string path = {});
// Publishes a prepared store in the slot, closing the one it replaces; returns its page count.
uint32_t swap_store(NotebookStore store);
// prepare_store + swap_store (a database that arrived as bytes becomes the open notebook).
uint32_t install_store(Db db, std::string path = {});
// Opens (creating when missing) the file at path, or a private in-memory notebook for "".
uint32_t open_notebook_db(const std::string& path);
void close_store();
// 0 when nothing is open.
uint32_t store_page_count();

// Row id of the page at index, or "page out of range".
int64_t page_row_id(const NotebookStore& store, uint32_t index);

inline constexpr const char* kStoreClosedMidWrite = "notebook closed: a write could not be undone";

// With the store lock held: when the connection is still inside a transaction after an operation
// (a rollback that failed), nothing would ever commit what follows, so the store is closed with one
// log line. Answers whether it closed.
bool close_if_in_transaction(std::optional<NotebookStore>& slot) noexcept;

// Runs f(store) with the store lock held, or fails "DB not open" when the slot is empty. An
// operation that leaves a transaction open closes the store; if it had succeeded it fails instead.
template <class F>
auto access_store(F&& f) -> decltype(f(std::declval<NotebookStore&>())) {
  std::lock_guard lock(store_lock());
  auto& slot = current_store();
  if (!slot) throw StoreError(kDbNotOpen);
  using R = decltype(f(std::declval<NotebookStore&>()));
  try {
    if constexpr (std::is_void_v<R>) {
      f(*slot);
      if (close_if_in_transaction(slot)) throw StoreError(kStoreClosedMidWrite);
    } else {
      R r = f(*slot);
      if (close_if_in_transaction(slot)) throw StoreError(kStoreClosedMidWrite);
      return r;
    }
  } catch (...) {
    close_if_in_transaction(slot);
    throw;
  }
}

// Turns a StoreError thrown by body into the bridge's error result; other failures propagate
// (the dispatcher reports them as unexpected).
template <class F>
auto answer(F&& body) -> bridge::Outcome<decltype(body())> {
  using R = decltype(body());
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      return {};
    } else {
      return bridge::Outcome<R>(body());
    }
  } catch (const StoreError& e) {
    return bridge::fail(e.what());
  }
}

// answer(access_store(f)): the whole shape of a bridge operation on the open notebook.
template <class F>
auto with_store(F&& f) {
  return answer([&] { return access_store(f); });
}

}  // namespace plumo::storage
