// The pictures of board image commands: decoded once for the process (the state hub owns the one
// cache) and never evicted. Paths come from tutor data, so only regular files of a sane size are
// read and only pictures of a sane size are decoded.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/scheduler.h"

namespace plumo::tutor {

using BoardImage = std::shared_ptr<cairo_surface_t>;
using BoardImages = std::unordered_map<std::string, BoardImage>;

class OscalImageCache {
 public:
  static constexpr size_t kMaxFileBytes = 32u << 20;
  static constexpr int64_t kMaxPixels = 40'000'000;

  // Null: the app's scheduler at the time of each load.
  explicit OscalImageCache(async::Scheduler* scheduler = nullptr) : scheduler_(scheduler) {}

  BoardImages images;
  std::set<std::string> pending;

  // Reads and decodes on the next turn of the main loop, not inside the paint that asked. Returns
  // at once for a path that is stored or loading. A file that cannot be read, is not a regular
  // file or is over 32 MiB ends it quietly; bytes that are no picture, or a picture over 40
  // megapixels, end it with std::runtime_error. onLoaded runs after a picture was stored; its
  // failures are ignored. Either way the path leaves `pending`.
  async::Task<void> load(std::string path, std::function<void()> onLoaded = {});

 private:
  async::Scheduler* scheduler_;
  async::Liveness life_;
};

// The first frame of an encoded picture as a Cairo image; throws std::runtime_error for bytes
// that are no picture or hold more than `maxPixels`.
BoardImage decodeBoardImage(const std::vector<uint8_t>& bytes, int64_t maxPixels = OscalImageCache::kMaxPixels);

}  // namespace plumo::tutor
