// The TeX subset's parser: a formula's source into the node tree the layout sets.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/tex/tex_symbols.h"

namespace plumo::ui::tex {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class NodeKind { symbol, group, scripts, frac, sqrt, leftRight, bigOp, accent, space, text, env };

struct Node {
  NodeKind kind = NodeKind::symbol;
  AtomClass cls = AtomClass::ord;
  std::string text;  // symbol, operator, text, accent, env name
  bool italic = false;
  int weight = 400;
  bool limits = false;    // a big operator or function name that takes limits in display style
  bool scaled = false;    // a big operator glyph (drawn larger, centred on the axis)
  int forcedStyle = -1;   // \dfrac, \tfrac
  bool hasSub = false, hasSup = false, hasIndex = false;
  double amount = 0;      // spaces, in em
  std::string left, right;
  std::vector<Node> kids;  // group items; scripts: base, sub, sup; frac: num, den; sqrt: body, index
  std::vector<std::vector<std::vector<Node>>> rows;  // environments: rows of cells
};

// The formula's top-level nodes; throws ParseError on source outside the subset.
std::vector<Node> parseFormula(std::string_view source);

}  // namespace plumo::ui::tex
