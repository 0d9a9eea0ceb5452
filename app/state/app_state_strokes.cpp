// AppStateStrokes: every change of a page's strokes. The in-memory list changes first (and the
// screen is told), then storage; row ids come back and are swapped into whatever list holds the
// stroke object at that moment. A stroke removed before its id arrives has its row deleted then;
// a stroke whose save fails stays unsaved and is retried, and so is a failed delete. A failure
// never cuts a batch or a history step short: the rest runs, and the first error is raised once.
#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"

namespace plumo::app {

namespace {

// Carries ink edits between the in-memory page lists, the undo history and storage. Fresh edits
// push a StrokeEdit (strokes taken off with their positions, plus a count of strokes added) and
// then go through removeStrokesAt, saveAndSwap or both; undo and redo replay such an entry
// backwards through the same two. retryQueue_ and deleteRetry_ hold writes that failed, and one
// timer drains both, while removedUnsaved_ marks strokes taken away before their id came back. The
// rest keeps the saving indicator, page stamps, ink reveals and recognition overlay in step with
// those edits.
constexpr async::Millis kSavingIndicator{600};
constexpr async::Millis kSaveRetry{2000};

// Gives the largest x and the smallest y over all points, which need not be a point of the stroke:
// (10,20) and (30,40) give (30,20). The early return for an empty stroke keeps the infinite
// starting values from reaching the screen.
SnapHint snapAnchor(const std::vector<SP>& points, int page) {
  if (points.empty()) return {0, 0, page};
  double maxX = -std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  for (const SP& p : points) {
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
  }
  return {maxX, minY, page};
}

}  // namespace

// Flattens a stroke for storage. The widths of the points become one mean radius, so widths 1, 2
// and 3 are stored as 2.0, and a stroke without points keeps 2.0, which also avoids dividing by
// zero. The id is 0 here because the row's id is only known once the save returns.
bridge::RawStrokeDto AppState::strokeToDto(const CommittedStroke& s) {
  bridge::RawStrokeDto d{};
  d.id = 0;
  // Colour is packed as alpha, red, green, blue: 0xFF336699 gives 0x33, 0x66 and 0x99. The alpha
  // byte is not stored, and strokeDtoToCommitted puts back 0xFF.
  d.colorR = static_cast<uint8_t>((s.color >> 16) & 0xFF);
  d.colorG = static_cast<uint8_t>((s.color >> 8) & 0xFF);
  d.colorB = static_cast<uint8_t>(s.color & 0xFF);
  double radius = 2.0;
  if (!s.points.empty()) {
    double sum = 0;
    for (const SP& p : s.points) sum += p.w;
    radius = sum / static_cast<double>(s.points.size());
  }
  d.baseRadius = static_cast<float>(radius);
  d.toolIndex = toolIndex(s.tool);
  d.isErase = s.tool == BrushTool::eraser;
  for (const SP& p : s.points) d.points.push_back({static_cast<float>(p.x), static_cast<float>(p.y), 0.5f});
  return d;
}

// Rebuilds a stroke from its row, though not as an exact inverse of strokeToDto: the points are
// those processStroke returns, the colour is opaque again, and the stored radius ends up in the
// width of the points while baseRadius is fixed at 1.0.
CommittedStroke AppState::strokeDtoToCommitted(const bridge::RawStrokeDto& d) {
  CommittedStroke s;
  s.id = d.id;
  if (d.points.empty()) return s;  // an empty pen stroke of the default colour
  std::vector<bridge::RawPoint> raw;
  raw.reserve(d.points.size());
  for (const auto& p : d.points) raw.push_back({p.x, p.y, 0.0});
  // The record keeps one radius, the mean of the drawn ones, and the engine hands every point the
  // upper bound it is given: the stored radius is that bound, so ink reopens as wide as it was drawn.
  auto processed = processStroke(raw, d.baseRadius, d.baseRadius);
  for (const auto& p : processed) s.points.push_back({p.x, p.y, p.radius});
  s.color = 0xFF000000u | (uint32_t{d.colorR} << 16) | (uint32_t{d.colorG} << 8) | uint32_t{d.colorB};
  s.tool = toolFromIndex(d.toolIndex);
  s.baseRadius = 1.0;
  return s;
}

// Stores one stroke and returns the id of its new row. Both scope objects live across the await,
// so they end only when storage has answered or thrown. The page is cast to unsigned, so it must
// not be negative.
async::Task<int32_t> AppState::saveStrokeToStorage(int page, StrokeRef stroke) {
  auto dto = strokeToDto(*stroke);
  WriteScope write(writes_);
  HandedToStorage handed(pageOrder_);
  int32_t id = co_await guard(
      storageSaveStroke(static_cast<uint32_t>(page), dto, nowMillis(), std::string(kOriginLabel)));
  co_return id;
}

// Puts the stored id on the stroke wherever it now lies, and returns false when no page holds it.
// The search goes by the stroke object, not by position, because other edits may have shifted the
// list during the save.
bool AppState::swapStoredId(int page, const StrokeRef& stroke, int32_t id) {
  // The page it was saved for first; a page delete or move may have renumbered it since.
  auto swapIn = [&](StrokeList& list) {
    int at = indexOfStroke(list, stroke);
    if (at < 0) return false;
    StrokeList copy = list;
    // The list receives a new object carrying the id, so the StrokeRef the caller holds no longer
    // matches an entry on the page after this.
    copy[static_cast<size_t>(at)] = makeStroke(stroke->withId(id));
    list = std::move(copy);
    return true;
  };
  if (auto it = strokesByPage.find(page); it != strokesByPage.end() && swapIn(it->second)) return true;
  for (auto& [p, list] : strokesByPage)
    if (p != page && swapIn(list)) return true;
  return false;
}

// Saves one stroke and returns its id, or nothing when the stroke or its page went away. Removals
// can run whenever this is suspended, so removedUnsaved_ is checked before the save and again
// after it; erase tests and clears the mark in one step. A stroke whose save fails is queued here
// before the error is rethrown, so callers must not queue it again.
async::Task<std::optional<int32_t>> AppState::saveAndSwap(int page, StrokeRef stroke) {
  if (removedUnsaved_.erase(stroke) > 0) co_return std::nullopt;  // taken away before its save began
  auto target = co_await pageForSave(page, stroke);
  if (!target) co_return std::nullopt;  // its page was deleted meanwhile
  page = *target;
  // Waiting for the page may have let a removal in. No row exists yet, so leaving is enough.
  if (removedUnsaved_.erase(stroke) > 0) co_return std::nullopt;
  unsaved_.insert(stroke);
  std::optional<int32_t> id;
  try {
    id = co_await saveStrokeToStorage(page, stroke);
  } catch (...) {
    unsaved_.erase(stroke);
    // Zero means nobody removed the stroke while the save ran, and only then is it worth retrying.
    // A removed one has neither a row nor a place on a page, so just the error is passed on.
    if (removedUnsaved_.erase(stroke) == 0) {
      retryQueue_.push_back(stroke);
      unsavedStrokes = static_cast<int>(retryQueue_.size());
      armRetry();
      notifyListeners();
    }
    throw;
  }
  unsaved_.erase(stroke);
  // The row now exists but its stroke is gone from the page, so the row goes too. Without this the
  // erased stroke would come back on the next load.
  if (removedUnsaved_.erase(stroke) > 0) {
    co_await deleteRowOrQueue(*id);
    co_return std::nullopt;
  }
  if (!swapStoredId(page, stroke, *id)) co_return std::nullopt;
  co_return id;
}

// Settles what happens to removed strokes that have no id. One waiting in retryQueue_ is simply
// dropped from it; any other may have a save under way or about to start, so it is marked for
// saveAndSwap to discard. Strokes with an id are skipped because the caller deletes their rows.
void AppState::forgetRemovedUnsaved(const StrokeList& removed) {
  for (const auto& s : removed) {
    if (s->id) continue;
    auto queued = std::find(retryQueue_.begin(), retryQueue_.end(), s);
    if (queued != retryQueue_.end()) {
      retryQueue_.erase(queued);  // never stored: nothing to delete
      unsavedStrokes = static_cast<int>(retryQueue_.size());
      continue;
    }
    removedUnsaved_.insert(s);
  }
}

async::Task<void> AppState::deleteStrokeRow(int32_t id) {
  WriteScope write(writes_);
  HandedToStorage handed(pageOrder_);
  co_await guard(storageDeleteStroke(id, nowMillis(), std::string(kOriginLabel)));
}

// Deletes a row, and on failure queues its id before rethrowing. The caller only has to report the
// error, not to arrange another attempt.
async::Task<void> AppState::deleteRowOrQueue(int32_t id) {
  try {
    co_await deleteStrokeRow(id);
  } catch (...) {
    deleteRetry_.push_back(id);  // or the erased stroke comes back on a reload
    armRetry();
    throw;
  }
}

void AppState::armRetry() {
  // Failures that arrive while the timer runs share its one retry, so a batch of ten failed
  // deletes starts one pass and not ten.
  if (retryTimer_.active()) return;
  retryTimer_.start(kSaveRetry, life_.bind([this] { detach(retryUnsavedStrokes()); }));
}

// Tries failed deletes and then failed saves once more. Whatever fails again has already put
// itself back in its queue and armed the timer, so errors are only logged here and the loop goes
// on to the next item.
async::Task<void> AppState::retryUnsavedStrokes() {
  // The queues are moved into locals because a repeated failure appends to the members. Looping
  // over the members themselves would break the iteration.
  auto deletes = std::move(deleteRetry_);
  deleteRetry_.clear();
  for (int32_t id : deletes) {
    try {
      co_await deleteRowOrQueue(id);
    } catch (const std::exception& e) {
      Log::w("Storage", "could not delete a stroke", e.what());
    }
  }
  auto queue = std::move(retryQueue_);
  retryQueue_.clear();
  for (const auto& stroke : queue) {
    // The page is looked up afresh, since pages may have been moved or renumbered since the
    // failure; the queue keeps only the stroke object.
    int page = -1;
    for (const auto& [p, list] : strokesByPage)
      if (indexOfStroke(list, stroke) >= 0) page = p;
    if (page < 0) {
      Log::w("Storage", "an unsaved stroke is no longer on any page");
      continue;
    }
    try {
      co_await saveAndSwap(page, stroke);
    } catch (const std::exception& e) {
      Log::w("Storage", "could not save a stroke", e.what());
    }
  }
  // Recounted from the queue, which by now holds just the strokes still waiting: if three were
  // retried and one failed again, this gives 1.
  unsavedStrokes = static_cast<int>(retryQueue_.size());
  notifyListeners();
}

// Records a fresh edit. The redo entries are dropped because they refer to positions on a page
// that this edit is about to change. undo and redo push onto the stacks directly, as clearing here
// would destroy the steps still to be redone.
void AppState::pushEdit(StrokeEdit edit) {
  undoStack.push_back(std::move(edit));
  redoStack.clear();
}

// Puts one finished stroke on the page, snapped to a cleaner shape if the hook offers one, and
// then saves it. The page and the history change before the first wait, so the stroke can be
// undone while its save is pending. If the save throws, the steps after it are skipped and the
// retry takes over the storing.
async::Task<void> AppState::addCommittedStroke(int page, CommittedStroke stroke) {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  lastInkAt = std::chrono::system_clock::now();
  const bool eraser = stroke.tool == BrushTool::eraser;
  std::optional<std::vector<SP>> handDrawn;
  if (!eraser && strokeHooks.snapOnPage) {
    if (auto snapped = strokeHooks.snapOnPage(stroke.points)) {
      // The points are copied before the stroke is replaced; they are what revertSnap puts back.
      handDrawn = stroke.points;
      stroke = stroke.withPoints(std::move(*snapped));
    }
  }
  StrokeRef ref = makeStroke(std::move(stroke));
  cancelInkReveals();
  pushEdit({page, {}, 1, std::nullopt});
  StrokeList list = strokesByPage[page];
  list.push_back(ref);
  strokesByPage[page] = std::move(list);
  markDocumentChanged();
  auto id = co_await saveAndSwap(page, ref);
  if (!id) co_return;  // removed while it was being saved
  if (handDrawn) {
    // The way back is offered only now because revertSnap finds the stroke by its row id, which
    // did not exist before the save.
    pendingSnapRevert = SnapRevert{*handDrawn, page, *id};
    snapHint = snapAnchor(ref->points, page);
  }
  if (!eraser) noteEvalStroke(*id);
  notifyListeners();
  noteInkChanged(page, {*id});
  if (ruvoConnected && !eraser) {
    if (strokeHooks.scheduleContextCapture) {
      strokeHooks.scheduleContextCapture(page);
    } else {
      logMissing("tutor context capture");
    }
  }
}

// Saves strokes one at a time, in order, and returns the ids of those still on a page. If the
// third of five fails, saveAndSwap has queued that one, the loop below queues the fourth and
// fifth, and the error is rethrown. The first two stay saved with their ids swapped in, although
// the caller gets no list.
async::Task<std::vector<int32_t>> AppState::saveBatch(int page, StrokeList strokes) {
  std::vector<int32_t> ids;
  for (size_t i = 0; i < strokes.size(); ++i) {
    try {
      if (auto id = co_await saveAndSwap(page, strokes[i])) ids.push_back(*id);
    } catch (...) {
      // The rest of the batch waits with the failed one, so none of it is lost.
      bool queued = false;
      for (size_t j = i + 1; j < strokes.size(); ++j) {
        // Taken away while an earlier stroke was being saved: it needs no save, and its mark is
        // used up.
        if (removedUnsaved_.erase(strokes[j]) > 0) continue;
        retryQueue_.push_back(strokes[j]);
        queued = true;
      }
      if (queued) {
        unsavedStrokes = static_cast<int>(retryQueue_.size());
        armRetry();
        notifyListeners();
      }
      throw;
    }
  }
  co_return ids;
}

// Appends strokes to a page and saves them. Pass record as false when the caller has already
// pushed an edit covering them; otherwise one action would take two undo steps.
async::Task<void> AppState::addStrokes(int page, StrokeList strokes, bool record) {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  if (strokes.empty()) co_return;
  if (record) pushEdit({page, {}, static_cast<int>(strokes.size()), std::nullopt});
  StrokeList list = strokesByPage[page];
  list.insert(list.end(), strokes.begin(), strokes.end());
  strokesByPage[page] = std::move(list);
  markDocumentChanged();
  notifyListeners();
  auto ids = co_await saveBatch(page, strokes);
  notifyListeners();
  noteInkChanged(page, ids);
}

// Adds several finished strokes as one history entry, so a single undo takes all of them off. Each
// pen stroke may be snapped, but unlike a single stroke it leaves no pending revert.
async::Task<void> AppState::addCommittedStrokes(int page, std::vector<CommittedStroke> strokes) {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  if (strokes.empty()) co_return;
  StrokeList refs;
  for (auto& s : strokes) {
    if (s.tool != BrushTool::eraser && strokeHooks.snapOnPage) {
      if (auto snapped = strokeHooks.snapOnPage(s.points)) s = s.withPoints(std::move(*snapped));
    }
    refs.push_back(makeStroke(std::move(s)));
  }
  const bool firstIsEraser = refs.front()->tool == BrushTool::eraser;
  pushEdit({page, {}, static_cast<int>(refs.size()), std::nullopt});
  StrokeList list = strokesByPage[page];
  list.insert(list.end(), refs.begin(), refs.end());
  strokesByPage[page] = std::move(list);
  markDocumentChanged();
  notifyListeners();
  auto ids = co_await saveBatch(page, refs);
  if (evalSession && !firstIsEraser)
    for (int32_t id : ids) noteEvalStroke(id);
  notifyListeners();
  noteInkChanged(page, ids);
  if (ruvoConnected && strokeHooks.scheduleContextCapture) strokeHooks.scheduleContextCapture(page);
}

// Takes strokes off a page by position and then deletes their rows. Everything in memory is
// settled before the first wait, and the iterator is not used after it, since other edits may
// change strokesByPage meanwhile.
async::Task<void> AppState::removeStrokesAt(int page, std::vector<int> positions, bool record) {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  auto it = strokesByPage.find(page);
  if (it == strokesByPage.end()) co_return;
  // Read before the list is overwritten below: undo needs the old positions together with the
  // stroke objects.
  auto pairs = removedPairs(it->second, positions);
  if (pairs.empty()) co_return;
  auto part = partitionForRemoval(it->second, positions);
  StrokeList removed;
  for (const auto& pr : pairs) removed.push_back(pr.second);
  if (record) pushEdit({page, pairs, 0, std::nullopt});
  it->second = std::move(part.kept);
  // Ink drawn after an erase must still reach the tutor.
  if (auto sent = contextSentCounts.find(page); sent != contextSentCounts.end())
    sent->second = std::min(sent->second, static_cast<int>(it->second.size()));
  // Must come before the first wait, so that a save already under way finds the mark when it
  // returns.
  forgetRemovedUnsaved(removed);
  markDocumentChanged();
  notifyListeners();
  if (evalSession) {
    for (int32_t id : part.removedIds) {
      auto at = std::find(evalStrokeIds.begin(), evalStrokeIds.end(), id);
      if (at == evalStrokeIds.end()) continue;
      evalStrokeIds.erase(at);
      notifyListeners();
    }
  }
  std::exception_ptr failure;  // every row is tried
  for (int32_t id : part.removedIds) {
    try {
      co_await deleteRowOrQueue(id);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  noteInkChanged(page, part.removedIds);
  if (failure) std::rethrow_exception(failure);
}

// Replaces strokes on a page for a move, an erase or a snap revert. Neither half records an edit,
// so the caller must push one first. New strokes go to the end: replacing position 1 in a list of
// four leaves three strokes and puts the new one at index 3.
async::Task<void> AppState::removeThenAdd(int page, std::vector<int> positions, StrokeList added) {
  // The recorded edit counts the added strokes, so they go on the page even when a delete failed.
  std::exception_ptr failure;
  try {
    co_await removeStrokesAt(page, std::move(positions), false);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await addStrokes(page, std::move(added), false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Moves strokes by taking them off and adding shifted copies, so the old rows are deleted and the
// copies are saved as new ones.
async::Task<void> AppState::moveStrokesAt(int page, std::vector<int> positions, double dx, double dy) {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  auto it = strokesByPage.find(page);
  if (it == strokesByPage.end()) co_return;
  const StrokeList list = it->second;
  // Repeats and positions outside the list are dropped: with five strokes, 2, 2, 9, 0 becomes 2,
  // 0. The edit's added count then matches the copies that really go on the page.
  std::vector<int> kept;  // each position once, in the given order
  for (int p : positions)
    if (p >= 0 && p < static_cast<int>(list.size()) && std::find(kept.begin(), kept.end(), p) == kept.end())
      kept.push_back(p);
  if (kept.empty()) co_return;
  StrokeList moved;
  for (int p : kept) moved.push_back(makeStroke(list[static_cast<size_t>(p)]->shiftedBy(dx, dy)));
  pushEdit({page, removedPairs(list, kept), static_cast<int>(moved.size()), std::nullopt});
  co_await removeThenAdd(page, std::move(kept), std::move(moved));
}

// Replaces the strokes an eraser path touches with the pieces the hook returns. If it reports
// position 3 and two pieces, the edit holds the stroke from position 3 and an added count of 2.
async::Task<void> AppState::eraseWith(int page, std::vector<SP> eraserPath) {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  auto it = strokesByPage.find(page);
  if (eraserPath.empty() || it == strokesByPage.end() || it->second.empty()) co_return;
  if (!strokeHooks.eraseFromPage) {
    logMissing("stroke erasing");
    co_return;
  }
  const StrokeList list = it->second;
  auto erased = strokeHooks.eraseFromPage(list, eraserPath);
  // An eraser that touched nothing leaves the history alone, so redo stays available.
  if (erased.positions.empty()) co_return;
  // Pushed before the next line moves the positions and pieces away.
  pushEdit({page, removedPairs(list, erased.positions), static_cast<int>(erased.pieces.size()), std::nullopt});
  co_await removeThenAdd(page, std::move(erased.positions), std::move(erased.pieces));
}

async::Task<void> AppState::undo() {
  if (undoStack.empty()) co_return;
  StrokeEdit edit = std::move(undoStack.back());
  // Popped before the wait, so a second undo that arrives during the first takes the next entry
  // and not the same one.
  undoStack.pop_back();
  co_await reverse(std::move(edit), redoStack);
}

async::Task<void> AppState::redo() {
  if (redoStack.empty()) co_return;
  StrokeEdit edit = std::move(redoStack.back());
  redoStack.pop_back();
  co_await reverse(std::move(edit), undoStack);
}

// Does the work of both undo and redo: takes off what the edit added, puts back what it removed,
// and pushes the opposite edit onto the other stack. For an erase that cut one stroke into two,
// the two pieces go and the whole stroke returns. An edit whose page is gone, or that is empty, is
// dropped without an inverse.
async::Task<void> AppState::reverse(StrokeEdit edit, std::vector<StrokeEdit>& inverses) {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  auto it = strokesByPage.find(edit.page);
  if (it == strokesByPage.end() || edit.isEmpty()) {
    notifyListeners();
    co_return;
  }
  const int page = edit.page;
  // A failed write does not stop the step: the page is brought to the undone state, what could
  // not be saved waits for the retry, the inverse is kept, and the first error is raised once.
  std::exception_ptr failure;
  // Collected while the added strokes are still on the page; the inverse needs them for putting
  // them back later.
  auto added = addedPairs(it->second, edit);
  if (!added.empty()) {
    std::vector<int> positions;
    for (const auto& pr : added) positions.push_back(pr.first);
    try {
      co_await removeStrokesAt(page, positions, false);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  std::vector<int> restoredAt;
  if (!edit.removed.empty()) {
    std::vector<StrokePair> copies;
    StrokeList toSave;
    for (const auto& [pos, s] : edit.removed) {
      // Restored without an id because the old row was deleted with the stroke, so it has to be
      // saved as a new row.
      copies.emplace_back(pos, makeStroke(s->withoutId()));
      // The same object goes into the page list and the save list, since swapStoredId finds the
      // stroke by its object.
      toSave.push_back(copies.back().second);
    }
    // The page is looked up again because the list may have changed during the wait above.
    auto restored = withRestored(strokesByPage[page], copies);
    restoredAt = restored.positions;
    strokesByPage[page] = std::move(restored.list);
    markDocumentChanged();
    notifyListeners();
    try {
      co_await saveBatch(page, std::move(toSave));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    notifyListeners();
  }
  inverses.push_back(inverseEdit(edit, std::move(restoredAt), std::move(added)));
  if (failure) std::rethrow_exception(failure);
}

// Swaps a snapped stroke back to the points drawn by hand. It is recorded as a normal edit, one
// removed and one added, so undo brings the snapped shape back.
async::Task<void> AppState::revertSnap() {
  WriteScope operation(writes_);  // a notebook switch waits for the whole operation
  if (!pendingSnapRevert) co_return;
  SnapRevert revert = std::move(*pendingSnapRevert);
  // Cleared before any other work, so a second call finds nothing to revert.
  pendingSnapRevert.reset();
  auto it = strokesByPage.find(revert.page);
  if (it == strokesByPage.end()) co_return;
  int at = -1;
  // Found by id and not by a remembered position, which later edits may have shifted.
  for (size_t i = 0; i < it->second.size(); ++i)
    if (it->second[i]->id == revert.id) at = static_cast<int>(i);
  if (at < 0) co_return;
  StrokeRef snapped = it->second[static_cast<size_t>(at)];
  StrokeEdit edit{revert.page, {{at, snapped}}, 1, std::nullopt};
  pushEdit(std::move(edit));
  StrokeList handDrawn{makeStroke(snapped->withPoints(std::move(revert.handDrawn)))};
  std::vector<int> positions{at};
  co_await removeThenAdd(revert.page, std::move(positions), std::move(handDrawn));
}

// Hands the hint over once; the next call gets nothing until another stroke is snapped.
std::optional<SnapHint> AppState::takeSnapHint() {
  auto hint = snapHint;
  snapHint.reset();
  return hint;
}

void AppState::markDocumentChanged() {
  stampCurrentPage();
  markNotebookDirty();
  markSaving();
}

void AppState::stampCurrentPage() {
  // The range check also keeps a negative page from reaching the unsigned cast in stampPage.
  if (!currentNotebook || currentPage < 0 || currentPage >= pageCount) return;
  detach(stampPage(currentPage));
}

// Runs detached, with nobody waiting for its result, so a failure is logged here and does not
// disturb the edit that caused it.
async::Task<void> AppState::stampPage(int page) {
  try {
    WriteScope write(writes_);
    HandedToStorage handed(pageOrder_);
    co_await guard(storageTouchPage(static_cast<uint32_t>(page), nowMillis(), std::string(kOriginLabel)));
  } catch (const std::exception& e) {
    Log::w("Storage", "could not stamp the page", e.what());
  }
}

void AppState::markNotebookDirty() {
  if (!currentNotebook || currentNotebook->id.empty()) return;
  if (syncEngine) syncEngine->markDirty(currentNotebook->id);
}

// The indicator follows time, not storage: it goes out when the timer fires, whether or not the
// writes have finished.
void AppState::markSaving() {
  if (!isSaving) {
    isSaving = true;
    notifyListeners();
  }
  savingTimer_.start(kSavingIndicator, life_.bind([this] {
    isSaving = false;
    notifyListeners();
  }));
}

void AppState::noteInkChanged(int page, const std::vector<int32_t>& ids) {
  if (strokeHooks.noteEdit) {
    strokeHooks.noteEdit(page, ids);
  } else {
    logMissing("recognition service");
  }
}

void AppState::noteEvalStroke(int32_t id) {
  if (!evalSession) return;
  evalStrokeIds.push_back(id);
  notifyListeners();
}

// Returns the strokes to draw while ink is being revealed step by step. With five strokes and a
// count of 2 the first two are returned; a missing or negative count, or one of 5 or more, gives
// the whole list.
StrokeList AppState::revealedStrokes(int page) const {
  auto it = strokesByPage.find(page);
  if (it == strokesByPage.end()) return {};
  auto count = inkRevealCounts.find(page);
  if (count != inkRevealCounts.end() && count->second >= 0 && count->second < static_cast<int>(it->second.size()))
    return StrokeList(it->second.begin(), it->second.begin() + count->second);
  return it->second;
}

void AppState::cancelInkReveals() {
  if (inkRevealCounts.empty()) return;
  inkRevealCounts.clear();
  notifyListeners();
}

async::Task<void> AppState::refreshRecognitionDebug(int page) {
  if (!recognitionDebug) co_return;
  co_await ensureRecognisedRows(page);
}

// Refreshes the recognition rows of one page. A failed load leaves the earlier rows in place,
// while an answer without a result clears them so the overlay does not show outdated text.
async::Task<void> AppState::ensureRecognisedRows(int page) {
  std::optional<bridge::PageRecognitionsDto> result;
  try {
    result = co_await guard(storageLoadRecognitions(static_cast<uint32_t>(page)));
  } catch (const std::exception& e) {
    printLine("[recognition] debug overlay: no rows for page " + std::to_string(page) + ": " + e.what());
    co_return;
  }
  if (!result) {
    recognisedRowsByPage.erase(page);
    recognitionModelByPage.erase(page);
  } else {
    recognisedRowsByPage[page] = std::move(result->recognitions);
    recognitionModelByPage[page] = std::move(result->modelVersion);
  }
  notifyListeners();
}

// Switching on loads rows for the current page only; switching off drops the rows of all pages.
void AppState::toggleRecognitionDebug() {
  recognitionDebug = !recognitionDebug;
  if (recognitionDebug) {
    detach(refreshRecognitionDebug(currentPage));
  } else {
    recognisedRowsByPage.clear();
    recognitionModelByPage.clear();
  }
  notifyListeners();
}

}  // namespace plumo::app
