// The tutor service's announcement that it is about to end the student's turn.
#pragma once

namespace plumo::tutor {

struct TurnClosing {
  bool active = false;
  int remainingMs = 0;
  bool extended = false;
  bool operator==(const TurnClosing&) const = default;
  static TurnClosing inactive() { return {}; }
};

}  // namespace plumo::tutor
