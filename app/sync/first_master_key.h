// An account's first master key, made on this device only when it can tell that none exists:
// its secure store answered, and the sync service holds no notebook of the account (those carry
// data keys sealed under a key another device has, so this device must be linked instead).
#pragma once

#include "app/sync/keys.h"
#include "app/sync/sync_client.h"
#include "base/async/task.h"

namespace plumo::app {

enum class FirstKeyOutcome {
  made,
  storeUnavailable,    // the store did not answer at start: keyless for this run
  needsPairing,        // the service has the account's notebooks
  serviceUnreachable,  // the service could not be asked; asked again next time
  notStored,           // the store refused the new key
};

// Prints one line for every outcome; throws only a cancellation.
async::Task<FirstKeyOutcome> makeFirstMasterKey(KeyManager& keys, SyncClient& client);

}  // namespace plumo::app
