// What the student sees: grabs of plumo_shell's window on the journey's display, kept in order
// and written as PNG files when a journey fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/runner/x_window.h"

namespace plumo::journey {

using Shot = plumo::xtest::Shot;

class Screen {
 public:
  Screen(Display* display, pid_t pid) : display_(display), pid_(pid) {}
  // The app's largest window now, labelled for the record; false when it has none on screen.
  bool grab(Shot& out, const std::string& label);
  // The window's position and size on the root.
  bool window(int& x, int& y, int& width, int& height);
  void setPid(pid_t pid) { pid_ = pid; }
  // Writes every labelled grab so far into `dir` as NN-label.png; the paths written.
  std::vector<std::string> save(const std::string& dir) const;

 private:
  Display* display_;
  pid_t pid_;
  std::vector<std::pair<std::string, Shot>> kept_;
};

bool writePng(const Shot& shot, const std::string& path);
// Reads an 8-bit RGB or RGBA PNG (e.g. a page rendered by pdftoppm) into a shot.
bool readPng(const std::string& path, Shot& out);

// Pixels darker than the paper in a box of the shot (x, y relative to the window).
int inkPixels(const Shot& s, int x, int y, int width, int height);
// The share of pixels near `argb` (each channel within `tolerance`) in that box.
int pixelsNear(const Shot& s, int x, int y, int width, int height, uint32_t argb, int tolerance = 40);

}  // namespace plumo::journey
