// Bridge functions 109 and 110. The origin label is accepted and not used: copied objects keep the
// other copy's metadata, and decisions carry the labels found in the copies.
#include "engine/bridge/ops.h"
#include "engine/storage/identity.h"
#include "engine/storage/merge.h"

namespace plumo::bridge::ops {

namespace {

std::string_view view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

MergeReportDto to_dto(storage::MergeReport r) {
  auto low = [](uint64_t n) { return static_cast<uint32_t>(n); };
  return {low(r.pagesAdded),   low(r.strokesAdded),   low(r.erasures),
          low(r.objectsAdded), low(r.objectsUpdated), std::move(r.contested)};
}

}  // namespace

Outcome<MergeReportDto> storage_merge(Bytes other, double time, Text /*label*/) {
  return storage::answer(
      [&] { return to_dto(storage::merge_into_open_notebook(view(other), storage::store_time(time))); });
}

Outcome<MergedDocumentDto> storage_merge_snapshots(Bytes local, Bytes other, double time, Text /*label*/) {
  return storage::answer([&] {
    storage::MergedDocument m = storage::merge_snapshot_bytes(view(local), view(other), storage::store_time(time));
    return MergedDocumentDto{std::move(m.document), to_dto(std::move(m.report))};
  });
}

}  // namespace plumo::bridge::ops
