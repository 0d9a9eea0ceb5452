/*
 * Keeps one model's files on disk through a set of replaceable engine calls. fetch asks which
 * files are missing, downloads them in turn and falls back to the copy in the app's assets when a
 * download throws. The directory, base address and size are remembered after the first answer,
 * while the missing files are asked for anew each time because fetching and clearing change them.
 * The functions at the end bind each known model to its id and directory.
 */
#include "canvas/recognition/model_store.h"

#include <filesystem>
#include <iostream>
#include <limits>

#include "app/bridge/engine_calls.h"
#include "app/platform/platform_utils.h"

namespace plumo::canvas {

namespace fs = std::filesystem;

ModelCalls ModelCalls::engine() {
  return {
      [](std::string dir, std::string id) { return app::modelsMissing(dir, id); },
      [](std::string id) { return app::modelsBaseUrl(id); },
      [](std::string dir, std::string file, std::string id, std::string base) {
        return app::modelsFetchFile(dir, file, id, base);
      },
      [](std::string dir, std::string id) { return app::modelsClear(dir, id); },
      [](std::string id) { return app::modelsApproxBytes(id); },
  };
}

ModelStore::ModelStore(std::string i, std::string d, ModelCalls calls)
    : id(std::move(i)), dirName(std::move(d)), calls_(std::move(calls)) {}

const std::string& ModelStore::directory() {
  // Worked out on first use and then fixed for the life of this store.
  if (!directory_) directory_ = app::platformSupportDir() + "/models/" + dirName;
  return *directory_;
}

std::optional<std::string> ModelStore::shippedCopy(const std::string& file) const {
  const std::string path = app::assetsDir() + "/models/" + id + "/" + file;
  std::error_code ec;
  // An empty file counts as no copy. The ec test comes last because file_size reports failure
  // through ec and returns a value other than 0.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec)
    return std::nullopt;
  return path;
}

async::Task<std::vector<std::string>> ModelStore::missing() { co_return co_await calls_.missing(directory(), id); }

async::Task<bool> ModelStore::isReady() { co_return (co_await missing()).empty(); }

async::Task<std::string> ModelStore::baseUrl() {
  if (!baseUrl_) baseUrl_ = co_await calls_.baseUrl(id);
  co_return *baseUrl_;
}

std::string ModelStore::installShipped(const std::string& file) {
  const auto shipped = shippedCopy(file);
  if (!shipped) return "the app has no copy of it";
  // Under a temporary name first, so a copy cut short never passes for the file.
  const fs::path final = fs::path(directory()) / file;
  const fs::path part = final.string() + ".part";
  std::error_code ec;
  // The file name may contain subdirectories, so the parent of the final path is created, not just
  // the model's directory. Each later step runs only if the one before it succeeded.
  fs::create_directories(final.parent_path(), ec);
  if (!ec) fs::copy_file(*shipped, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, final, ec);
  if (!ec) return {};
  // Removal gets its own error code so that it cannot overwrite the one whose message is returned.
  std::error_code ignored;
  fs::remove(part, ignored);
  return ec.message();
}

async::Task<bool> ModelStore::fetch(Progress onProgress) {
  const std::string dir = directory();
  const std::string base = co_await baseUrl();
  const std::vector<std::string> files = co_await missing();
  if (files.empty()) co_return true;
  const int total = static_cast<int>(files.size());
  for (int i = 0; i < total; ++i) {
    // Reports the files finished before this one: three files give 0, 1 and 2 of 3, then 3 of 3
    // after the loop. When nothing is missing there is no report at all.
    if (onProgress) onProgress(i, total);
    std::string error;
    try {
      co_await calls_.fetchFile(dir, files[i], id, base);
      continue;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // No model service answered: the copy the app ships of this very model is the same file.
    if (shippedCopy(files[i])) {
      const std::string installError = installShipped(files[i]);
      if (installError.empty()) continue;
      // From here on the copy's error replaces the download's, so the log names the last thing
      // tried.
      error = installError;
    }
    std::cout << "[models] " << files[i] << " failed: " << error << std::endl;
    // The first file that cannot be had ends the fetch. Files already fetched are left in place,
    // and another call starts from what missing() then reports.
    co_return false;
  }
  if (onProgress) onProgress(total, total);
  co_return true;
}

async::Task<void> ModelStore::clear() { co_await calls_.clear(directory(), id); }

async::Task<int64_t> ModelStore::approximateBytes() {
  if (!approxBytes_) {
    const uint64_t bytes = co_await calls_.approxBytes(id);
    // The engine's count is unsigned; values beyond the signed range are held at its maximum so
    // they cannot turn negative.
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    approxBytes_ = static_cast<int64_t>(bytes > kMax ? kMax : bytes);
  }
  co_return *approxBytes_;
}

// The id carries a version and the directory name does not, so stores for two versions of a model
// would share one directory.
ModelStorePtr scriptRouterStore() { return std::make_shared<ModelStore>("tessary-router-v0.2.1", "tessary-router"); }
ModelStorePtr latinVisionStore() { return std::make_shared<ModelStore>("tessary-latin-v0.2.1", "tessary-latin"); }
ModelStorePtr tamilVisionStore() { return std::make_shared<ModelStore>("tessary-tamil-v0.2.1", "tessary-tamil"); }
ModelStorePtr hindiVisionStore() { return std::make_shared<ModelStore>("tessary-hindi-v0.2.1", "tessary-hindi"); }
ModelStorePtr mathVisionStore() {
  return std::make_shared<ModelStore>("tessary-mathdigits-v0.1.0", "tessary-mathdigits");
}

ModelStorePtr storeForScript(const std::string& script) {
  if (script == "latin") return latinVisionStore();
  if (script == "tamil") return tamilVisionStore();
  if (script == "devanagari") return hindiVisionStore();
  return nullptr;
}

}  // namespace plumo::canvas
