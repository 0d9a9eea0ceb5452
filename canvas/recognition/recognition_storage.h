// The recognition service's door to the hub's strokes and to the page's stored rows: which
// strokes already have a reading, and the merge that lets a segment read again replace the rows
// of its strokes while the rest of the page keeps its readings.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "canvas/recognition/recognisers.h"
#include "engine/bridge/records.h"

namespace plumo::canvas {

class StorageRecognitionHost {
 public:
  // The hub's stroke list of a page (none when it holds none) and the wall clock in ms.
  std::function<std::optional<app::StrokeList>(int page)> strokesFor;
  std::function<double()> now;
  // Told around every write, so a notebook switch waits until the write has landed.
  std::function<void()> writeBegan;
  std::function<void()> writeEnded;

  async::Task<std::optional<bridge::PageRecognitionsDto>> rowsOn(int page);
  async::Task<std::set<int>> recognisedStrokeIdsOn(int page);
  async::Task<void> clearRows(int page);
  // Loads, merges and saves; rows none of whose strokes is in `liveIds` go too. Saves nothing and
  // answers false when `stillCurrent` says the notebook or page order changed during the load.
  async::Task<bool> storeResults(int page, std::string version, std::vector<SegmentResult> results,
                                 std::optional<std::set<int>> liveIds = std::nullopt,
                                 std::function<bool()> stillCurrent = {});

  static std::vector<bridge::RecognitionDto> mergeItems(const std::vector<bridge::RecognitionDto>& stored,
                                                        const std::vector<SegmentResult>& results);
  static bridge::RecognitionDto toDto(const SegmentResult& result);

 private:
  struct WriteScope;
};

std::set<int> recognisedIds(const std::optional<bridge::PageRecognitionsDto>& record);
// Stored rows none of whose stroke ids is still on the page.
bool hasOrphanRows(const std::optional<bridge::PageRecognitionsDto>& record, const std::set<int>& liveIds);

}  // namespace plumo::canvas
