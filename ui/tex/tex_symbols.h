// The commands of our TeX subset that stand for one symbol, with their spacing class.
#pragma once

#include <string_view>

namespace plumo::ui::tex {

enum class AtomClass { ord, op, bin, rel, open, close, punct, inner };

struct SymbolEntry {
  std::string_view command;  // without the backslash
  std::string_view text;     // UTF-8
  AtomClass cls;
  bool italic = false;
};

// The symbol a command names, or null.
const SymbolEntry* findSymbol(std::string_view command);
// Delimiters \left and \right accept (a character or a command), as text; null when not one.
const char* delimiterText(std::string_view token);

}  // namespace plumo::ui::tex
