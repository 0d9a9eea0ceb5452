// A bounded memo of a pure function of one text. Lessons are rebuilt with the same texts on every
// narration tick and highlight change, and their conversions run ICU patterns; each thread keeps
// its own memo, dropped whole when it grows past its bound.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace plumo::desk {

template <class V>
class TextMemo {
 public:
  static constexpr size_t kMaxKeyBytes = 4096;        // longer texts are worked out every time
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;  // of keys held

  template <class Make>
  V get(std::string_view key, Make&& make) {
    if (key.size() > kMaxKeyBytes) return make();
    if (auto it = map_.find(std::string(key)); it != map_.end()) return it->second;
    if (bytes_ + key.size() > kMaxBytes) {
      map_.clear();
      bytes_ = 0;
    }
    bytes_ += key.size();
    return map_.emplace(std::string(key), make()).first->second;
  }

 private:
  std::unordered_map<std::string, V> map_;
  size_t bytes_ = 0;
};

}  // namespace plumo::desk
