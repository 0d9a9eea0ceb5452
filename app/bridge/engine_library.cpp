#include "app/bridge/engine_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/bridge/errors.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLUMO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PLUMO_SANITIZED 1
#endif
#endif

namespace plumo::app {
namespace fs = std::filesystem;

std::vector<std::string> engineCandidates(const std::optional<std::string>& explicitDir, const std::string& exePath) {
  if (explicitDir && !explicitDir->empty()) return {(fs::path(*explicitDir) / kEngineFileName).string()};
  if (exePath.empty()) return {};
  fs::path dir = fs::path(exePath).parent_path();
  return {(dir / kEngineFileName).string(), (dir / "lib" / kEngineFileName).string()};
}

// The engine brings some fifty libraries (gRPC, Abseil, protobuf, ONNX) whose tens of thousands of
// symbols the loader would otherwise look up first in each of the hundred-odd libraries the window
// already has: looked up in the engine's own libraries first, the load takes a third of the time.
// Not when the process interposes functions (a heap profiler must see the engine's allocations,
// and frees must meet the allocator that allocated), nor under a sanitizer, which refuses it, nor
// when the program holds its own copies of library data: bound in its own libraries first, the
// engine would reach the originals (std::cerr never constructed, so a crash at its first message).
int engineOpenFlags(const char* preload, bool programCopiesLibraryData) {
  int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#if !defined(PLUMO_SANITIZED)
  if ((preload == nullptr || *preload == '\0') && !programCopiesLibraryData) flags |= RTLD_DEEPBIND;
#else
  (void)preload;
  (void)programCopiesLibraryData;
#endif
  return flags;
}

// The C library keeps its stream pointers and its one-thread flag the same in its copy and the
// program's; any other copy relocation of the program counts.
bool programCopiesLibraryData() {
#if !defined(__x86_64__)
  return true;  // only read on the one architecture the app ships for
#endif
  bool copies = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) -> int {
        const ElfW(Dyn)* dyn = nullptr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
        if (dyn == nullptr) return 1;
        // The loader turns these into addresses in place where it can; otherwise they are offsets.
        auto at = [info](ElfW(Addr) p) { return p < info->dlpi_addr ? p + info->dlpi_addr : p; };
        const ElfW(Rela)* rela = nullptr;
        size_t relaBytes = 0;
        const ElfW(Sym)* syms = nullptr;
        const char* names = nullptr;
        for (; dyn->d_tag != DT_NULL; ++dyn) {
          if (dyn->d_tag == DT_RELA) rela = reinterpret_cast<const ElfW(Rela)*>(at(dyn->d_un.d_ptr));
          if (dyn->d_tag == DT_RELASZ) relaBytes = dyn->d_un.d_val;
          if (dyn->d_tag == DT_SYMTAB) syms = reinterpret_cast<const ElfW(Sym)*>(at(dyn->d_un.d_ptr));
          if (dyn->d_tag == DT_STRTAB) names = reinterpret_cast<const char*>(at(dyn->d_un.d_ptr));
        }
        if (rela == nullptr || syms == nullptr || names == nullptr) return 1;
        for (size_t i = 0; i < relaBytes / sizeof(ElfW(Rela)); ++i) {
          if (ELF64_R_TYPE(rela[i].r_info) != R_X86_64_COPY) continue;
          std::string_view name = names + syms[ELF64_R_SYM(rela[i].r_info)].st_name;
          if (name != "stdin" && name != "stdout" && name != "stderr" && name != "__libc_single_threaded")
            *static_cast<bool*>(out) = true;
        }
        return 1;  // the first entry is the program itself
      },
      &copies);
  return copies;
}

int engineOpenFlags() {
  static const bool copies = programCopiesLibraryData();
  return engineOpenFlags(std::getenv("LD_PRELOAD"), copies);
}

