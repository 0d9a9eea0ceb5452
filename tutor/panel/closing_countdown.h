// The countdown the student sees while the tutor is about to end their turn: a pill near the
// bottom centre of the host ("Keep talking?") and, in the tutor panel, the microphone control
// turned into a ring. A tap on either asks for more time.
#pragma once

#include <functional>
#include <memory>

#include "tutor/client/turn_closing.h"
#include "base/async/scheduler.h"
#include "ui/animation.h"
#include "ui/element.h"

namespace plumo::tutor {

inline constexpr uint32_t kClosingAmber = 0xFFF59E0B;
inline constexpr uint32_t kClosingInk = 0xFF3A2708;
inline constexpr const char* kKeepTalking = "Keep talking?";
inline constexpr const char* kStillListening = "Still listening \u2014 keep going";
inline constexpr const char* kTapToKeepTalking = "Tap to keep talking";
inline constexpr double kClosingPillLift = 96;  // above the host's bottom edge

// The countdown's run: the remaining time clamped to 1–60000 ms.
async::Millis countdownDuration(int remainingMs);

// The ring's clock: runs from full to empty over the countdown; a new remaining time restarts
// it from full, the same one again changes nothing.
class CountdownClock {
 public:
  CountdownClock(async::Scheduler& s, int remainingMs, std::function<void()> onTick);
  ~CountdownClock();
  CountdownClock(const CountdownClock&) = delete;
  CountdownClock& operator=(const CountdownClock&) = delete;
  void update(int remainingMs);
  // 1 at the start, 0 when the time has run out.
  double ring() const;

 private:
  int remainingMs_;
  ui::AnimationController c_;
  int listener_ = 0;
};

// Where the overlay reads the closing value from and what a tap runs.
struct ClosingSource {
  std::function<TurnClosing()> read;  // the tutor audio's turn-closing value
  // Registers a listener for changes of the value; returns what removes it.
  std::function<std::function<void()>(std::function<void()>)> listen;
  std::function<void()> extendTurn;
};
// Inactive: nothing. Active: fills its host, taking taps only on the pill.
ui::El turnClosingOverlay(ClosingSource source);

// The panel's microphone control while the countdown runs.
ui::El micClosingHudButton(int remainingMs, std::function<void()> onTap);

}  // namespace plumo::tutor
