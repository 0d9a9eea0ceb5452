// The held-out lines of the whole-path evaluation (data/written-lines.txt, made by
// tools/models/pathlines.py): each line's words, its font and its pen paths in page units (y down).
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/journeys/print_letters.h"

namespace plumo::test {

struct WrittenLine {
  std::string text, font;
  std::vector<journey::Path> strokes;
};

// Empty when the file cannot be read.
inline std::vector<WrittenLine> writtenLines() {
  std::ifstream in(std::string(PLUMO_SOURCE_DIR) + "/tests/canvas/recognition/data/written-lines.txt");
  std::vector<WrittenLine> out;
  std::string font;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# font ", 0) == 0) font = line.substr(7);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    WrittenLine w{{}, font, {}};
    std::getline(fields, w.text, '\t');
    for (std::string field; std::getline(fields, field, '\t');) {
      auto& s = w.strokes.emplace_back();
      std::istringstream ps(field);
      double x = 0, y = 0;
      for (std::string p; ps >> p;)
        if (std::sscanf(p.c_str(), "%lf,%lf", &x, &y) == 2) s.push_back({x, y});
    }
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace plumo::test
