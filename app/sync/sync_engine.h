// SyncEngine: keeps the notebooks backed up on the sync service and copied between the student's
// devices, end to end encrypted. A notebook travels whole: its database snapshot encrypted with a
// data key of its own (the DEK), the DEK itself encrypted under the account's master key. Changes
// are debounced per notebook; a push that finds a newer copy merges the two snapshots (the object
// store's merge) and uploads the result. The engine never reads a notebook's contents: it moves
// whole snapshots between the hub, the merge and the service. Everything runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/preferences.h"
#include "app/model/app_state_library.h"
#include "app/model/sync_status.h"
#include "app/sync/keys.h"
#include "app/sync/sync_client.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "engine/bridge/records.h"

namespace plumo::app {

enum class ConflictChoice { keepMine, useCloud };

class WrongKeyException : public std::runtime_error {
 public:
  explicit WrongKeyException(const std::string& serverId)
      : std::runtime_error("WrongKeyException(" + serverId + "): encrypted under another master key"), serverId(serverId) {}
  std::string serverId;
};

// What the state hub lends the engine.
struct SyncHooks {
  // The notebook's snapshot (the open one's from the engine's image); none when it is not in the
  // library or has no file.
  std::function<async::Task<std::optional<std::vector<uint8_t>>>(const std::string& id)> bytesForNotebook;
  std::function<std::optional<bridge::NotebookMetaDto>(const std::string& id)> metaForNotebook;
  std::function<async::Task<void>()> checkpoint;
  std::function<bool()> canImportNotebook;
  std::function<async::Task<std::optional<std::string>>(IncomingNotebook incoming)> importNotebook;
  std::function<std::vector<std::string>()> syncableNotebookIds;
  // Replaces the notebook's file with `merged`. `basis` is the local snapshot the merge started
  // from: ink saved since then is merged in before the file is replaced. Returns the bytes now in
  // the file, none when nothing was written.
  std::function<async::Task<std::optional<std::vector<uint8_t>>>(const std::string& id, std::vector<uint8_t> merged,
                                                                 std::vector<uint8_t> basis)>
      writeMergedNotebook;
  std::function<std::optional<std::string>()> openNotebookId;
  std::function<async::Task<void>()> reloadOpenDocument;
  std::function<void()> onChanged;
};

class SyncEngine {
 public:
  static constexpr async::Millis kDebounce{5000};
  static constexpr async::Millis kCatchUpPeriod{10 * 60 * 1000};
  static constexpr int kMergeRounds = 3;

  SyncEngine(KeyManager& keys, SyncClient& client, Preferences& prefs, SyncHooks hooks,
             async::Scheduler& scheduler = async::appScheduler());
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // Sync on: a catch-up now (unless told otherwise), then one every 10 minutes.
  void enable(bool catchUpNow = true);
  void disable();
  bool enabled() const { return enabled_; }

  void markDirty(const std::string& id);
  async::Task<void> syncNow(std::string id, bool force = false);
  // One pass: republishDeks, pushPending, pullMissing. A call during a pass joins it. The push
  // covers notebooks not yet on the service and those whose last change or push did not land.
  async::Task<void> catchUp();
  async::Task<void> republishDeks();
  async::Task<void> pushPending();
  async::Task<int> pullMissing();
  async::Task<void> resolveConflict(std::string id, ConflictChoice choice);
  // `previous` is the key the DEKs are wrapped under now (none: the loaded one).
  async::Task<void> rewrapDeksForNewMasterKey(KeyBytes newKey, std::optional<KeyBytes> previous = std::nullopt);
  void forgetContested(const std::string& pageId);

  SyncStatus statusFor(const std::string& id) const;
  SyncStatus aggregateStatus() const;
  int pendingCount() const;
  bool quotaNearlyFull() const;
  std::vector<std::string> conflictedIds() const;
  const std::set<std::string>& contested() const { return contested_; }
  int failedImports() const { return failedImports_; }
  int wrongKeyImports() const { return wrongKeyImports_; }
  bool inFlight(const std::string& id) const { return inFlight_.contains(id); }
  bool catchingUp() const { return pass_.has_value(); }

 private:
  struct Merged {
    bool ok = false;
    std::vector<uint8_t> bytes;
  };
  template <class T>
  auto guard(async::Task<T>&& t) {
    return life_.guard(std::move(t));
  }
  void setStatus(const std::string& id, SyncStatus status);
  void changed();
  std::optional<std::string> pref(const std::string& id, const char* suffix) const;
  void setPref(const std::string& id, const char* suffix, const std::string& value);
  async::Task<KeyBytes> ensureDek(std::string id);
  async::Task<KeyBytes> openWrappedDek(std::string id);
  static std::string metaJson(const bridge::NotebookMetaDto& meta);
  void storePut(const std::string& id, const NotebookPutResult& put);
  async::Task<void> push(std::string id, bool force);
  // Merges the service's copy into the notebook's file. With `upload` the result goes up (a 412
  // there merges again, up to kMergeRounds); without it the service's etag is taken as ours.
  async::Task<bool> mergeWithServer(std::string id, bool upload, std::string listedEtag = {});
  async::Task<bool> importOne(RemoteNotebookMeta remote);
  async::Task<void> runPass();
  bool hasUnsentChanges(const std::string& id) const;
  // "sync:<id>:unsent": changed since the service last took a push of it.
  bool unsent(const std::string& id) const;
  void setUnsent(const std::string& id, bool unsent);
  bool timerPending(const std::string& id) const;

  KeyManager& keys_;
  SyncClient& client_;
  Preferences& prefs_;
  SyncHooks hooks_;
  async::Scheduler& scheduler_;
  bool enabled_ = false;
  std::vector<std::pair<std::string, SyncStatus>> statuses_;  // insertion ordered
  std::map<std::string, std::unique_ptr<async::Timer>> timers_;
  std::set<std::string> inFlight_;
  std::set<std::string> dirtiedInFlight_;  // marked while their push ran
  std::set<std::string> firedInFlight_;    // their timer fired while their push ran
  std::set<std::string> contested_;
  int failedImports_ = 0;
  int wrongKeyImports_ = 0;
  std::unique_ptr<async::PeriodicTimer> periodic_;
  std::optional<std::vector<async::Completer<void>>> pass_;  // the catch-up running, its joiners
  async::Liveness life_;
};

}  // namespace plumo::app
