/*
 * Waits for a pause in editing, then works through the pending pages one pass at a time until the
 * queue is empty. A pass takes the page's strokes, cuts them into segments, routes the ones that
 * may need reading, plans within the cap, reads, and hands the results to the host to merge and
 * store. Edits can arrive whenever a pass is suspended, so it compares the epoch after its awaits
 * and starts over from the queue if that moved. The queue gives up ids only after the work on them
 * is done, which lets a failed drain be repeated.
 */
#include "canvas/recognition/recognition_service.h"

#include <algorithm>
#include <iostream>

#include "canvas/recognition/script_text_recogniser.h"

namespace plumo::canvas {
namespace {

async::Scheduler& schedulerOf(const RecognitionService::Options& o) {
  return o.scheduler ? *o.scheduler : async::appScheduler();
}

std::vector<int> idsOfSegments(const std::vector<InkSegment>& segments) {
  std::vector<int> ids;
  for (const auto& s : segments) ids.insert(ids.end(), s.strokeIds.begin(), s.strokeIds.end());
  return ids;
}

}  // namespace

// The queue's first policy comes from tier_, so tier_ must stay declared before queue_ in the
// class.
RecognitionService::RecognitionService(std::shared_ptr<StorageRecognitionHost> host, std::function<void(int)> onStored,
                                       std::map<SegmentKind, RecogniserPtr> readers, Options options)
    : recognisers(std::move(readers)),
      host_(std::move(host)),
      onStored_(std::move(onStored)),
      router_(options.routerModel, 0.6),
      tier_((options.signals ? *options.signals : DeviceSignals::read()).initialTier()),
      queue_(policyFor(tier_)),
      timer_(schedulerOf(options)) {}

RecognitionService::~RecognitionService() { life_.revoke(); }

void RecognitionService::noteEdit(int page, const std::vector<int>& ids) {
  queue_.markDirty(page, ids);
  restartTimer();
}

// A running drain is not stopped here: the new epoch makes its pass stale, and its next turn finds
// the queue empty unless new edits came in.
void RecognitionService::notebookChanged() {
  ++epoch_;
  queue_.clear();
  handled_.clear();
  timer_.cancel();
}

void RecognitionService::pagesRenumbered(const std::function<int(int)>& remap) {
  ++epoch_;
  queue_.remapPages(remap);
  // The sets are keyed by the old page indices and would hide unread strokes on whichever page
  // took the index.
  handled_.clear();
}

void RecognitionService::restartTimer() {
  timer_.cancel();
  timer_.start(queue_.policy.debounce, life_.bind([this] { (void)drainReported(); }));
}

async::Task<void> RecognitionService::drainReported() {
  std::string error;
  try {
    co_await life_.guard(drain());
    co_return;
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The page keeps its changed ids (and clear mark), so its next edit tries again.
  std::cout << "[recognition] drain failed: " << error << std::endl;
}

// One drain runs at a time. A timer that fires meanwhile may return at once, because the running
// loop asks for pending pages again on each turn and so meets the newer edits.
async::Task<void> RecognitionService::drain() {
  if (draining_) co_return;
  draining_ = true;
  try {
    co_await drainLoop();
  } catch (...) {
    // Left set, the flag would turn away each later drain.
    draining_ = false;
    handled_.clear();
    throw;
  }
  draining_ = false;
  handled_.clear();
}

async::Task<void> RecognitionService::drainLoop() {
  for (;;) {
    const std::vector<int> pending = queue_.pendingPages();
    if (pending.empty()) co_return;
    const int page = pending.front();
    const uint64_t epoch = epoch_;
    auto current = [this, epoch] { return epoch == epoch_; };

    std::optional<app::StrokeList> listed = host_->strokesFor ? host_->strokesFor(page) : std::nullopt;
    if (!listed) {
      queue_.clearPage(page);
      continue;
    }
    const app::StrokeList strokes = std::move(*listed);
    // Copied before the first await: edits made during the pass change the queue's own list, and
    // ids missing from this copy must stay pending.
    const std::vector<int> seenChanged = queue_.changedOn(page);
    // Clearing comes before the rows are loaded, so old rows cannot make a segment look read. The
    // mark is dropped only after the clear succeeds, so a failure leaves it for the next drain.
    if (queue_.needsClear(page)) {
      co_await life_.guard(host_->clearRows(page));
      if (!current()) continue;
      queue_.clearMarkDone(page);
    }
    std::vector<InkSegment> segments = segmentPage(strokes);
    auto record = co_await life_.guard(host_->rowsOn(page));
    if (!current()) continue;
    std::set<int> recognised = recognisedIds(record);
    // A segment that gave no result has no row to show it was tried. Counting its ids as
    // recognised lets the pass after a capped one move on to the rest instead of planning the same
    // segments again.
    const std::set<int>& handled = handled_[page];
    recognised.insert(handled.begin(), handled.end());
    std::set<int> liveIds;
    for (const auto& s : strokes)
      if (s->id) liveIds.insert(*s->id);

    const std::vector<int>& changed = queue_.changedOn(page);
    // Only segments that pass the planner's own test are routed. Their positions are kept to put
    // them back: if segments 1 and 3 qualify, at is {1, 3} and candidate 1 returns to segment 3.
    // Planning follows, as it depends on the kind.
    std::vector<size_t> at;
    std::vector<InkSegment> candidates;
    for (size_t i = 0; i < segments.size(); ++i) {
      const auto& ids = segments[i].strokeIds;
      if (ids.empty()) continue;
      const bool noneKnown = std::none_of(ids.begin(), ids.end(), [&](int id) { return recognised.contains(id); });
      const bool anyChanged = std::any_of(ids.begin(), ids.end(), [&](int id) {
        return std::find(changed.begin(), changed.end(), id) != changed.end();
      });
      if (noneKnown || anyChanged) {
        at.push_back(i);
        candidates.push_back(segments[i]);
      }
    }
    if (!candidates.empty()) {
      candidates = co_await life_.guard(routeForReaders(std::move(candidates), strokes, router_, recognisers));
      if (!current()) continue;
      for (size_t k = 0; k < at.size() && k < candidates.size(); ++k) segments[at[k]] = candidates[k];
    }

    const RecognitionPolicy policy = queue_.policy;
    std::vector<InkSegment> planned;
    bool capped = false;
    for (auto& entry : queue_.planWithReasons(page, segments, recognised)) {
      if (entry.outcome == PlanOutcome::planned) planned.push_back(std::move(entry.segment));
      capped = capped || entry.outcome == PlanOutcome::capped;
    }
    const bool orphans = hasOrphanRows(record, liveIds);

    if (planned.empty()) {
      // Storing an empty result list with the live ids removes rows whose strokes are all gone,
      // and the record keeps its version.
      if (orphans) {
        const std::string version = record ? record->modelVersion : std::string();
        if (!co_await life_.guard(host_->storeResults(page, version, {}, liveIds, current))) continue;
        if (onStored_) onStored_(page);
      }
      queue_.finishPage(page, seenChanged);
      continue;
    }

    std::vector<SegmentResult> results = co_await life_.guard(recognise(planned, strokes, policy.concurrency));
    if (!current()) continue;
    if (!results.empty() || orphans) {
      std::string version;
      // Whole labels are compared, since a label may itself contain a plus sign. Results labelled
      // A, B, A give the version A+B.
      std::vector<std::string> labels;
      for (const auto& r : results) {
        if (std::find(labels.begin(), labels.end(), r.modelVersion) != labels.end()) continue;
        labels.push_back(r.modelVersion);
        version += (version.empty() ? "" : "+") + r.modelVersion;
      }
      if (results.empty() && record) version = record->modelVersion;
      if (!co_await life_.guard(host_->storeResults(page, version, results, liveIds, current))) continue;
      refineTierWith(results);
      if (onStored_) onStored_(page);
    }
    std::vector<int> readIds = idsOfSegments(planned);
    // A full pass that left nothing capped is done with every id it saw changed, read or not (a
    // stroke gone from the page, a word that cannot be read): only ids changed meanwhile keep the
    // page pending, else an id no pass reads would start pass after pass.
    if (!capped) {
      readIds.insert(readIds.end(), seenChanged.begin(), seenChanged.end());
      queue_.clearPage(page, readIds);
    } else {
      // Only the ids read are removed, so changed ids in capped segments remain. The page's entry
      // survives even when emptied, which brings the loop back to it.
      queue_.removeChanged(page, readIds);
      handled_[page].insert(readIds.begin(), readIds.end());
    }
  }
}

// Creates the tasks of one slice before awaiting the first, and finishes the slice before the
// next: five segments at concurrency 2 go as 2, 2 and 1. Results keep the plan's order without the
// empty readings. The lower bound of 1 keeps the loop advancing.
async::Task<std::vector<SegmentResult>> RecognitionService::recognise(std::vector<InkSegment> planned,
                                                                      app::StrokeList strokes, int concurrency) {
  std::vector<SegmentResult> results;
  const size_t step = static_cast<size_t>(std::max(1, concurrency));
  for (size_t from = 0; from < planned.size(); from += step) {
    std::vector<async::Task<std::optional<SegmentResult>>> slice;
    for (size_t i = from; i < std::min(planned.size(), from + step); ++i) slice.push_back(one(planned[i], strokes));
    for (auto& t : slice)
      if (auto r = co_await life_.guard(std::move(t))) results.push_back(std::move(*r));
  }
  co_return results;
}

// A reader's exception becomes an empty result, so one bad segment does not cost the others
// theirs. The kind is copied first because the segment is moved away.
async::Task<std::optional<SegmentResult>> RecognitionService::one(InkSegment segment, app::StrokeList strokes) {
  const SegmentKind kind = segment.kind;
  std::string error;
  try {
    // The readers are taken now, alive for the whole reading.
    co_return co_await readSegment(recognisers, std::move(segment), std::move(strokes));
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::cout << "[recognition] " << kindName(kind) << " failed: " << error << std::endl;
  co_return std::nullopt;
}

// Takes milliseconds per frame from readings of at least 30 frames: 120000 microseconds over 40
// frames is 3.0. From the fifth sample on, the middle one decides the tier (index 2 of 5, index 3
// of 6). Samples accumulate for the life of the service.
void RecognitionService::refineTierWith(const std::vector<SegmentResult>& results) {
  for (const auto& r : results) {
    if (r.frames <= 0) continue;
    const double msPerFrame = static_cast<double>(r.elapsed.count()) / 1000.0 / r.frames;
    if (r.frames >= 30) latencySamples_.push_back(msPerFrame);
  }
  if (latencySamples_.size() <= 4) return;
  std::vector<double> sorted = latencySamples_;
  std::sort(sorted.begin(), sorted.end());
  const DeviceTier next = refineTier(tier_, sorted[sorted.size() / 2]);
  if (next != tier_) {
    tier_ = next;
    queue_.policy = policyFor(next);
  }
}

}  // namespace plumo::canvas
