// The student's hands on the journey's display: the pointer as a pen (XTest motion at about 120
// samples a second, with the jitter a hand gives) and the keyboard (XTest keys).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/journeys/print_letters.h"

typedef struct _XDisplay Display;

namespace plumo::journey {

class Hands {
 public:
  explicit Hands(const std::string& display);
  ~Hands();
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  void move(double x, double y);
  void tap(double x, double y);
  // Turns the wheel at a point: positive clicks scroll down, negative up.
  void wheel(double x, double y, int clicks);
  // Presses at the first point, moves through the path at pen speed, lifts at the last.
  void draw(const Path& path);
  // Types ASCII text (shift where needed).
  void type(const std::string& text);
  // Presses a key by X keysym name ("Return", "Escape", "Page_Up"), with modifiers ("ctrl+z").
  void key(const std::string& chord);

  // Sample spacing and pace: about 120 samples a second, at most `step` pixels apart.
  double step = 3.0;
  std::chrono::microseconds sampleInterval{8333};

 private:
  void sync();
  Display* display_ = nullptr;
  unsigned seed_ = 12345;
};

}  // namespace plumo::journey
