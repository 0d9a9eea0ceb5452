// Process-wide bridge state: the handler (pool, runtime, pending callbacks), the app's post
// function and runtime table, and posting envelopes to app ports.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/bridge/plumo_bridge_abi.h"
#include "engine/bridge/threads.h"
#include "engine/bridge/wire.h"

namespace plumo::bridge {

// Kinds of network wait, each with threads of its own, so that downloads never hold up a sign-in.
enum class NetworkWait { signIn, curriculum, download };

class BridgeHandler {
 public:
  // Created once, on first use, under a one-time initialisation; lives until the process ends.
  static BridgeHandler& instance();
  ThreadPool& pool() { return pool_; }
  AsyncRuntime& runtime() { return runtime_; }
  NetworkLane& lane(NetworkWait kind) { return lanes_[static_cast<size_t>(kind)]; }

 private:
  BridgeHandler();
  ThreadPool pool_;
  AsyncRuntime runtime_;
  NetworkLane lanes_[3]{NetworkLane(4), NetworkLane(4), NetworkLane(4)};
};

void storePostFunction(PlumoPostFn post);

// The runtime table handed over by the app; lookup answers nullptr for a missing entry.
bool installRuntimeApi(const PlumoRuntimeApi* api);
void* runtimeEntry(std::string_view name);

// Hands the bytes to the app without a copy; on failure frees them and writes one warning line.
bool postBytes(int64_t port, wire::Bytes bytes);

// Bridge warnings go to the engine log sink when one accepts warnings, else to standard output.
using WarningSink = bool (*)(std::string_view line);
void setWarningSink(WarningSink sink);
void warn(std::string_view line);

// The engine's maximum log level; init_app lowers it to info (debug and trace records are dropped).
enum class LogLevel { error, warning, info, debug, trace };
LogLevel maxLogLevel();

}  // namespace plumo::bridge
