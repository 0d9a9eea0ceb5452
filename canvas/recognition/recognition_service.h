// The one object that turns ink changes on notebook pages into stored recognition rows: edits
// collect per page, a 500 ms pause starts a drain, and the drain reads the changed segments of
// the smallest pending page with the reader of each route, within the tier's limits, and stores
// the rows. Rows land only in the notebook and page they were read from: a notebook switch
// empties the queue, and a pass that saw the notebook or the page order change stores nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "canvas/recognition/device_tier.h"
#include "canvas/recognition/recognisers.h"
#include "canvas/recognition/recognition_queue.h"
#include "canvas/recognition/recognition_storage.h"

namespace plumo::canvas {

struct RecognitionServiceOptions {
  async::Scheduler* scheduler = nullptr;  // the app scheduler when none
  std::optional<DeviceSignals> signals;   // read from /proc when none
  std::string routerModel = routerAssetPath();
};

class RecognitionService {
 public:
  using Options = RecognitionServiceOptions;
  RecognitionService(std::shared_ptr<StorageRecognitionHost> host, std::function<void(int page)> onStored,
                     std::map<SegmentKind, RecogniserPtr> recognisers, Options options = {});
  ~RecognitionService();
  RecognitionService(const RecognitionService&) = delete;
  RecognitionService& operator=(const RecognitionService&) = delete;

  std::map<SegmentKind, RecogniserPtr> recognisers;

  void noteEdit(int page, const std::vector<int>& ids);
  RecognitionPolicy policy() const { return queue_.policy; }
  DeviceTier tier() const { return tier_; }
  bool draining() const { return draining_; }
  const RecognitionQueue& queue() const { return queue_; }
  ModelSegmentRouter& router() { return router_; }

  // Another notebook is open (or the open one was reloaded): nothing pending belongs to it.
  void notebookChanged();
  // Pages moved or were deleted (old index -> new index, -1 for a deleted page).
  void pagesRenumbered(const std::function<int(int)>& remap);

 private:
  async::Task<void> drainReported();
  async::Task<void> drain();
  async::Task<void> drainLoop();
  async::Task<std::vector<SegmentResult>> recognise(std::vector<InkSegment> planned, app::StrokeList strokes,
                                                    int concurrency);
  async::Task<std::optional<SegmentResult>> one(InkSegment segment, app::StrokeList strokes);
  void refineTierWith(const std::vector<SegmentResult>& results);
  void restartTimer();

  std::shared_ptr<StorageRecognitionHost> host_;
  std::function<void(int)> onStored_;
  ModelSegmentRouter router_;
  DeviceTier tier_;
  RecognitionQueue queue_;
  async::Timer timer_;
  bool draining_ = false;
  std::vector<double> latencySamples_;
  // Raised by a notebook switch or a page renumbering; a pass that saw it change stores nothing.
  uint64_t epoch_ = 0;
  // Stroke ids read by earlier passes of the running drain, per page (capped continuation).
  std::map<int, std::set<int>> handled_;
  async::Liveness life_;
};

}  // namespace plumo::canvas
