/*
 * Assembles the binding in a local Entry and publishes it through entry_ only once the library is
 * open, its hash matches and the runtime hooks are in place. That pointer is the gate: api() and
 * library() throw while it is null. The engine's own initialiser goes through api() as well, so it
 * can run only after publication, and ready() is already true while it is pending.
 */
#include "app/bridge/engine_lib.h"

#include <string>
#include <utility>

namespace plumo::app {

struct EngineLib::Entry {
  // callbacks and api keep references to lib, so lib must be declared first and an Entry must stay
  // at one address, which is why it is held by pointer.
  explicit Entry(EngineLibrary l) : lib(std::move(l)), callbacks(lib), api(lib, callbacks) {}
  EngineLibrary lib;
  CallbackPort callbacks;
  EngineApiImpl api;
};

namespace {

EngineLibOptions& instanceOptions() {
  static EngineLibOptions options;
  return options;
}

constexpr const char* kNotInitialised =
    "the bridge has not been initialised: await EngineLib::init() before any engine call "
    "(this message names the engine library \"Corvisk.so\"; change it here if another library name is configured)";

// A missing entry point on the start-up path usually means the wrong file was loaded.
[[noreturn]] void rethrowLookup(const BridgeError& e, const EngineLibrary& lib) {
  std::string text = e.what();
  if (text.find("Failed to lookup symbol") == std::string::npos) throw e;
  throw std::invalid_argument(text + "\nThe engine library is often not loaded correctly in this case." +
                              "\nDebug information of the external library: " + lib.description() +
                              "\nOriginal stack trace: " + currentStackTrace());
}

}  // namespace

// Never torn down: the engine stays bound until the process ends.
EngineLib& EngineLib::instance() {
  static EngineLib* lib = new EngineLib(instanceOptions());
  return *lib;
}

// instance() copies these options on its first call; a later change does not reach it.
void EngineLib::configure(EngineLibOptions options) { instanceOptions() = std::move(options); }

EngineLib::EngineLib(EngineLibOptions options) : options_(std::move(options)) {}
EngineLib::~EngineLib() = default;

EngineApiImpl& EngineLib::api() {
  if (!entry_) throw BridgeStateError(kNotInitialised);
  return entry_->api;
}

EngineLibrary& EngineLib::library() {
  if (!entry_) throw BridgeStateError(kNotInitialised);
  return entry_->lib;
}

void EngineLib::connect() {
  EngineLibrary lib = EngineLibrary::open(options_.directory);
  int32_t engineHash = 0;
  try {
    engineHash = lib.contentHash();
  } catch (const BridgeError& e) {
    rethrowLookup(e, lib);
  }
  // Compared before the other entry points are used, since a differing description could mean
  // differing argument layouts.
  if (engineHash != options_.expectedContentHash) {
    throw BridgeStateError("bridge content hash mismatch: the app expects " + std::to_string(options_.expectedContentHash) +
                           " but the engine reports " + std::to_string(engineHash) +
                           "; the two libraries are out of step and must be built from the same bridge description");
  }
  auto entry = std::make_unique<Entry>(std::move(lib));
  // Records the current thread, so init() must run on the UI thread.
  CallbackPort::markUiThread();
  try {
    entry->lib.storePostFunction(&Ports::post);
  } catch (const BridgeError& e) {
    rethrowLookup(e, entry->lib);
  }
  (void)entry->lib.initRuntimeApi(&CallbackPort::runtimeApi());
  // Published last: a failure above leaves entry_ null and init() can be tried again.
  entry_ = std::move(entry);
}

async::Task<void> EngineLib::init() {
  if (entry_) throw BridgeStateError("the bridge must not be initialised twice");
  connect();
  co_await executeEngineInitializers();
}

async::Task<void> EngineLib::executeEngineInitializers() { return api().init_app(); }

}  // namespace plumo::app
