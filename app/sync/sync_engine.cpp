/*
 * Keeps the notebooks on this device and the service's copies in step, encrypting each with its
 * own data key (DEK), itself wrapped under the master key. An edit goes from markDirty through a
 * debounce timer to syncNow and push; a 412 there leads to mergeWithServer. A periodic catch-up
 * republishes rewrapped keys, pushes what is left and pulls what others wrote. Etags, ids, wrapped
 * keys and unsent marks persist in the preferences, while statuses and timers live in memory.
 * syncNow and pullMissing claim a notebook in `inFlight_`, and edits or timers arriving meanwhile
 * are noted and dealt with once it is released.
 */
#include "app/sync/sync_engine.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/base64.h"
#include "app/sync/dek_rewrap.h"

namespace plumo::app {
namespace {

// Lets callers that cannot co_await, such as timer callbacks, start a task and give up its handle.
template <class T>
void detachTask(async::Task<T>&& task) {
  [[maybe_unused]] auto dropped = std::move(task);
}

std::vector<uint8_t> utf8(const std::string& text) { return {text.begin(), text.end()}; }

// A notebook kept on this device after the other device's copy was chosen over it.
std::string keptLocalKey(const std::string& id) { return "sync_kept_local:" + id; }

}  // namespace

SyncEngine::SyncEngine(KeyManager& keys, SyncClient& client, Preferences& prefs, SyncHooks hooks,
                       async::Scheduler& scheduler)
    : keys_(keys), client_(client), prefs_(prefs), hooks_(std::move(hooks)), scheduler_(scheduler) {}

SyncEngine::~SyncEngine() {
  // Comes first because the timer callbacks bound through life_ capture `this`.
  life_.revoke();
  disable();
}

void SyncEngine::enable(bool catchUpNow) {
  // A second call does nothing at all, even with `catchUpNow` set.
  if (enabled_) return;
  enabled_ = true;
  periodic_ = std::make_unique<async::PeriodicTimer>(scheduler_);
  periodic_->start(kCatchUpPeriod, life_.bind([this] { detachTask(catchUp()); }));
  changed();
  if (catchUpNow) detachTask(catchUp());
}

// Dropping the debounce timers loses no edit: markDirty has already stored the unsent mark, which
// pushPending reads once sync is on again. Statuses are kept, and a push already under way is not
// stopped here.
void SyncEngine::disable() {
  enabled_ = false;
  periodic_.reset();
  timers_.clear();
}

void SyncEngine::changed() {
  if (hooks_.onChanged) hooks_.onChanged();
}

// Holds one entry per id, in order of first appearance. It does not notify; callers follow up with
// changed() once their state is consistent.
void SyncEngine::setStatus(const std::string& id, SyncStatus status) {
  for (auto& [key, value] : statuses_) {
    if (key == id) {
      value = status;
      return;
    }
  }
  statuses_.emplace_back(id, status);
}

std::optional<std::string> SyncEngine::pref(const std::string& id, const char* suffix) const {
  return prefs_.getString("sync:" + id + ":" + suffix);
}

void SyncEngine::setPref(const std::string& id, const char* suffix, const std::string& value) {
  prefs_.setString("sync:" + id + ":" + suffix, value);
}

// Has to follow each successful write: the stored etag is the next If-Match, and an outdated one
// would bring a 412 and a needless merge.
void SyncEngine::storePut(const std::string& id, const NotebookPutResult& put) {
  setPref(id, "etag", put.etag);
  prefs_.setInt("sync:" + id + ":synced_at", put.updatedAt);
}

// The field order is fixed, so equal metadata gives equal text, which push compares with
// "meta_sent". Altering the format makes each notebook's metadata go up once more.
std::string SyncEngine::metaJson(const bridge::NotebookMetaDto& meta) {
  nlohmann::ordered_json j;
  j["name"] = meta.name;
  j["color"] = static_cast<int64_t>(meta.color);
  j["subject"] = meta.subject;
  return j.dump();
}

bool SyncEngine::unsent(const std::string& id) const { return prefs_.getBool("sync:" + id + ":unsent").value_or(false); }

void SyncEngine::setUnsent(const std::string& id, bool unsent) {
  // Written on a change of the mark only: every stroke marks its notebook.
  if (this->unsent(id) == unsent) return;
  // A failed write is logged and not thrown, so markDirty still gets to arm its timer.
  try {
    if (unsent) {
      prefs_.setBool("sync:" + id + ":unsent", true);
    } else {
      prefs_.remove("sync:" + id + ":unsent");
    }
  } catch (const std::exception& e) {
    printLine("[Sync] " + id + ": could not keep the unsent mark: " + e.what());
  }
}

// A fired or cancelled timer stays in the map, so finding an entry is not enough; it must still be
// active.
bool SyncEngine::timerPending(const std::string& id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second && it->second->active();
}

void SyncEngine::markDirty(const std::string& id) {
  if (id.empty() || prefs_.getBool(keptLocalKey(id))) return;
  // Also while off: the next catch-up after sync comes back pushes it.
  setUnsent(id, true);
  if (!enabled_) return;
  // During a push the status stays "syncing". The edit is noted in dirtiedInFlight_ below, and
  // syncNow turns "synced" back into "dirty" when the push ends.
  if (statusFor(id) != SyncStatus::syncing) {
    setStatus(id, SyncStatus::dirty);
    changed();
  }
  if (inFlight_.contains(id)) dirtiedInFlight_.insert(id);
  // One timer per notebook, started again by each edit, so a run of strokes leads to one push and
  // not one per stroke.
  auto& timer = timers_[id];
  if (!timer) timer = std::make_unique<async::Timer>(scheduler_);
  timer->start(kDebounce, life_.bind([this, id] {
    if (inFlight_.contains(id)) {
      firedInFlight_.insert(id);  // runs once the push in flight has ended
      return;
    }
    detachTask(syncNow(id));
  }));
}

// Returns the notebook's data key, creating it on first use. A stored wrap that does not open
// throws instead of being replaced, because a fresh key could not read what was already uploaded
// under the old one. The new wrap is stored before returning, and push relies on finding it.
async::Task<KeyBytes> SyncEngine::ensureDek(std::string id) {
  if (auto wrapped = pref(id, "wrapped_dek")) {
    co_return co_await guard(cryptoDecrypt(keys_.masterKey(), decodeBase64Strict(*wrapped)));
  }
  const KeyBytes& master = keys_.masterKey();
  KeyBytes dek = co_await guard(cryptoGenerateKey());
  KeyBytes wrapped = co_await guard(cryptoEncrypt(master, dek));
  setPref(id, "wrapped_dek", encodeBase64(wrapped));
  co_return dek;
}

async::Task<void> SyncEngine::syncNow(std::string id, bool force) {
  if (!enabled_ || id.empty() || prefs_.getBool(keptLocalKey(id))) co_return;
  // `force` lifts this check alone; the checks for sync being off, a kept-local notebook and a
  // push in flight still hold.
  if (!force && statusFor(id) == SyncStatus::conflict) co_return;
  if (inFlight_.contains(id)) co_return;
  inFlight_.insert(id);
  // Earlier edits are covered by the bytes push is about to read, so from here the set records
  // just those that may have missed them.
  dirtiedInFlight_.erase(id);
  setStatus(id, SyncStatus::syncing);
  changed();
  co_await push(id, force);
  // A change saved while the copy was on its way is not in it.
  if (dirtiedInFlight_.erase(id) > 0 && statusFor(id) == SyncStatus::synced) setStatus(id, SyncStatus::dirty);
  // Must come after the line above: if an edit landed during the push the status is "dirty" by
  // now, and the mark has to stay so that the edit is still sent after a restart.
  if (statusFor(id) == SyncStatus::synced) setUnsent(id, false);
  inFlight_.erase(id);
  changed();
  // The id has left inFlight_ by now; otherwise this call would return at the in-flight check and
  // the fired timer's push would be lost.
  if (firedInFlight_.erase(id) > 0) co_await syncNow(id);
}

async::Task<void> SyncEngine::push(std::string id, bool force) {
  (void)force;
  std::optional<SyncException> refused;
  try {
    co_await guard(hooks_.checkpoint());
    auto bytes = co_await guard(hooks_.bytesForNotebook(id));
    // No bytes means there is nothing to upload, which is not counted as a failure.
    if (!bytes) {
      setStatus(id, SyncStatus::localOnly);
      co_return;
    }
    auto meta = hooks_.metaForNotebook(id);
    if (!meta) {
      setStatus(id, SyncStatus::failed);
      printLine("[Sync] " + id + ": no metadata; aborting");
      co_return;
    }
    KeyBytes dek = co_await ensureDek(id);
    // ensureDek has either found or just stored this preference, so it is present.
    KeyBytes wrapped = decodeBase64Strict(*pref(id, "wrapped_dek"));
    KeyBytes ciphertext = co_await guard(cryptoEncrypt(dek, *bytes));
    std::string json = metaJson(*meta);
    KeyBytes encryptedMeta = co_await guard(cryptoEncrypt(dek, utf8(json)));
    auto serverId = pref(id, "server_id");
    if (!serverId) {
      NotebookPutResult put = co_await guard(client_.createNotebook(ciphertext, encryptedMeta, wrapped));
      setPref(id, "server_id", put.id);
      // The reverse entry lets pullMissing recognise the notebook in the service's list; without
      // it, the notebook would be imported as a second copy.
      prefs_.setString("sync:server:" + put.id, id);
      storePut(id, put);
      setPref(id, "meta_sent", json);
    } else {
      NotebookPutResult put = co_await guard(client_.putNotebook(*serverId, ciphertext, pref(id, "etag").value_or("")));
      storePut(id, put);
      // The body is stored before the metadata is tried. If the PATCH fails, the new etag is
      // already saved and "meta_sent" still holds the old text, so the next push sends the
      // metadata again. The PATCH goes out with the etag of the PUT, which has just replaced the
      // earlier one.
      if (pref(id, "meta_sent") != json) {
        NotebookPutResult patched = co_await guard(client_.patchNotebookMeta(*serverId, encryptedMeta, put.etag));
        storePut(id, patched);
        setPref(id, "meta_sent", json);
      }
    }
    setStatus(id, SyncStatus::synced);
    co_return;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const SyncException& e) {
    // Copied out of the handler because co_await is not allowed inside a catch block, and the
    // merge below has to be awaited.
    refused = e;
  } catch (const std::exception& e) {
    setStatus(id, SyncStatus::failed);
    printLine("[Sync] " + id + ": " + e.what());
    co_return;
  }
  if (refused->statusCode == 412) {
    // A successful merge has already set "synced", so only failure sets a status here.
    if (!co_await mergeWithServer(id, true)) {
      setStatus(id, SyncStatus::conflict);
      changed();
    }
    co_return;
  }
  // 409 is treated like 413. Other refusals become "failed", which pushPending retries even
  // without an unsent mark.
  bool tooLarge = refused->statusCode == 409 || refused->statusCode == 413;
  setStatus(id, tooLarge ? SyncStatus::tooLarge : SyncStatus::failed);
  printLine("[Sync] " + id + ": " + refused->what());
}

// Downloads the service's copy, merges it with the local one and writes the result here; with
// `upload` the result is also sent back under the downloaded etag. On false the status may still
// read "syncing", so the caller must set the final one: push picks "conflict", pullMissing
// "failed".
async::Task<bool> SyncEngine::mergeWithServer(std::string id, bool upload, std::string listedEtag) {
  auto serverId = pref(id, "server_id");
  if (!serverId) co_return false;
  setStatus(id, SyncStatus::syncing);
  changed();
  // What came in over every round: a round that lost its upload still wrote its merge here.
  bridge::MergeReportDto report{};
  try {
    for (int round = 1;; ++round) {
      // Ink saved so far is folded into the file first; what lands later is caught by the writer.
      co_await guard(hooks_.checkpoint());
      auto local = co_await guard(hooks_.bytesForNotebook(id));
      if (!local) co_return false;
      NotebookBody body = co_await guard(client_.getNotebookBody(*serverId));
      KeyBytes dek = co_await ensureDek(id);
      std::vector<uint8_t> theirs;
      std::optional<std::string> unopened;
      try {
        theirs = co_await guard(cryptoDecrypt(dek, body.bytes));
      } catch (const async::TaskCancelled&) {
        throw;
      } catch (const std::exception& e) {
        unopened = e.what();
      }
      // Stops before anything is written, so the local copy stays as it was.
      if (unopened) {
        printLine("[Sync] " + id + ": cannot merge what cannot be opened: " + *unopened);
        co_return false;
      }
      bridge::MergedDocumentDto merged =
          co_await guard(storageMergeSnapshots(*local, theirs, std::floor(scheduler_.epochMillis()), std::string(kOriginLabel)));
      auto written = co_await guard(hooks_.writeMergedNotebook(id, merged.document, *local));
      if (!written) co_return false;
      // Summed over rounds: if round 1 adds 2 pages and loses its upload, and round 2 adds 1, the
      // report says 3. Contested pages are joined without duplicates.
      report.pagesAdded += merged.report.pagesAdded;
      report.strokesAdded += merged.report.strokesAdded;
      report.erasures += merged.report.erasures;
      for (const auto& page : merged.report.contested)
        if (std::find(report.contested.begin(), report.contested.end(), page) == report.contested.end())
          report.contested.push_back(page);
      if (hooks_.openNotebookId && hooks_.openNotebookId() == id) co_await guard(hooks_.reloadOpenDocument());
      std::optional<SyncException> refused;
      if (upload) {
        // Encrypts what the writer returned, not `merged.document`, since the writer may have
        // taken in ink that landed during the merge.
        KeyBytes ciphertext = co_await guard(cryptoEncrypt(dek, *written));
        try {
          NotebookPutResult put = co_await guard(client_.putNotebook(*serverId, ciphertext, body.etag));
          storePut(id, put);
        } catch (const SyncException& e) {
          // A 412 starts another round until round equals kMergeRounds; then it is rethrown and
          // the merge ends in false. The merges already written here remain.
          if (e.statusCode != 412 || round >= kMergeRounds) throw;
          refused = e;
        }
        if (refused) continue;  // another device wrote meanwhile: merge with that one
      } else {
        // The local file now includes this version, so its etag is recorded and the next pull
        // skips it. The listed etag is used when the download carried none.
        setPref(id, "etag", body.etag.empty() ? listedEtag : body.etag);
      }
      setStatus(id, SyncStatus::synced);
      for (const auto& page : report.contested) contested_.insert(page);
      printLine("[Sync] merged " + id + ": +" + std::to_string(report.pagesAdded) + " pages, +" +
                std::to_string(report.strokesAdded) + " strokes, " + std::to_string(report.erasures) + " erasures, " +
                std::to_string(report.contested.size()) + " contested");
      co_return true;
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine("[Sync] " + id + ": merge failed: " + e.what());
  }
  co_return false;
}

async::Task<void> SyncEngine::pushPending() {
  if (!enabled_) co_return;
  for (const std::string& id : hooks_.syncableNotebookIds()) {
    // Asked again for each notebook because sync can be turned off while the previous one is
    // awaited.
    if (!enabled_) co_return;
    if (id.empty() || prefs_.getBool(keptLocalKey(id))) continue;
    // One the service holds goes up when a change or a failed push has not landed there and no
    // timer of its own will carry it.
    if (pref(id, "server_id") && ((!unsent(id) && statusFor(id) != SyncStatus::failed) || timerPending(id))) continue;
    // Also reached by a notebook without a server id, whatever its marks: this is its first
    // upload.
    co_await syncNow(id);
  }
}

// The status is lost on a restart but the stored mark is not, so both are consulted. pullMissing
// uses the answer to decide whether a merge must be uploaded.
bool SyncEngine::hasUnsentChanges(const std::string& id) const {
  SyncStatus s = statusFor(id);
  if (s == SyncStatus::dirty || s == SyncStatus::failed || s == SyncStatus::tooLarge) return true;
  return unsent(id) || timerPending(id);
}

// First merges newer versions of notebooks known here, then imports unknown ones. The result
// counts the imports; merges are not in it, and 0 also covers a failed listing.
async::Task<int> SyncEngine::pullMissing() {
  if (!enabled_) co_return 0;
  std::vector<RemoteNotebookMeta> listed;
  try {
    listed = co_await guard(client_.listNotebooks());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine("[Sync] list failed: " + std::string(e.what()));
    co_return 0;
  }
  std::vector<RemoteNotebookMeta> missing;
  for (auto& remote : listed) {
    if (remote.deletedAt) continue;
    auto local = prefs_.getString("sync:server:" + remote.id);
    if (!local) {
      missing.push_back(remote);
      continue;
    }
    // Another device's newer copy comes in without waiting for an edit here.
    const std::string id = *local;
    // An equal etag means this version is already here.
    if (pref(id, "server_id") != remote.id || pref(id, "etag") == remote.etag) continue;
    // A conflict waits for the user's choice in resolveConflict and must not be merged behind
    // their back.
    if (!hooks_.metaForNotebook(id) || inFlight_.contains(id) || statusFor(id) == SyncStatus::conflict) continue;
    // Without local changes the merge is not uploaded: a PUT would give the notebook a new etag,
    // and other devices would then pull it for nothing.
    const bool upload = hasUnsentChanges(id);
    inFlight_.insert(id);
    dirtiedInFlight_.erase(id);
    bool ok = co_await mergeWithServer(id, upload, remote.etag);
    // With an upload, storePut has already saved the time.
    if (ok && !upload) prefs_.setInt("sync:" + id + ":synced_at", remote.updatedAt);
    // The waiting timer's edits went up with the merge, so its push is not needed, unless another
    // edit came in meanwhile.
    if (ok && upload && dirtiedInFlight_.count(id) == 0)
      if (auto it = timers_.find(id); it != timers_.end()) it->second->cancel();
    if (!ok) setStatus(id, SyncStatus::failed);
    // The same closing order as in syncNow: note late edits, then clear the mark, then release the
    // id, then run a timer that fired meanwhile.
    if (dirtiedInFlight_.erase(id) > 0 && statusFor(id) == SyncStatus::synced) setStatus(id, SyncStatus::dirty);
    if (upload && statusFor(id) == SyncStatus::synced) setUnsent(id, false);
    inFlight_.erase(id);
    changed();
    if (firedInFlight_.erase(id) > 0) co_await syncNow(id);
    if (!enabled_) co_return 0;
  }
  if (missing.empty()) {
    // Nothing is left to import, so an earlier failure count no longer applies.
    if (failedImports_ != 0) {
      failedImports_ = 0;
      changed();
    }
    co_return 0;
  }
  if (hooks_.canImportNotebook && !hooks_.canImportNotebook()) co_return 0;
  int imported = 0, failed = 0, wrongKey = 0;
  for (auto& remote : missing) {
    // Caught per notebook, so one that cannot be imported does not hold up the rest. A wrong
    // master key is counted apart from other failures.
    try {
      if (co_await importOne(remote)) {
        ++imported;
      } else {
        ++failed;
      }
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const WrongKeyException& e) {
      ++wrongKey;
      printLine("[Sync] " + remote.id + ": " + e.what());
    } catch (const std::exception& e) {
      ++failed;
      printLine("[Sync] could not import " + remote.id + ": " + e.what());
    }
  }
  if (wrongKey != wrongKeyImports_) {
    wrongKeyImports_ = wrongKey;
    changed();
  }
  failedImports_ = failed;
  if (imported > 0 || failed > 0) changed();
  co_return imported;
}

// Preferences are written only after the library has returned an id, so an import that fails
// earlier leaves no mapping and is tried again on a later pull.
async::Task<bool> SyncEngine::importOne(RemoteNotebookMeta remote) {
  NotebookBody body = co_await guard(client_.getNotebookBody(remote.id));
  KeyBytes dek;
  bool opened = true;
  // Just this step tells a wrong master key; failures with the unwrapped data key below stay
  // ordinary errors.
  try {
    dek = co_await guard(cryptoDecrypt(keys_.masterKey(), remote.wrappedDek));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) throw WrongKeyException(remote.id);
  std::vector<uint8_t> bytes = co_await guard(cryptoDecrypt(dek, body.bytes));
  std::vector<uint8_t> metaBytes = co_await guard(cryptoDecrypt(dek, remote.encryptedMeta));
  nlohmann::json meta = nlohmann::json::parse(std::string(metaBytes.begin(), metaBytes.end()));
  if (!meta.is_object()) throw std::runtime_error("notebook metadata is not a JSON object");
  IncomingNotebook incoming;
  incoming.bytes = std::move(bytes);
  auto name = meta.find("name");
  incoming.name = name != meta.end() && name->is_string() ? name->get<std::string>() : "Notebook";
  // Going through int64 keeps the colour's bits for signed and unsigned forms: 4278190080 and
  // -16777216 both end as 0xFF000000.
  auto color = meta.find("color");
  if (color != meta.end() && color->is_number())
    incoming.color = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(color->get<double>())));
  auto subject = meta.find("subject");
  incoming.subject = subject != meta.end() && subject->is_string() ? subject->get<std::string>() : "";
  auto newId = co_await guard(hooks_.importNotebook(std::move(incoming)));
  if (!newId || newId->empty()) co_return false;
  setPref(*newId, "server_id", remote.id);
  prefs_.setString("sync:server:" + remote.id, *newId);
  // The body was fetched after the list, so its etag is the better match for these bytes.
  setPref(*newId, "etag", body.etag.empty() ? remote.etag : body.etag);
  prefs_.setInt("sync:" + *newId + ":synced_at", remote.updatedAt);
  setPref(*newId, "wrapped_dek", encodeBase64(remote.wrappedDek));
  setStatus(*newId, SyncStatus::synced);
  co_return true;
}

