// The student's own to-dos and the day's study tasks: the hub holds them, the desk lists them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace plumo::app {

struct TodoItem {
  std::string text{};
  bool done = false;

  bool operator==(const TodoItem&) const = default;
  nlohmann::ordered_json toJson() const;  // {"t": text, "d": done}
  // A missing "t" is the empty text, one of another type throws std::invalid_argument; done only
  // for the JSON literal true.
  static TodoItem fromJson(const nlohmann::json& j);
};

// One task of the day for one goal; made on demand.
struct GoalTask {
  int64_t goalId = 0;
  int64_t itemId = 0;
  std::string title{};
  std::string subject{};
};

}  // namespace plumo::app
