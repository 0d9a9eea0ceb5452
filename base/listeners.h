// Callbacks told of a change, each under the id it was added with. A callback may add or remove
// callbacks, itself too, while they are told: one removed before its turn is not called, one
// added waits for the next change.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace plumo {

class Listeners {
 public:
  int add(std::function<void()> fn) {
    const int id = next_++;
    fns_[id] = std::move(fn);
    return id;
  }
  void remove(int id) { fns_.erase(id); }
  void clear() { fns_.clear(); }

  void notify() {
    std::vector<int> ids;
    ids.reserve(fns_.size());
    for (const auto& [id, fn] : fns_) ids.push_back(id);
    for (int id : ids) {
      auto it = fns_.find(id);
      if (it == fns_.end() || !it->second) continue;
      auto fn = it->second;  // a copy: the call may remove its own entry
      fn();
    }
  }

 private:
  std::map<int, std::function<void()>> fns_;
  int next_ = 1;
};

}  // namespace plumo
