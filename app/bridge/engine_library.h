// The opened Corvisk.so: its dlopen handle and its exports, each looked up by name at first use
// and kept. Where the file is found: an explicit directory (option or PLUMO_ENGINE_DIR), else
// beside the running program and in its lib/ folder, else the loader's own search by bare name.
// Never the current working directory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/plumo_bridge_abi.h"

namespace plumo::app {

inline constexpr const char* kEngineFileName = "Corvisk.so";
inline constexpr const char* kEngineDirVariable = "PLUMO_ENGINE_DIR";

// The files to try in order: the explicit directory's file, or the program's folder and lib/.
std::vector<std::string> engineCandidates(const std::optional<std::string>& explicitDir, const std::string& exePath);

// How the engine is opened; every dlopen of it uses these, as only the first one decides. `preload`
// is the process's LD_PRELOAD.
int engineOpenFlags(const char* preload, bool programCopiesLibraryData);
int engineOpenFlags();
// Whether the running program holds its own copies of library data (copy relocations) beyond
// those the C library keeps in step.
bool programCopiesLibraryData();

class EngineLibrary {
 public:
  // Opens the first existing candidate, else the bare file name; the loader's error is raised
  // unchanged (as BridgeError) when it cannot open the file.
  static EngineLibrary open(const std::optional<std::string>& explicitDir);

  EngineLibrary(EngineLibrary&& other) noexcept;
  EngineLibrary& operator=(EngineLibrary&&) = delete;
  EngineLibrary(const EngineLibrary&) = delete;
  ~EngineLibrary();

  // How the file was opened: "by open(<path>)", with what was tried first when it fell back.
  const std::string& description() const { return description_; }

  // Raises BridgeError "Failed to lookup symbol ..." when the export is missing.
  void* symbol(const char* name);
  template <class F>
  F entry(const char* name) {
    return reinterpret_cast<F>(symbol(name));
  }
  // Replaces an export for the rest of this library's life (tests intercept calls with it).
  void replaceSymbol(const char* name, void* fn) { symbols_[name] = fn; }

  // The typed exports the app uses.
  void dispatcherPrimary(int32_t fn, int64_t port, uint8_t* msg, int32_t capacity, int32_t length);
  SyncResult dispatcherSync(int32_t fn, uint8_t* msg, int32_t capacity, int32_t length);
  int32_t contentHash();
  uint8_t* bufferNew(int32_t capacity);
  uint8_t* bufferResize(uint8_t* buf, int32_t oldCapacity, int32_t newCapacity);
  void bufferFree(uint8_t* buf, int32_t capacity);
  void freeSyncResult(SyncResult r);
  void storePostFunction(PlumoPostFn post);
  intptr_t initRuntimeApi(const PlumoRuntimeApi* api);
  void deliverCallbackOutput(int32_t callId, uint8_t* buf, int32_t capacity, int32_t length);
  uintptr_t wrapAppObject(void* appObject, int64_t callbackPort);
  void* unwrapAppObject(uintptr_t token);
  void releaseAppObject(uintptr_t releaseAddress);

 private:
  EngineLibrary(void* handle, std::string description) : handle_(handle), description_(std::move(description)) {}
  void* handle_;
  std::string description_;
  std::map<std::string, void*, std::less<>> symbols_;
};

}  // namespace plumo::app
