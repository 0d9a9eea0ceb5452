/*
 * Moves the stored data keys from one master key to another, one preference entry at a time.
 * rewrapDeksReporting gathers the ids with syncIdsWithSuffix, opens each wrapping under the
 * previous key and writes it back sealed under the next; an id that opens under neither is logged
 * and returned while the loop carries on. finishInterruptedRewrap runs the same loop at start-up
 * with the two keys KeyManager still holds.
 */
#include "app/sync/dek_rewrap.h"

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/base64.h"

namespace plumo::app {

std::vector<std::string> syncIdsWithSuffix(const Preferences& prefs, const std::string& suffix) {
  const std::string head = "sync:";
  const std::string tail = ":" + suffix;
  std::vector<std::string> ids;
  for (const std::string& key : prefs.keys()) {
    // The length check keeps head and tail from sharing a colon: "sync:wrapped_dek" has 16
    // characters against 5 + 12 and is skipped, while "sync:ab:wrapped_dek" has 19 and yields
    // "ab".
    if (key.size() <= head.size() + tail.size()) continue;
    if (key.compare(0, head.size(), head) != 0) continue;
    if (key.compare(key.size() - tail.size(), tail.size(), tail) != 0) continue;
    ids.push_back(key.substr(head.size(), key.size() - head.size() - tail.size()));
  }
  return ids;
}

async::Task<void> rewrapDeks(Preferences& prefs, std::optional<KeyBytes> previous, KeyBytes next) {
  co_await rewrapDeksReporting(prefs, std::move(previous), std::move(next));
}

async::Task<std::vector<std::string>> rewrapDeksReporting(Preferences& prefs, std::optional<KeyBytes> previous,
                                                          KeyBytes next) {
  std::vector<std::string> unopened;
  if (!previous) co_return unopened;
  for (const std::string& id : syncIdsWithSuffix(prefs, "wrapped_dek")) {
    const std::string key = "sync:" + id + ":wrapped_dek";
    std::optional<std::string> stored = prefs.getString(key);
    if (!stored) continue;
    KeyBytes wrapped;
    try {
      wrapped = decodeBase64Strict(*stored);
    } catch (const Base64Error& e) {
      printLine("[Sync] " + id + ": DEK did not open under the old key: " + e.what());
      unopened.push_back(id);
      continue;
    }
    KeyBytes dek;
    std::optional<std::string> why;
    try {
      dek = co_await cryptoDecrypt(*previous, wrapped);
    } catch (const std::exception& e) {
      why = e.what();
    }
    // The second try waits until here because C++ allows no co_await inside a catch handler. A DEK
    // that opens under next was already rewrapped and needs no write.
    if (why) {
      bool already = true;
      try {
        co_await cryptoDecrypt(next, wrapped);
      } catch (const std::exception&) {
        already = false;
      }
      if (!already) {
        printLine("[Sync] " + id + ": DEK did not open under the old key: " + *why);
        unopened.push_back(id);
      }
      continue;
    }
    KeyBytes rewrapped = co_await cryptoEncrypt(next, dek);
    prefs.setString(key, encodeBase64(rewrapped));
    if (prefs.getString("sync:" + id + ":server_id")) prefs.setBool("sync:" + id + ":dek_republish", true);
  }
  co_return unopened;
}

// The previous key is dropped only after the loop returns; if the loop throws, both keys stay
// stored and the next start repeats the work.
async::Task<void> finishInterruptedRewrap(KeyManager& keys, Preferences& prefs) {
  if (!keys.previousKey() || !keys.key()) co_return;
  printLine("[KeyManager] a master key change did not finish; rewrapping the data keys again");
  co_await rewrapDeks(prefs, keys.previousKey(), *keys.key());
  keys.forgetPrevious();
}

}  // namespace plumo::app