async::Task<void> SyncEngine::republishDeks() {
  if (!enabled_) co_return;
  for (const std::string& id : syncIdsWithSuffix(prefs_, "dek_republish")) {
    const std::string flag = "sync:" + id + ":dek_republish";
    auto serverId = pref(id, "server_id");
    auto wrapped = pref(id, "wrapped_dek");
    auto meta = hooks_.metaForNotebook(id);
    // With any of the three absent there is nothing to patch, so the flag is dropped instead of
    // being tried on each pass.
    if (!serverId || !wrapped || !meta) {
      prefs_.remove(flag);
      continue;
    }
    try {
      KeyBytes wrappedBytes = decodeBase64Strict(*wrapped);
      // The key is needed to encrypt the metadata, and opening it also shows that the wrap fits
      // the current master key before it is sent.
      KeyBytes dek = co_await guard(cryptoDecrypt(keys_.masterKey(), wrappedBytes));
      KeyBytes encryptedMeta = co_await guard(cryptoEncrypt(dek, utf8(metaJson(*meta))));
      NotebookPutResult put = co_await guard(
          client_.patchNotebookMeta(*serverId, encryptedMeta, pref(id, "etag").value_or(""), wrappedBytes));
      storePut(id, put);
      // Cleared after the service has accepted the wrap, so a failure is retried on the next pass.
      prefs_.remove(flag);
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception& e) {
      printLine("[Sync] " + id + ": could not republish the DEK: " + e.what());
    }
  }
}

