// Decoded avatar atlases shared between views, least recently used first out. A handle keeps its
// image alive after the cache has let it go.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task.h"

namespace plumo::tutor {

using AtlasHandle = std::shared_ptr<GdkPixbuf>;

class AvatarAtlasCache {
 public:
  // `root` is the folder atlas paths are relative to (the asset folder by default).
  explicit AvatarAtlasCache(int limit = 3, std::string root = {});
  ~AvatarAtlasCache() { dispose(); }
  AvatarAtlasCache(const AvatarAtlasCache&) = delete;
  AvatarAtlasCache& operator=(const AvatarAtlasCache&) = delete;

  // The process's cache of three.
  static AvatarAtlasCache& shared();

  // The held image, now the most recently used; none when not held.
  AtlasHandle peek(const std::string& path);
  // Decodes the image when it is not held; none when it cannot be read or decoded.
  async::Task<AtlasHandle> load(std::string path);
  void dispose();
  int size() const { return static_cast<int>(entries_.size()); }
  int limit() const { return limit_; }

 private:
  void decode(const std::string& path);
  void evict();

  int limit_;
  std::string root_;
  bool disposed_ = false;
  std::list<std::pair<std::string, AtlasHandle>> entries_;  // most recently used first
};

}  // namespace plumo::tutor
