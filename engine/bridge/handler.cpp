/*
 * Keeps the process-wide links between the engine and the app: the post function, the runtime
 * entries found by name, the warning sink and the one handler with its threads. The post function
 * is either stored directly or picked up when the runtime table is installed. postBytes sends
 * through it and reports a failed send through warn, which falls back to standard output.
 */
#include "engine/bridge/handler.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace plumo::bridge {
namespace {

std::atomic<PlumoPostFn> postSlot{nullptr};
std::atomic<WarningSink> warningSink{nullptr};

std::shared_mutex runtimeMutex;
// Callers hold runtimeMutex. std::less<> lets find take a string_view without building a string.
std::map<std::string, void*, std::less<>>& runtimeTable() {
  static std::map<std::string, void*, std::less<>> table;
  return table;
}

void releaseBytes(void* peer) { delete static_cast<wire::Bytes*>(peer); }

}  // namespace

BridgeHandler::BridgeHandler() : pool_(availableProcessors()), runtime_(availableProcessors()) {}

BridgeHandler& BridgeHandler::instance() {
  // Never destroyed: worker threads may still be running when the process exits.
  static BridgeHandler* handler = new BridgeHandler();
  return *handler;
}

void storePostFunction(PlumoPostFn post) { postSlot.store(post); }

bool installRuntimeApi(const PlumoRuntimeApi* api) {
  if (api == nullptr || api->major != PLUMO_RUNTIME_API_MAJOR) return false;
  std::unique_lock lock(runtimeMutex);
  auto& table = runtimeTable();
  // Nothing from an earlier install survives; if a name occurs twice, the later entry wins.
  table.clear();
  for (int32_t i = 0; i < api->count && api->entries != nullptr; ++i) {
    if (api->entries[i].name != nullptr) table[api->entries[i].name] = api->entries[i].fn;
  }
  // A post function that is already stored is kept, whereas storePostFunction overwrites it
  // unconditionally.
  if (auto it = table.find(PLUMO_RUNTIME_POST); it != table.end() && postSlot.load() == nullptr)
    postSlot.store(reinterpret_cast<PlumoPostFn>(it->second));
  return true;
}

void* runtimeEntry(std::string_view name) {
  std::shared_lock lock(runtimeMutex);
  auto& table = runtimeTable();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

bool postBytes(int64_t port, wire::Bytes bytes) {
  PlumoPostFn post = postSlot.load();
  if (post == nullptr) {
    warn("[bridge] could not post a message to port " + std::to_string(port) + ": no post function stored");
    return false;
  }
  bool delivered;
  if (bytes.empty()) {
    PlumoBridgeMessage msg{nullptr, 0, nullptr, nullptr};
    delivered = post(port, &msg);
  } else {
    auto* owned = new wire::Bytes(std::move(bytes));
    // The peer is the heap-held Bytes that owns the data, so releaseBytes frees both at once.
    // After a refused post the release is never called, hence the delete below.
    PlumoBridgeMessage msg{owned->data(), static_cast<int32_t>(owned->size()), owned, &releaseBytes};
    delivered = post(port, &msg);
    if (!delivered) delete owned;
  }
  if (!delivered) warn("[bridge] could not post a message to port " + std::to_string(port));
  return delivered;
}

void setWarningSink(WarningSink sink) { warningSink.store(sink); }

void warn(std::string_view line) {
  // A sink that returns false has declined the line, which is then printed.
  if (WarningSink sink = warningSink.load(); sink != nullptr && sink(line)) return;
  std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
}

}  // namespace plumo::bridge