async::Task<void> SyncEngine::rewrapDeksForNewMasterKey(KeyBytes newKey, std::optional<KeyBytes> previous) {
  // Without `previous`, the key manager's present key is taken as the old one, so such a call must
  // come before the new key replaces it.
  if (!previous) previous = keys_.key();
  if (!previous) co_return;
  std::vector<std::string> unopened = co_await guard(rewrapDeksReporting(prefs_, previous, std::move(newKey)));
  for (const auto& id : unopened) setStatus(id, SyncStatus::failed);
  changed();
}

async::Task<void> SyncEngine::resolveConflict(std::string id, ConflictChoice choice) {
  auto serverId = pref(id, "server_id");
  if (!serverId || statusFor(id) != SyncStatus::conflict) co_return;
  if (choice == ConflictChoice::keepMine) {
    setStatus(id, SyncStatus::dirty);
    changed();
    prefs_.remove("sync:" + id + ":etag");
    co_await syncNow(id, true);
    co_return;
  }
  setStatus(id, SyncStatus::syncing);
  changed();
  std::optional<std::string> failure;
  try {
    // The listing is needed because importOne wants the wrapped key and metadata, which the body
    // download does not carry.
    auto listed = co_await guard(client_.listNotebooks());
    auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& n) { return n.id == *serverId; });
    if (it == listed.end()) throw std::runtime_error("the service no longer lists " + *serverId);
    if (!co_await importOne(*it)) throw std::runtime_error("the library did not take the notebook");
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    printLine("[Sync] use-cloud failed: " + *failure);
    // Back to "conflict", so the choice can be made again.
    setStatus(id, SyncStatus::conflict);
  } else {
    // The old copy stays on this device only: never merged into the chosen one again.
    for (const std::string& key : prefs_.keys())
      if (key.rfind("sync:" + id + ":", 0) == 0) prefs_.remove(key);
    // This key starts with "sync_kept_local:", outside the prefix just cleared. importOne has
    // already pointed the service id at the new notebook. The colon after the id keeps clearing
    // "nb1" from touching "nb10".
    prefs_.setBool(keptLocalKey(id), true);
    timers_.erase(id);
    setStatus(id, SyncStatus::localOnly);
  }
  changed();
}

