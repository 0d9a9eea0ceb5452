/*
 * Tracks which pages still need a recognition pass and decides which segments that pass reads. The
 * state is the changed stroke ids per page plus the pages whose stored rows must be cleared first,
 * and a page is pending while it is in either. Edits enter through markDirty, planning only reads
 * the state, and the clear, remove and finish methods take out what a pass has dealt with.
 */
#include "canvas/recognition/recognition_queue.h"

#include <algorithm>
#include <functional>

namespace plumo::canvas {

std::string outcomeText(PlanOutcome outcome) {
  switch (outcome) {
    case PlanOutcome::planned:
      return "PlanOutcome.planned";
    case PlanOutcome::capped:
      return "PlanOutcome.capped";
    case PlanOutcome::notRecognisable:
      return "PlanOutcome.notRecognisable";
    case PlanOutcome::alreadyDone:
      return "PlanOutcome.alreadyDone";
    case PlanOutcome::unsaved:
      return "PlanOutcome.unsaved";
  }
  return "PlanOutcome.planned";
}

// The lookup creates the page's entry even for an empty list, so the page stays pending after
// clearMarkDone drops its mark.
void RecognitionQueue::markDirty(int page, const std::vector<int>& ids) {
  auto& set = changed_[page];
  if (ids.empty()) clearPages_.insert(page);
  for (int id : ids)
    if (std::find(set.begin(), set.end(), id) == set.end()) set.push_back(id);
}

// The reference points into the map and ends with the page's entry, so a caller that suspends in
// between needs a copy.
const std::vector<int>& RecognitionQueue::changedOn(int page) const {
  static const std::vector<int> kNone;
  auto it = changed_.find(page);
  return it == changed_.end() ? kNone : it->second;
}

void RecognitionQueue::removeChanged(int page, const std::vector<int>& ids) {
  auto it = changed_.find(page);
  if (it == changed_.end()) return;
  std::erase_if(it->second, [&](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
}

// With no handled ids the whole page is dropped; otherwise ids outside the list keep it pending.
// The clear mark goes either way.
void RecognitionQueue::clearPage(int page, const std::vector<int>& handled) {
  clearPages_.erase(page);
  auto it = changed_.find(page);
  if (it == changed_.end()) return;
  if (!handled.empty()) {
    removeChanged(page, handled);
    if (!it->second.empty()) return;
  }
  changed_.erase(it);
}

void RecognitionQueue::finishPage(int page, const std::vector<int>& seen) {
  auto it = changed_.find(page);
  if (it == changed_.end()) return;
  removeChanged(page, seen);
  if (it->second.empty()) changed_.erase(it);
}

std::vector<int> RecognitionQueue::pendingPages() const {
  std::set<int> pages(clearPages_);
  for (const auto& [page, ids] : changed_) pages.insert(page);
  return {pages.begin(), pages.end()};
}

std::vector<PlanEntry> RecognitionQueue::planWithReasons(int page, const std::vector<InkSegment>& segments,
                                                         const std::set<int>& recognised) const {
  const std::vector<int>& changed = changedOn(page);
  std::vector<PlanEntry> plan;
  int count = 0;
  bool full = false;
  for (const InkSegment& s : segments) {
    PlanOutcome o;
    // Once the cap is reached, each later segment is capped, whatever its kind. With maxPerPass 2,
    // new, done, new, diagram gives planned, alreadyDone, planned, capped.
    if (full) {
      o = PlanOutcome::capped;
    } else if (s.kind == SegmentKind::diagram) {
      o = PlanOutcome::notRecognisable;
    } else if (s.strokeIds.empty()) {
      o = PlanOutcome::unsaved;
    } else {
      bool noneRecognised = true, anyChanged = false;
      for (int id : s.strokeIds) {
        noneRecognised = noneRecognised && !recognised.contains(id);
        anyChanged = anyChanged || std::find(changed.begin(), changed.end(), id) != changed.end();
      }
      o = noneRecognised || anyChanged ? PlanOutcome::planned : PlanOutcome::alreadyDone;
      if (o == PlanOutcome::planned) ++count;
      if (count >= policy.maxPerPass) full = true;
    }
    plan.push_back({s, o});
  }
  return plan;
}

void RecognitionQueue::clear() {
  changed_.clear();
  clearPages_.clear();
}

void RecognitionQueue::remapPages(const std::function<int(int)>& remap) {
  // Built apart so that a swap works: with 1 to 2 and 2 to 1, renaming in place would overwrite
  // one page's ids.
  std::map<int, std::vector<int>> changed;
  for (auto& [page, ids] : changed_)
    if (int to = remap(page); to >= 0) changed[to] = std::move(ids);
  std::set<int> clears;
  for (int page : clearPages_)
    if (int to = remap(page); to >= 0) clears.insert(to);
  changed_ = std::move(changed);
  clearPages_ = std::move(clears);
}

}  // namespace plumo::canvas
