// AppStateSync: the sync engine the hub builds at start-up, the library services it is lent, and
// switching it on once the hub holds a Drema token.
#include <cmath>
#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "app/sync/first_master_key.h"
#include "app/sync/notebook_file.h"

namespace plumo::app {

// Connects the sync engine to the library and controls when it may run and touch notebook files.
// The engine reaches the library only through the hooks set here; until it is built, status
// queries answer localOnly and enabling does nothing. Enabling needs a token, an open notebook and
// a master key, which is made on first use. Reading a notebook and storing a merged one both hold
// switchGate_, so neither overlaps a notebook switch.
void AppState::buildSyncEngine() {
  SyncHooks hooks;
  hooks.bytesForNotebook = [this](const std::string& id) { return snapshotForSync(id); };
  hooks.metaForNotebook = [this](const std::string& id) { return metaForNotebook(id); };
  // Brings the open notebook's file up to date before a push. A failure is only logged and does
  // not reach the engine, but a cancellation is passed on so the task really stops.
  hooks.checkpoint = [this]() -> async::Task<void> {
    if (!currentNotebook || currentNotebook->path.empty()) co_return;
    try {
      co_await guard(storageCheckpoint());
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception& e) {
      Log::w("Sync", "checkpoint before a push failed", e.what());
    }
  };
  hooks.canImportNotebook = [this] { return canImportNotebook(); };
  hooks.importNotebook = [this](IncomingNotebook incoming) -> async::Task<std::optional<std::string>> {
    co_return co_await importNotebook(std::move(incoming));
  };
  hooks.syncableNotebookIds = [this] { return syncableNotebookIds(); };
  hooks.writeMergedNotebook = [this](const std::string& id, std::vector<uint8_t> merged, std::vector<uint8_t> basis) {
    return writeMergedNotebook(id, std::move(merged), std::move(basis));
  };
  hooks.openNotebookId = [this]() -> std::optional<std::string> {
    if (!currentNotebook) return std::nullopt;
    return currentNotebook->id;
  };
  hooks.reloadOpenDocument = [this] { return reloadOpenDocument(); };
  hooks.onChanged = life_.bind([this] { notifyListeners(); });
  // The key manager, client and preferences are dereferenced here, so they must exist before this
  // runs.
  syncEngine = std::make_unique<SyncEngine>(*keyManager, *syncClient, *preferences, std::move(hooks), scheduler_);
}

// May be called at any time and returns quietly until every condition holds. The token is tested a
// second time at the end because it can vanish during the wait for the key.
async::Task<void> AppState::enableSyncIfReady() {
  if (!syncEngine || syncEngine->enabled() || enablingSync_) co_return;
  if (!dremaToken || !currentNotebook) co_return;  // the library opening asks again
  if (!keyManager->key()) {
    // Set across the wait, so a second call meanwhile returns at the top and does not start making
    // another key.
    enablingSync_ = true;
    FirstKeyOutcome made = co_await guard(makeFirstMasterKey(*keyManager, *syncClient));
    enablingSync_ = false;
    // Listeners are told only when the answer changes, not on each attempt that still needs
    // pairing.
    if (syncNeedsLinking != (made == FirstKeyOutcome::needsPairing)) {
      syncNeedsLinking = made == FirstKeyOutcome::needsPairing;
      notifyListeners();
    }
    if (made != FirstKeyOutcome::made) co_return;
  }
  syncNeedsLinking = false;
  // Signed out, or the token dropped, while the key was being stored.
  if (!dremaToken || syncEngine->enabled()) co_return;
  syncEngine->enable();
}

void AppState::forgetContested(const std::string& pageUuid) {
  if (syncEngine) syncEngine->forgetContested(pageUuid);
}

SyncStatus AppState::syncStatusFor(const std::string& notebookId) const {
  return syncEngine ? syncEngine->statusFor(notebookId) : SyncStatus::localOnly;
}

SyncStatus AppState::overallSyncStatus() const {
  return syncEngine ? syncEngine->aggregateStatus() : SyncStatus::localOnly;
}

int AppState::syncPendingCount() const { return syncEngine ? syncEngine->pendingCount() : 0; }

// Returns a notebook's bytes, or nothing when it is unknown or its file is missing. The open
// notebook is read through storage and a closed one straight from its file. The id is taken by
// value because the coroutine may outlive the caller's string.
async::Task<std::optional<std::vector<uint8_t>>> AppState::snapshotForSync(std::string id) {
  // Under the gate, so no switch can put another notebook in the store between the test and the read.
  co_await guard(switchGate_.enter());
  GateScope gate(switchGate_, life_.token());
  auto meta = metaForNotebook(id);
  std::error_code ec;
  if (!meta || meta->path.empty() || !std::filesystem::exists(meta->path, ec)) co_return std::nullopt;
  if (currentNotebook && currentNotebook->id == id) {
    // A commit or an automatic checkpoint may change the file mid-read; the image is whole.
    co_return co_await guard(storageSnapshot());
  }
  co_return readNotebookBytes(meta->path);
}

// Stores a merge result as the notebook's file. basis is the content the merge started from, used
// to notice later ink. The returned bytes are what was written, which may differ from merged;
// nothing is returned when the file was not replaced.
async::Task<std::optional<std::vector<uint8_t>>> AppState::writeMergedNotebook(std::string id,
                                                                              std::vector<uint8_t> merged,
                                                                              std::vector<uint8_t> basis) {
  auto meta = metaForNotebook(id);
  if (!meta || meta->path.empty()) co_return std::nullopt;
  co_await guard(switchGate_.enter());
  GateScope gate(switchGate_, life_.token());
  const bool isOpen = currentNotebook && currentNotebook->id == id;
  if (isOpen) {
    // The order matters: pending writes must land while the notebook is still open, and storage
    // must let go of the file before it is replaced.
    co_await flushWrites();
    resetForNotebookSwitch();
    storageClose();
  }
  std::optional<std::vector<uint8_t>> written;
  try {
    std::vector<uint8_t> result = std::move(merged);
    // Read after the flush and close, so strokes saved up to that moment are included. If the file
    // no longer equals basis, it is merged with the result once more.
    auto fresh = readNotebookBytes(meta->path);
    if (fresh && *fresh != basis) {
      // Ink saved while the merge ran is in the file and not in the result.
      auto again = co_await guard(
          storageMergeSnapshots(*fresh, result, std::floor(nowMillis()), std::string(kOriginLabel)));
      result = std::move(again.document);
    }
    if (replaceNotebookFile(meta->path, result)) {
      written = std::move(result);
    } else {
      Log::w("Sync", "could not store a merged notebook", "its write-ahead log still holds writes");
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    Log::w("Sync", "could not store a merged notebook", e.what());
  }
  // Reopened even when storing failed, or the student would be left without a document. The gate
  // is already held here, hence the unlocked variant.
  if (isOpen) co_await reloadOpenDocumentUnlocked();
  if (written) co_await refreshPendingDecisions();
  co_return written;
}

}  // namespace plumo::app
