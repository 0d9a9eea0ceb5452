/*
 * Decides whether this device may create the account's master key, and stores it if so. The checks
 * run from the local keystore to the service's notebook list, and a failed one ends the call
 * before a key is generated. An error is copied into failure and handled after its try block,
 * while a cancellation passes through to the caller.
 */
#include "app/sync/first_master_key.h"

#include <algorithm>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"

namespace plumo::app {

async::Task<FirstKeyOutcome> makeFirstMasterKey(KeyManager& keys, SyncClient& client) {
  if (keys.storeUnavailable()) {
    printLine("[Sync] the keystore did not answer at start; no master key is made and sync stays off for this run");
    co_return FirstKeyOutcome::storeUnavailable;
  }
  std::optional<std::string> failure;
  try {
    auto listed = co_await client.listNotebooks();
    // Only notebooks without deletedAt count, so an account whose notebooks are all deleted still
    // gets a new key.
    if (std::any_of(listed.begin(), listed.end(), [](const auto& n) { return !n.deletedAt; })) {
      printLine("[Sync] this account already keeps notebooks on the sync service; link this device to sync it");
      co_return FirstKeyOutcome::needsPairing;
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    printLine("[Sync] could not ask the sync service for notebooks; no master key made: " + *failure);
    co_return FirstKeyOutcome::serviceUnreachable;
  }
  try {
    KeyBytes key = co_await cryptoGenerateKey();
    // The key is checked again because one may have arrived during the awaits above; adopting here
    // would replace it.
    if (keys.key()) co_return FirstKeyOutcome::made;  // a pairing brought one meanwhile
    co_await keys.adopt(std::move(key));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    printLine("[Sync] no master key could be stored; sync stays off: " + *failure);
    co_return FirstKeyOutcome::notStored;
  }
  printLine("[Sync] made this account's master key");
  co_return FirstKeyOutcome::made;
}

}  // namespace plumo::app
