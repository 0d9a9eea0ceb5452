// Committed held-out ink: one sample a line, its label, then one tab-separated field per stroke of
// "x,y" page points (y down). It reaches the engine as the canvas builds it: y negated and t the
// pen's path length so far across the sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bridge/records.h"

namespace plumo::test {

struct HeldOutInk {
  std::string label;
  std::vector<bridge::InkPoint> points;
  std::vector<uint32_t> lens;
};

// Empty when the file cannot be read.
inline std::vector<HeldOutInk> readHeldOutInk(const std::string& path) {
  std::ifstream in(path);
  std::vector<HeldOutInk> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    HeldOutInk s;
    std::getline(fields, s.label, '\t');
    std::string stroke;
    double t = 0, px = 0, py = 0;
    while (std::getline(fields, stroke, '\t')) {
      std::istringstream pts(stroke);
      std::string p;
      uint32_t n = 0;
      while (pts >> p) {
        double x = 0, y = 0;
        if (std::sscanf(p.c_str(), "%lf,%lf", &x, &y) != 2) continue;
        if (n > 0) t += std::hypot(x - px, y - py);
        px = x;
        py = y;
        s.points.push_back({static_cast<float>(x), static_cast<float>(-y), t});
        ++n;
      }
      s.lens.push_back(n);
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace plumo::test
