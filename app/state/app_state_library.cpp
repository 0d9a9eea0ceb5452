// AppStateLibrary: the notebook list, the open notebook and switching between notebooks. One
// switch (open, delete, reload) runs at a time, and the old notebook's writes land before its
// database is closed, so no write reaches the wrong file.
#include "app/model/app_state_library.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "app/sync/notebook_file.h"

namespace plumo::app {

// Picks the name an imported notebook gets here. With "Maths" and "Maths 2" already listed, an
// incoming "Maths" becomes "Maths 3". The comparison is exact, so "maths" counts as free. Once the
// suffixes 2 to 49 are used up the plain name is returned, so names can repeat; ids, not names,
// tell notebooks apart.
std::string nameForImport(const std::string& name, const std::vector<bridge::NotebookMetaDto>& notebooks) {
  auto taken = [&](const std::string& n) {
    return std::any_of(notebooks.begin(), notebooks.end(), [&](const auto& m) { return m.name == n; });
  };
  if (!taken(name)) return name;
  for (int n = 2; n <= 49; ++n) {
    std::string candidate = name + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
  return name;
}

namespace {

// The scratch file of an import in progress, one key per import; a crash leaves it behind, and
// the next library open removes it before the scan could list it under the id its bytes carry.
std::string importScratchKey(const std::string& scratchId) { return "sync_import_scratch:" + scratchId; }

// Deletes the recorded file with its write-ahead log and shared-memory companions. The error code
// overload keeps a file that is already gone from throwing. The key goes last: a crash halfway
// leaves it in place, and the next library open tries again.
void dropImportScratch(Preferences* preferences, const std::string& key) {
  if (!preferences) return;
  if (auto path = preferences->getString(key)) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(*path + suffix, ec);
  }
  preferences->remove(key);
}

// The app's wrappers leave the subject out (nothing else sets it); an import must.
constexpr PassThrough<Fn::library_set_subject> setLibrarySubject{};

// Matches keys by prefix, since the scratch ids of earlier runs are not known here.
void dropLeftImportScratches(Preferences* preferences) {
  if (!preferences) return;
  for (const std::string& key : preferences->keys())
    if (key.rfind("sync_import_scratch:", 0) == 0) dropImportScratch(preferences, key);
}

}  // namespace

// Leftover scratch files go before the scan. The first readable entry in list order is then opened
// through openNotebook, which takes the switch gate itself. Sync starts detached, so opening the
// library does not wait for it.
async::Task<void> AppState::openLibrary(std::string folder) {
  dropLeftImportScratches(preferences);
  notebooks = co_await guard(libraryOpen(folder));
  // A damaged notebook stays listed but is never the one opened; with none readable, a new one is.
  auto readable = [](const bridge::NotebookMetaDto& m) { return m.damage.empty(); };
  if (std::none_of(notebooks.begin(), notebooks.end(), readable)) co_await seedDefaultLibrary();
  // Dereferenced without a check: this relies on the seeding above having put a readable entry in
  // the list.
  co_await openNotebook(*std::find_if(notebooks.begin(), notebooks.end(), readable));
  detach(enableSyncIfReady());
}

// Creates the starter notebook and reads the list again, so that callers find it in notebooks. It
// does not open it.
async::Task<void> AppState::seedDefaultLibrary() {
  co_await guard(libraryCreate(std::string(kSeedNotebookName), kDefaultNotebookColor, std::string()));
  notebooks = co_await guard(libraryList());
}

// currentNotebook is a copy of a list entry, so a rename or new colour does not reach it by
// itself; syncCurrent copies the fresh entry over. If the id is no longer listed, the old copy
// stays.
async::Task<void> AppState::refreshLibrary(bool syncCurrent) {
  notebooks = co_await guard(libraryList());
  if (syncCurrent && currentNotebook) {
    auto it = std::find_if(notebooks.begin(), notebooks.end(), [&](const auto& m) { return m.id == currentNotebook->id; });
    if (it != notebooks.end()) currentNotebook = *it;
  }
  notifyListeners();
}

// Holds the gate from the flush to the end of the open, so no other switch comes between creating
// the notebook and showing it. That is also why it calls openNotebookUnlocked: openNotebook would
// enter the gate a second time.
async::Task<void> AppState::createNotebook(uint32_t color, std::string name, std::string subject) {
  co_await guard(switchGate_.enter());
  GateScope gate(switchGate_, life_.token());
  co_await flushWrites();  // a switch that would be refused creates nothing
  auto meta = co_await guard(libraryCreate(name, color, subject));
  notebooks = co_await guard(libraryList());
  co_await openNotebookUnlocked(std::move(meta));
}

// Forgets everything that belongs to the open notebook. The caches are keyed by page number, and
// page 3 of one notebook means nothing in the next. It neither closes storage nor clears
// currentNotebook; callers do that. Flush first, because strokes still queued for a retry are
// dropped here with only a log line.
void AppState::resetForNotebookSwitch() {
  // Page loads, adds, deletes and moves remember this number before they wait and compare it
  // afterwards; raising it makes those still under way stop instead of filling the next notebook's
  // caches.
  ++notebookGeneration_;
  strokesByPage.clear();
  flagsByPage.clear();
  boardSessionsByPage.clear();
  scriptsByPage.clear();
  clearCapturePages();
  recognisedRowsByPage.clear();
  recognitionModelByPage.clear();
  contextSentCounts.clear();
  unreadableFlagPages_.clear();
  undoStack.clear();
  redoStack.clear();
  pendingSnapRevert.reset();
  snapHint.reset();
  if (!retryQueue_.empty()) {
    Log::w("Storage", "strokes that could not be saved were left behind when the notebook closed");
    retryQueue_.clear();
    unsavedStrokes = 0;
  }
  if (!deleteRetry_.empty()) {
    Log::w("Storage", "erased strokes that could not be deleted stay in the notebook");
    deleteRetry_.clear();
  }
  currentPage = 0;
  // With a count of 0, loadPage returns at once for every page number until the next open sets the
  // real count.
  pageCount = 0;
  stopOscal();
  if (strokeHooks.notebookSwitched) strokeHooks.notebookSwitched();
}

// Waits for running writes, then gives failed saves and deletes one more try. Throws
// UnsavedInkError if strokes still cannot be saved. Deletes that still fail do not block the
// switch: the erased strokes merely stay in the file.
async::Task<void> AppState::flushWrites() {
  co_await guard(writes_->idleTask());
  if (!retryQueue_.empty() || !deleteRetry_.empty()) {
    // The retry runs right here, so the timer must not start another one beside it. The second
    // idle wait covers writes the retry itself began.
    retryTimer_.cancel();
    co_await retryUnsavedStrokes();
    co_await guard(writes_->idleTask());
  }
  // Closing now would drop ink the student sees; the retry timer keeps trying meanwhile.
  if (!retryQueue_.empty()) throw UnsavedInkError();
}

// For callers that close the notebook whatever happens. Only UnsavedInkError is swallowed; other
// failures still reach the caller.
async::Task<void> AppState::flushWritesLeavingUnsaved() {
  try {
    co_await flushWrites();
  } catch (const UnsavedInkError&) {
    // resetForNotebookSwitch logs what is left behind.
  }
}

// Entry point for callers that do not hold the switch gate. Code already inside the gate calls
// openNotebookUnlocked.
async::Task<void> AppState::openNotebook(bridge::NotebookMetaDto notebook) {
  co_await guard(switchGate_.enter());
  GateScope gate(switchGate_, life_.token());
  co_await openNotebookUnlocked(std::move(notebook));
}

// The caller must hold switchGate_. The order matters: flush while the old database is open,
// reset, close, then open the new file. If the flush throws, nothing has been closed and the old
// notebook stays usable.
async::Task<void> AppState::openNotebookUnlocked(bridge::NotebookMetaDto notebook) {
  // Refused before anything closes: the open notebook stays, and the damaged file is not touched.
  if (!notebook.damage.empty()) throw std::runtime_error("This notebook can't be read: " + notebook.damage);
  co_await flushWrites();
  // A copy, taken before the switch, so a failed open knows which notebook to go back to.
  const auto previous = currentNotebook;
  resetForNotebookSwitch();
  storageClose();
  uint32_t count = 0;
  // C++ does not allow co_await inside a catch handler, so the error is kept here and the
  // reopening happens after the try block.
  std::exception_ptr failure;
  std::string reason;
  // Cancellation is passed straight on and is not recorded as a notebook that failed to open.
  try {
    count = co_await guard(storageOpen(notebook.path));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = std::current_exception();
    reason = e.what();
  }
  if (failure) {
    std::vector<NotebookOpenFailure> failed{{notebook.name, reason}};
    // The previous notebook was closed for the switch: open it again, so ink keeps being saved.
    if (previous && previous->path != notebook.path) {
      auto reopenError = co_await reopenAfterFailedSwitch(*previous);
      if (!reopenError) failed.clear();  // the previous one is open again: nothing is unavailable
      if (reopenError) failed.push_back({previous->name, *reopenError});
    }
    notebookOpenFailures = std::move(failed);
    notifyListeners();
    // Thrown even when the previous notebook is back, so the caller learns that the requested one
    // did not open.
    std::rethrow_exception(failure);
  }
  notebookOpenFailures.clear();
  pageCount = static_cast<int>(count);
  currentNotebook = notebook;
  // An entry without an id cannot be marked as opened. After marking, the list is read again so
  // that it reflects the change.
  if (!notebook.id.empty()) {
    co_await guard(libraryMarkOpened(notebook.id));
    notebooks = co_await guard(libraryList());
  }
  // recallLastPage reads currentNotebook and pageCount, so both must be set by now. It clamps the
  // stored page: a remembered index of 7 in a notebook of 5 pages gives 4.
  co_await loadPage(recallLastPage());
  signalRuvoNotebookSwitch(notebook);
  notifyListeners();
}

// Returns the error text if the file does not open, and nullopt once it is open again. A page that
// fails to load is only logged, because storage is open by then and new ink can be saved. The
// caller notifies listeners.
async::Task<std::optional<std::string>> AppState::reopenAfterFailedSwitch(bridge::NotebookMetaDto previous) {
  uint32_t count = 0;
  try {
    count = co_await guard(storageOpen(previous.path));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    Log::w("Library", "could not reopen the previous notebook", e.what());
    co_return std::string(e.what());
  }
  pageCount = static_cast<int>(count);
  currentNotebook = previous;
  try {
    co_await loadPage(recallLastPage());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    Log::w("Library", "could not load the reopened notebook's page", e.what());
  }
  co_return std::nullopt;
}

void AppState::signalRuvoNotebookSwitch(const bridge::NotebookMetaDto& notebook) {
  if (ruvoConnected)
    if (auto* t = transport()) t->sendText("[Switching to notebook: " + notebook.name + "]");
}

// The library is changed first; if that throws, the notebook is not marked for sync. The open
// notebook's copy is refreshed only when it is the one recoloured.
async::Task<void> AppState::setNotebookColor(std::string id, uint32_t color) {
  co_await guard(librarySetColor(id, color));
  co_await refreshLibrary(currentNotebook && currentNotebook->id == id);
  if (syncEngine) syncEngine->markDirty(id);
}

async::Task<void> AppState::renameNotebook(std::string id, std::string name) {
  co_await guard(libraryRename(id, name));
  co_await refreshLibrary(currentNotebook && currentNotebook->id == id);
  if (syncEngine) syncEngine->markDirty(id);
}

// The copy is added to the list but not opened; the current notebook stays as it is.
async::Task<bridge::NotebookMetaDto> AppState::duplicateNotebook(std::string id) {
  auto meta = co_await guard(libraryDuplicate(id));
  co_await refreshLibrary();
  co_return meta;
}

// An open notebook is closed before its file is deleted. If the delete fails it is opened again
// and the error rethrown. If it succeeds, the first listed notebook takes its place, or a new
// starter one when the list is empty.
async::Task<void> AppState::deleteNotebook(std::string id) {
  co_await guard(switchGate_.enter());
  GateScope gate(switchGate_, life_.token());
  const bool wasOpen = currentNotebook && currentNotebook->id == id;
  const auto previous = currentNotebook;
  if (wasOpen) {
    co_await flushWritesLeavingUnsaved();  // they go with the notebook
    resetForNotebookSwitch();
    storageClose();
    // Also keeps the later openNotebookUnlocked from seeing a previous notebook, so a failed open
    // there does not try to bring back the deleted one.
    currentNotebook.reset();
  }
  std::exception_ptr failure;
  try {
    co_await guard(libraryDelete(id));
  } catch (const std::exception& e) {
    Log::w("Library", "could not delete a notebook", e.what());
    failure = std::current_exception();
  }
  if (failure) {
    if (wasOpen && previous) co_await openNotebookUnlocked(*previous);
    std::rethrow_exception(failure);
  }
  notebooks = co_await guard(libraryList());
  // The open notebook was not touched, so only the list needs redrawing.
  if (!wasOpen) {
    notifyListeners();
    co_return;
  }
  if (notebooks.empty()) co_await seedDefaultLibrary();
  co_await openNotebookUnlocked(notebooks.front());
}

// Leaves storage closed on return. A failed checkpoint is logged and does not stop the close.
async::Task<void> AppState::closeForMigration() {
  co_await guard(switchGate_.enter());
  GateScope gate(switchGate_, life_.token());
  co_await flushWritesLeavingUnsaved();
  try {
    co_await guard(storageCheckpoint());
  } catch (const std::exception& e) {
    Log::w("Library", "checkpoint before migration failed", e.what());
  }
  // Writes may have started while the checkpoint was awaited. Nothing is awaited between this
  // flush and the close.
  co_await flushWritesLeavingUnsaved();
  resetForNotebookSwitch();
  storageClose();
}

async::Task<void> AppState::refreshPendingDecisions() {
  if (!currentNotebook) co_return;
  try {
    auto list = co_await guard(storagePendingPageDecisions());
    if (list.size() == pendingDecisions.size()) co_return;
    pendingDecisions = std::move(list);
    notifyListeners();
  } catch (const std::exception& e) {
    Log::w("Sync", "could not read pending page decisions", e.what());
  }
}

// Storage settles the decision first; only then does the entry leave the pending list. When the
// page is not kept, the open document is reloaded so that page count and caches come from storage
// again.
async::Task<void> AppState::resolvePageDecision(std::string pageUuid, bool keep) {
  try {
    double now = std::floor(nowMillis());
    co_await guard(storageResolvePageDecision(pageUuid, keep, now, std::string(kOriginLabel)));
    forgetContested(pageUuid);
    std::vector<bridge::PendingDecisionDto> left;
    for (const auto& d : pendingDecisions)
      if (d.pageUuid != pageUuid) left.push_back(d);
    pendingDecisions = std::move(left);
    if (!keep) co_await reloadOpenDocument();
    if (syncEngine && currentNotebook) syncEngine->markDirty(currentNotebook->id);
    notifyListeners();
  } catch (const std::exception& e) {
    Log::w("Sync", "could not settle a page decision", e.what());
  }
}

async::Task<void> AppState::reloadOpenDocument() {
  co_await guard(switchGate_.enter());
  GateScope gate(switchGate_, life_.token());
  co_await reloadOpenDocumentUnlocked();
}

// Closes and reopens the same file, for when its contents changed underneath the caches. The
// caller must hold switchGate_.
async::Task<void> AppState::reloadOpenDocumentUnlocked() {
  if (!currentNotebook || currentNotebook->path.empty()) co_return;
  // Saved now because resetForNotebookSwitch sets currentPage to 0.
  const int index = currentPage;
  const std::string path = currentNotebook->path;
  co_await flushWrites();
  resetForNotebookSwitch();
  storageClose();
  uint32_t count = 0;
  try {
    count = co_await guard(storageOpen(path));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    notebookOpenFailures = {{currentNotebook->name, e.what()}};
    notifyListeners();
    throw;
  }
  notebookOpenFailures.clear();
  pageCount = static_cast<int>(count);
  // The document may have shrunk: index 6 with 6 pages left becomes 5. Zero pages are handled
  // apart because std::clamp is undefined when the upper bound, here -1, is below the lower one.
  co_await loadPage(count == 0 ? 0 : std::clamp(index, 0, pageCount - 1));
  notifyListeners();
}

// The list comes first; the open notebook is the fallback for an id the list does not hold.
std::string AppState::notebookNameFor(const std::string& id) const {
  for (const auto& m : notebooks)
    if (m.id == id) return m.name;
  if (currentNotebook && currentNotebook->id == id) return currentNotebook->name;
  return kUnknownNotebookName;
}

std::optional<bridge::NotebookMetaDto> AppState::metaForNotebook(const std::string& id) const {
  for (const auto& m : notebooks)
    if (m.id == id) return m;
  return std::nullopt;
}

// Returns nullopt for an id that is not in the list; the open notebook is not consulted as in
// notebookNameFor.
std::optional<std::vector<uint8_t>> AppState::bytesForNotebook(const std::string& id) const {
  auto meta = metaForNotebook(id);
  if (!meta) return std::nullopt;
  return readNotebookBytes(meta->path);
}

// Entries with an empty id are left out, since sync refers to notebooks by id.
std::vector<std::string> AppState::syncableNotebookIds() const {
  std::vector<std::string> ids;
  for (const auto& m : notebooks)
    if (!m.id.empty()) ids.push_back(m.id);
  return ids;
}

async::Task<std::string> AppState::importNotebook(IncomingNotebook incoming) {
  std::string name = nameForImport(incoming.name, notebooks);
  const uint32_t color = incoming.color.value_or(kDefaultNotebookColor);
  // The bytes carry the sending device's id, name, colour and subject, and the library takes a
  // file's own keys at every open: written as they are, the notebook would change id at the next
  // start (or hide a notebook of this library with that id). So they land in a scratch entry whose
  // copy gets an id of its own, and the copy is given this library's name, colour and subject.
  auto scratch = co_await guard(libraryCreate(name, color, incoming.subject));
  // Recorded before the foreign bytes are written, so a crash from here on leaves a key by which
  // the next library open finds the file.
  if (preferences) preferences->setString(importScratchKey(scratch.id), scratch.path);
  std::optional<bridge::NotebookMetaDto> copy;
  std::exception_ptr failure;
  try {
    if (!replaceNotebookFile(scratch.path, incoming.bytes))
      throw std::runtime_error("the new notebook's write-ahead log still holds writes");
    // From here copy is set, which tells the cleanup below that there is a second notebook to
    // remove if a later step fails.
    copy = co_await guard(libraryDuplicate(scratch.id));
    co_await guard(libraryRename(copy->id, name));
    co_await guard(librarySetColor(copy->id, color));
    co_await guard(setLibrarySubject(copy->id, incoming.subject));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike: the scratch entry goes either way, the copy only if the
  // import failed. An error here is logged and does not replace the import's own.
  try {
    co_await guard(libraryDelete(scratch.id));
    if (failure && copy) co_await guard(libraryDelete(copy->id));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    Log::w("Sync", "could not remove an import's scratch notebook", e.what());
  }
  // Also removes the files directly by path, which covers a library delete that failed above.
  dropImportScratch(preferences, importScratchKey(scratch.id));
  if (failure) std::rethrow_exception(failure);
  // Read only after the scratch entry is dealt with, so a normal import lists just the copy.
  notebooks = co_await guard(libraryList());
  notifyListeners();
  Log::i("Sync", "imported a notebook", nlohmann::ordered_json{{"name", incoming.name}});
  co_return copy->id;
}

}  // namespace plumo::app