namespace {

std::string runningProgram() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

EngineLibrary EngineLibrary::open(const std::optional<std::string>& explicitDir) {
  std::optional<std::string> dir = explicitDir;
  if (!dir) {
    if (const char* env = std::getenv(kEngineDirVariable); env != nullptr && *env != '\0') dir = env;
  }
  std::vector<std::string> tried = engineCandidates(dir, runningProgram());
  for (const auto& path : tried) {
    if (!fs::exists(path)) continue;
    void* h = dlopen(path.c_str(), engineOpenFlags());
    if (h == nullptr) throw BridgeError(dlerror());
    return EngineLibrary(h, "by open(" + path + ")");
  }
  void* h = dlopen(kEngineFileName, engineOpenFlags());
  if (h == nullptr) throw BridgeError(dlerror());
  std::string paths;
  for (const auto& p : tried) paths += (paths.empty() ? "" : ", ") + p;
  return EngineLibrary(h, std::string("by open(") + kEngineFileName + ")(after trying " + paths + " but it does not exist)");
}

EngineLibrary::EngineLibrary(EngineLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      description_(std::move(other.description_)),
      symbols_(std::move(other.symbols_)) {}

// Opened with RTLD_NODELETE: the engine (and its threads) stay loaded for the life of the process.
EngineLibrary::~EngineLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* EngineLibrary::symbol(const char* name) {
  if (auto it = symbols_.find(name); it != symbols_.end()) return it->second;
  dlerror();
  void* p = dlsym(handle_, name);
  if (p == nullptr) {
    const char* why = dlerror();
    throw BridgeError(std::string("Failed to lookup symbol '") + name + "': " + (why != nullptr ? why : "not found"));
  }
  symbols_.emplace(name, p);
  return p;
}

void EngineLibrary::dispatcherPrimary(int32_t fn, int64_t port, uint8_t* msg, int32_t capacity, int32_t length) {
  entry<void (*)(int32_t, int64_t, uint8_t*, int32_t, int32_t)>("bridge_dispatcher_primary")(fn, port, msg, capacity,
                                                                                             length);
}
SyncResult EngineLibrary::dispatcherSync(int32_t fn, uint8_t* msg, int32_t capacity, int32_t length) {
  return entry<SyncResult (*)(int32_t, uint8_t*, int32_t, int32_t)>("bridge_dispatcher_sync")(fn, msg, capacity, length);
}
int32_t EngineLibrary::contentHash() { return entry<int32_t (*)()>("bridge_content_hash")(); }
uint8_t* EngineLibrary::bufferNew(int32_t capacity) { return entry<uint8_t* (*)(int32_t)>("bridge_buffer_new")(capacity); }
uint8_t* EngineLibrary::bufferResize(uint8_t* buf, int32_t oldCapacity, int32_t newCapacity) {
  return entry<uint8_t* (*)(uint8_t*, int32_t, int32_t)>("bridge_buffer_resize")(buf, oldCapacity, newCapacity);
}
void EngineLibrary::bufferFree(uint8_t* buf, int32_t capacity) {
  entry<void (*)(uint8_t*, int32_t)>("bridge_buffer_free")(buf, capacity);
}
void EngineLibrary::freeSyncResult(SyncResult r) { entry<void (*)(SyncResult)>("bridge_free_sync_result")(r); }
void EngineLibrary::storePostFunction(PlumoPostFn post) {
  entry<void (*)(PlumoPostFn)>("bridge_store_post_function")(post);
}
intptr_t EngineLibrary::initRuntimeApi(const PlumoRuntimeApi* api) {
  return entry<intptr_t (*)(const PlumoRuntimeApi*)>("bridge_init_runtime_api")(api);
}
void EngineLibrary::deliverCallbackOutput(int32_t callId, uint8_t* buf, int32_t capacity, int32_t length) {
  entry<void (*)(int32_t, uint8_t*, int32_t, int32_t)>("bridge_deliver_callback_output")(callId, buf, capacity, length);
}
uintptr_t EngineLibrary::wrapAppObject(void* appObject, int64_t callbackPort) {
  return entry<uintptr_t (*)(void*, int64_t)>("bridge_wrap_app_object")(appObject, callbackPort);
}
void* EngineLibrary::unwrapAppObject(uintptr_t token) {
  return entry<void* (*)(uintptr_t)>("bridge_unwrap_app_object")(token);
}
void EngineLibrary::releaseAppObject(uintptr_t releaseAddress) {
  entry<void (*)(uintptr_t)>("bridge_release_app_object")(releaseAddress);
}

}  // namespace plumo::app
