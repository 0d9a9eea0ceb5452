/*
 * Keeps decoded atlas images in a list ordered by recency, so a hit costs a short scan instead of
 * a decode. A load looks in the list, decodes on a miss, then looks again, which is how a failed
 * decode comes back as a null handle. The decode runs inside the load without suspending.
 */
#include "tutor/client/avatar_atlas_cache.h"

#include "app/log/log.h"
#include "app/platform/platform_utils.h"

namespace plumo::tutor {

AvatarAtlasCache::AvatarAtlasCache(int limit, std::string root) : limit_(limit), root_(std::move(root)) {}

AvatarAtlasCache& AvatarAtlasCache::shared() {
  static auto* cache = new AvatarAtlasCache(3);  // lives for the process
  return *cache;
}

AtlasHandle AvatarAtlasCache::peek(const std::string& path) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != path) continue;
    // Splicing relinks the node at the front without copying the handle.
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().second;
  }
  return nullptr;
}

async::Task<AtlasHandle> AvatarAtlasCache::load(std::string path) {
  if (auto held = peek(path)) co_return held;
  decode(path);
  co_return peek(path);
}

void AvatarAtlasCache::decode(const std::string& path) {
  const std::string file = (root_.empty() ? app::assetsDir() : root_) + "/" + path;
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (image == nullptr) {
    app::printLine("[Avatar] could not decode " + path + ": " + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  if (disposed_) {
    g_object_unref(image);
    return;
  }
  // The new pixbuf's single reference passes to the handle, whose deleter drops it once the last
  // holder lets go.
  entries_.emplace_front(path, AtlasHandle(image, [](GdkPixbuf* p) { g_object_unref(p); }));
  evict();
}

void AvatarAtlasCache::evict() {
  while (static_cast<int>(entries_.size()) > limit_) entries_.pop_back();
}

void AvatarAtlasCache::dispose() {
  disposed_ = true;
  entries_.clear();
}

}  // namespace plumo::tutor
