// A downloadable recognition model family: where its files live (always under the platform's
// application-support directory + "/models/", also with a data-directory override), which are
// missing, how to fetch, size and delete them. The engine knows each model's file list and does
// the work; a store names the model and caches the answers that cannot change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/model_files.h"
#include "base/async/task.h"

namespace plumo::canvas {

// The engine calls a store makes (the bridge functions unless a test wraps them).
struct ModelCalls {
  std::function<async::Task<std::vector<std::string>>(std::string dir, std::string id)> missing;
  std::function<async::Task<std::string>(std::string id)> baseUrl;
  std::function<async::Task<void>(std::string dir, std::string file, std::string id, std::string base)> fetchFile;
  std::function<async::Task<void>(std::string dir, std::string id)> clear;
  std::function<async::Task<uint64_t>(std::string id)> approxBytes;

  static ModelCalls engine();
};

class ModelStore : public app::ModelFiles {
 public:
  ModelStore(std::string id, std::string dirName, ModelCalls calls = ModelCalls::engine());

  const std::string id;
  const std::string dirName;

  const std::string& directory();
  // The app's own copy of one of the model's files, "models/<id>/<file>" in its assets, when it
  // ships one: what a fresh install uses until the model is downloaded.
  std::optional<std::string> shippedCopy(const std::string& file) const;
  async::Task<std::vector<std::string>> missing();
  async::Task<bool> isReady() override;
  using Progress = app::ModelFiles::Progress;
  // Downloads the missing files one by one; a file the model service does not give comes from the
  // app's shipped copy when there is one, so a shipped model installs with no network.
  async::Task<bool> fetch(Progress onProgress = {}) override;
  async::Task<std::string> baseUrl();
  async::Task<void> clear() override;
  async::Task<int64_t> approximateBytes() override;

 private:
  // Copies the shipped file into the directory; "" or the error.
  std::string installShipped(const std::string& file);

  ModelCalls calls_;
  std::optional<std::string> directory_;
  std::optional<std::string> baseUrl_;
  std::optional<int64_t> approxBytes_;
};

using ModelStorePtr = std::shared_ptr<ModelStore>;

// Each call makes a new store with empty caches.
ModelStorePtr scriptRouterStore();
ModelStorePtr latinVisionStore();
ModelStorePtr tamilVisionStore();
ModelStorePtr hindiVisionStore();
ModelStorePtr mathVisionStore();
// "latin", "tamil", "devanagari"; none for any other name.
ModelStorePtr storeForScript(const std::string& script);

}  // namespace plumo::canvas
