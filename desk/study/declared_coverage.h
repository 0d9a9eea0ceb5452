// What the student says they already know, per topic of a course: the store the syllabus window
// marks in and the plan proposal seeds from. It lives in "declared_coverage.json" in the
// platform's support directory (never the data-directory override), one compact JSON object of
// course id → topic id → level index. The file is read once per instance and written whole on
// each save; reads and writes run off the interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/task.h"

namespace plumo::desk {

enum class DeclaredLevel { notStarted = 0, studiedOnce = 1, solid = 2 };

// A map that keeps insertion order (the file's order, and the order seeds are sent in).
template <class K, class V>
class InsertionMap {
 public:
  using Item = std::pair<K, V>;
  const V* find(const K& k) const {
    for (const auto& it : items_)
      if (it.first == k) return &it.second;
    return nullptr;
  }
  V* find(const K& k) { return const_cast<V*>(std::as_const(*this).find(k)); }
  // The value under k, inserted at the end (default-constructed) when missing.
  V& at(const K& k) {
    if (V* v = find(k)) return *v;
    items_.emplace_back(k, V{});
    return items_.back().second;
  }
  void put(const K& k, V v) { at(k) = std::move(v); }
  void erase(const K& k) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == k) {
        items_.erase(it);
        return;
      }
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const InsertionMap&) const = default;

 private:
  std::vector<Item> items_;
};

using TopicLevels = InsertionMap<int64_t, DeclaredLevel>;
using CourseLevels = InsertionMap<int64_t, TopicLevels>;

// "<platform support directory>/declared_coverage.json"; neither creates nor checks anything.
std::string declaredCoveragePath();

// The file's text as levels. A top level that is no object gives an empty store; a course or
// topic key that is no 64-bit decimal integer is skipped, as is a course value that is no object;
// a level is kept only when it is a number with −1 < value < 3, truncated toward zero. Malformed
// JSON throws (nlohmann's parse error).
CourseLevels parseDeclarations(const std::string& text);
// The compact JSON text of the store, in insertion order.
std::string encodeDeclarations(const CourseLevels& levels);

class DeclaredCoverage {
 public:
  DeclaredCoverage();
  ~DeclaredCoverage();
  DeclaredCoverage(const DeclaredCoverage&) = delete;
  DeclaredCoverage& operator=(const DeclaredCoverage&) = delete;

  // Reads the file once per instance, then marks the store loaded and signals (whatever the
  // outcome). Changes made before the read ends are kept over what the file says.
  async::Task<void> load();
  // Writes the whole store, replacing the file (its directory is made, 0700, when missing). A
  // save during this instance's load waits for it. The bytes are taken when the write starts and
  // the write finishes even when the instance goes meanwhile. Does not signal.
  async::Task<void> save();
  // Sets (or, with none, removes) the topic's level, making the course's entry; signals.
  void setLevel(int64_t courseId, int64_t topicId, std::optional<DeclaredLevel> level);
  int markedCount(int64_t courseId) const;
  // Topic id → level index, in the course's order; a copy.
  std::vector<std::pair<int64_t, int>> seedFor(int64_t courseId) const;
  std::optional<DeclaredLevel> levelOf(int64_t courseId, int64_t topicId) const;

  const CourseLevels& levels() const;
  bool loaded() const;

  int addListener(std::function<void()> listener);
  void removeListener(int id);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace plumo::desk
