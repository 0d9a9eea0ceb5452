/*
 * Loads, merges and writes a page's recognition rows through the engine's storage calls. New
 * results replace the stored rows they share strokes with, and rows with no living stroke can be
 * dropped in the same write. Each write is bracketed by the host's optional writeBegan and
 * writeEnded callbacks.
 */
#include "canvas/recognition/recognition_storage.h"

#include <algorithm>

#include "app/bridge/engine_calls.h"

namespace plumo::canvas {
namespace {

// A row without stroke ids also counts as an orphan, since none_of is true for an empty range.
bool orphan(const bridge::RecognitionDto& row, const std::set<int>& live) {
  return std::none_of(row.strokeIds.begin(), row.strokeIds.end(), [&](int32_t id) { return live.contains(id); });
}

}  // namespace

// Lives in the coroutine's frame across the await, so writeEnded also runs when the storage call
// throws.
struct StorageRecognitionHost::WriteScope {
  const StorageRecognitionHost& host;
  explicit WriteScope(const StorageRecognitionHost& h) : host(h) {
    if (host.writeBegan) host.writeBegan();
  }
  ~WriteScope() {
    if (host.writeEnded) host.writeEnded();
  }
};

std::set<int> recognisedIds(const std::optional<bridge::PageRecognitionsDto>& record) {
  std::set<int> ids;
  if (record)
    for (const auto& row : record->recognitions) ids.insert(row.strokeIds.begin(), row.strokeIds.end());
  return ids;
}

bool hasOrphanRows(const std::optional<bridge::PageRecognitionsDto>& record, const std::set<int>& liveIds) {
  if (!record) return false;
  return std::any_of(record->recognitions.begin(), record->recognitions.end(),
                     [&](const bridge::RecognitionDto& row) { return orphan(row, liveIds); });
}

async::Task<std::optional<bridge::PageRecognitionsDto>> StorageRecognitionHost::rowsOn(int page) {
  co_return co_await app::storageLoadRecognitions(static_cast<uint32_t>(page));
}

async::Task<std::set<int>> StorageRecognitionHost::recognisedStrokeIdsOn(int page) {
  co_return recognisedIds(co_await rowsOn(page));
}

async::Task<void> StorageRecognitionHost::clearRows(int page) {
  WriteScope write(*this);
  co_await app::storageClearRecognitions(static_cast<uint32_t>(page));
}

// Loads the rows afresh, so the merge works on what is stored now. The answer is false, with
// nothing written, when the caller's pass went stale during that load.
async::Task<bool> StorageRecognitionHost::storeResults(int page, std::string version,
                                                       std::vector<SegmentResult> results,
                                                       std::optional<std::set<int>> liveIds,
                                                       std::function<bool()> stillCurrent) {
  auto record = co_await rowsOn(page);
  // Must stay after the load and before the write scope: nothing suspends between this check and
  // the start of the write, and a stale call fires no callbacks.
  if (stillCurrent && !stillCurrent()) co_return false;
  std::vector<bridge::RecognitionDto> rows =
      mergeItems(record ? record->recognitions : std::vector<bridge::RecognitionDto>{}, results);
  if (liveIds) std::erase_if(rows, [&](const bridge::RecognitionDto& row) { return orphan(row, *liveIds); });
  WriteScope write(*this);
  // With no rows and no results the page's record is cleared instead of being saved empty.
  if (rows.empty() && results.empty()) {
    co_await app::storageClearRecognitions(static_cast<uint32_t>(page));
  } else {
    co_await app::storageSaveRecognitions(static_cast<uint32_t>(page), version, rows, now ? now() : 0.0);
  }
  co_return true;
}

// One shared stroke is enough to drop a stored row whole. Stored rows {1, 2} and {3} with a result
// for {2, 4} become {3} and {2, 4}, kept rows first.
std::vector<bridge::RecognitionDto> StorageRecognitionHost::mergeItems(
    const std::vector<bridge::RecognitionDto>& stored, const std::vector<SegmentResult>& results) {
  std::set<int> fresh;
  for (const auto& r : results) fresh.insert(r.strokeIds.begin(), r.strokeIds.end());
  std::vector<bridge::RecognitionDto> rows;
  for (const auto& row : stored)
    if (std::none_of(row.strokeIds.begin(), row.strokeIds.end(), [&](int32_t id) { return fresh.contains(id); }))
      rows.push_back(row);
  for (const auto& r : results) rows.push_back(toDto(r));
  return rows;
}

// Any kind other than math is written as 0. The result's model version is not part of the row;
// storeResults saves one version for the whole page.
bridge::RecognitionDto StorageRecognitionHost::toDto(const SegmentResult& r) {
  bridge::RecognitionDto dto;
  dto.kind = r.kind == SegmentKind::math ? 1 : 0;
  dto.x = static_cast<float>(r.box.x);
  dto.y = static_cast<float>(r.box.y);
  dto.width = static_cast<float>(r.box.w);
  dto.height = static_cast<float>(r.box.h);
  dto.text = r.text;
  for (const auto& w : r.words)
    dto.words.push_back({w.text, static_cast<float>(w.box.x), static_cast<float>(w.box.y), static_cast<float>(w.box.w),
                         static_cast<float>(w.box.h)});
  dto.strokeIds.assign(r.strokeIds.begin(), r.strokeIds.end());
  return dto;
}

}  // namespace plumo::canvas
