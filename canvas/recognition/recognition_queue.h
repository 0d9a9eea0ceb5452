// Pages whose ink changed since they were last read, with the changed stroke ids, and the plan
// of one pass over a page's segments.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "canvas/recognition/device_tier.h"
#include "canvas/recognition/segmentation.h"

namespace plumo::canvas {

enum class PlanOutcome { planned, capped, notRecognisable, alreadyDone, unsaved };
std::string outcomeText(PlanOutcome outcome);  // "PlanOutcome.planned"

struct PlanEntry {
  InkSegment segment;
  PlanOutcome outcome;
};

class RecognitionQueue {
 public:
  explicit RecognitionQueue(RecognitionPolicy p) : policy(p) {}
  RecognitionPolicy policy;

  // An empty id list marks the page's stored rows as untrustworthy as a whole.
  void markDirty(int page, const std::vector<int>& ids);
  const std::vector<int>& changedOn(int page) const;
  bool needsClear(int page) const { return clearPages_.contains(page); }
  void clearPage(int page, const std::vector<int>& handled = {});
  // Ids of the page's changed set go; the page stays pending even when the set empties.
  void removeChanged(int page, const std::vector<int>& ids);
  // The page's rows were deleted; its changed ids stay.
  void clearMarkDone(int page) { clearPages_.erase(page); }
  // A pass that planned nothing: the ids it saw go (with ids of strokes that no longer exist);
  // ids that arrived during the pass keep the page pending.
  void finishPage(int page, const std::vector<int>& seen);
  std::vector<int> pendingPages() const;
  std::vector<PlanEntry> planWithReasons(int page, const std::vector<InkSegment>& segments,
                                         const std::set<int>& recognised) const;
  // A notebook switch or reload: nothing pending belongs to the open notebook any more.
  void clear();
  // Page indices after a page was moved or deleted (remap gives -1 for a deleted page).
  void remapPages(const std::function<int(int)>& remap);

 private:
  // Insertion-ordered per page (ids kept in arrival order, each once).
  std::map<int, std::vector<int>> changed_;
  std::set<int> clearPages_;
};

}  // namespace plumo::canvas
