// A model's files that a preference installs and removes ("Reading maths"), as the hub sees them:
// whoever keeps the files (the recognition's model store) implements it and is installed in the hub.
#pragma once

#include <cstdint>
#include <functional>

#include "base/async/task.h"

namespace plumo::app {

class ModelFiles {
 public:
  virtual ~ModelFiles() = default;
  using Progress = std::function<void(int done, int total)>;
  virtual async::Task<bool> isReady() = 0;
  virtual async::Task<bool> fetch(Progress onProgress) = 0;
  virtual async::Task<void> clear() = 0;
  virtual async::Task<int64_t> approximateBytes() = 0;
};

}  // namespace plumo::app