void SyncEngine::forgetContested(const std::string& pageId) {
  if (contested_.erase(pageId) > 0) changed();
}

SyncStatus SyncEngine::statusFor(const std::string& id) const {
  for (const auto& [key, value] : statuses_)
    if (key == id) return value;
  return SyncStatus::localOnly;
}

// The list is in order of urgency and the first status found wins: one dirty and one failed
// notebook give "failed".
SyncStatus SyncEngine::aggregateStatus() const {
  if (!enabled_ || statuses_.empty()) return SyncStatus::localOnly;
  for (SyncStatus s : {SyncStatus::conflict, SyncStatus::tooLarge, SyncStatus::failed, SyncStatus::syncing,
                       SyncStatus::dirty, SyncStatus::synced}) {
    for (const auto& entry : statuses_)
      if (entry.second == s) return s;
  }
  return SyncStatus::localOnly;
}

int SyncEngine::pendingCount() const {
  int n = 0;
  // The condition adds 1 or 0. Conflicts and too-large notebooks are not counted.
  for (const auto& entry : statuses_) n += entry.second == SyncStatus::dirty || entry.second == SyncStatus::failed;
  return n;
}

bool SyncEngine::quotaNearlyFull() const {
  auto used = client_.quotaUsed();
  auto limit = client_.quotaLimit();
  // Both figures stay unset until an answer has carried them, and a limit of 0 would divide by
  // zero. From there, 800 of 1000 is nearly full and 799 is not.
  if (!enabled_ || !used || !limit || *limit == 0) return false;
  return static_cast<double>(*used) / static_cast<double>(*limit) >= 0.8;
}

std::vector<std::string> SyncEngine::conflictedIds() const {
  std::vector<std::string> ids;
  for (const auto& entry : statuses_)
    if (entry.second == SyncStatus::conflict) ids.push_back(entry.first);
  return ids;
}

async::Task<void> SyncEngine::catchUp() {
  // `pass_` is set while a pass runs and holds those waiting for it. A call made meanwhile gets a
  // task that resolves when that pass ends, so three calls in a row cause one pass.
  if (pass_) {
    auto [task, done] = async::makePending<void>();
    pass_->push_back(done);
    return std::move(task);
  }
  pass_.emplace();
  return runPass();
}

async::Task<void> SyncEngine::runPass() {
  co_await republishDeks();
  // Pushing before pulling leaves fresh etags for what went up, so pullMissing does not merge this
  // device's own uploads.
  co_await pushPending();
  co_await pullMissing();
  auto joiners = std::move(*pass_);
  // Cleared before the waiters are resolved, so one that calls catchUp again at once starts a new
  // pass instead of joining the finished one.
  pass_.reset();
  for (auto& j : joiners) j.resolve();
}

}  // namespace plumo::app
