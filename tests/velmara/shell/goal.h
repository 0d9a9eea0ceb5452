// A goal record with only what the shell reads of it.
#pragma once

#include <cstdint>
#include <string>

#include "app/drema/plan_records.h"

namespace plumo::canvas::test {

inline app::DremaGoal goal(int64_t id, std::string name, bool primary = false) {
  app::DremaGoal g;
  g.id = id;
  g.goal = std::move(name);
  g.isPrimary = primary;
  return g;
}

}  // namespace plumo::canvas::test
