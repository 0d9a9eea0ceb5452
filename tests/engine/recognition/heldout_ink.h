// The committed held-out ink (data/heldout-words.txt): one word per line, then one tab-separated
// field per stroke of "x,y" page points (y down).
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

struct HeldOutWord {
  std::string word;
  std::vector<bridge::InkPoint> points;
  std::vector<uint32_t> lens;
};

// Page strokes (y down) become the reader's input as the canvas builds it: y negated and t the
// pen's path length so far across the word.
inline std::vector<HeldOutWord> heldOutWords(const std::string& path) {
  std::ifstream in(path);
  std::vector<HeldOutWord> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    HeldOutWord s;
    std::getline(fields, s.word, '\t');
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
