// Values the state hub keeps for the open canvas and its listeners: the pen's position while a
// stroke is drawn (its own observable, so listeners update without rebuilding the canvas) and
// the authoring service's last activity.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/model/sync_status.h"

namespace plumo::app {

struct PenPoint {
  double x = 0, y = 0;  // fractions of the page, 0..1
  bool operator==(const PenPoint&) const = default;
};

class PenPositionValue {
 public:
  const std::optional<PenPoint>& value() const { return value_; }
  // Listeners hear of changes only.
  void set(std::optional<PenPoint> p) {
    if (p == value_) return;
    value_ = p;
    auto copy = listeners_;
    for (auto& [token, l] : copy) l();
  }
  int addListener(std::function<void()> l) {
    listeners_[next_] = std::move(l);
    return next_++;
  }
  void removeListener(int token) { listeners_.erase(token); }

 private:
  std::optional<PenPoint> value_;
  std::map<int, std::function<void()>> listeners_;
  int next_ = 1;
};

struct AuthoringActivity {
  std::string tool;
  std::optional<int> page;
  // The tools that change the notebook.
  bool writes() const {
    return tool == "bake_script" || tool == "bake_machine" || tool == "delete_script" || tool == "lift_page_ink" ||
           tool == "place_script";
  }
};

}  // namespace plumo::app
