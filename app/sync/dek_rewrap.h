// Rewrapping notebook data keys under a new master key. Each notebook's data key (DEK) is kept in
// the preferences as "sync:<id>:wrapped_dek", encrypted under the master key; a notebook the
// service already holds gets "sync:<id>:dek_republish" so its new wrapping is sent up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/platform/preferences.h"
#include "app/sync/keys.h"
#include "base/async/task.h"

namespace plumo::app {

// Ids of "sync:<id>:<suffix>" keys, in key order.
std::vector<std::string> syncIdsWithSuffix(const Preferences& prefs, const std::string& suffix);

// Rewraps every stored DEK from `previous` to `next`. A DEK that already opens under `next` stays
// (a rewrap cut short is run again at the next start); one that opens under neither is reported
// and left. Nothing is done without a previous key.
async::Task<void> rewrapDeks(Preferences& prefs, std::optional<KeyBytes> previous, KeyBytes next);
// The same; returns the ids whose DEK did not open.
async::Task<std::vector<std::string>> rewrapDeksReporting(Preferences& prefs, std::optional<KeyBytes> previous,
                                                          KeyBytes next);

// At start-up: a previous key still stored means a rewrap did not finish; finish it and drop it.
async::Task<void> finishInterruptedRewrap(KeyManager& keys, Preferences& prefs);

}  // namespace plumo::app
