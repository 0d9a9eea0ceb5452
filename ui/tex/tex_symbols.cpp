/*
 * Holds two constant tables and the lookups over them: one maps a command to its character,
 * spacing class and slant, the other maps a delimiter token to the text to draw. The parser asks
 * the second only for what follows \left and \right, and the first for a command that no other
 * rule has claimed. Both lookups answer null for an unknown name, which the parser turns into a
 * ParseError. What they return points at static data and stays valid for the whole run, and
 * nothing here changes after start, so calls may come in any order.
 */
#include "ui/tex/tex_symbols.h"

#include <algorithm>
#include <array>

namespace plumo::ui::tex {
namespace {

using C = AtomClass;

// Keys are command names without the backslash, and case matters: "gamma" and "Gamma" are
// different rows. The key "|" therefore stands for the command \| and gives ‖, not a typed bar.
// The class is what separates rows with the same character: \vert is ord, \lvert open and \rvert
// close, though all three draw "|".
constexpr SymbolEntry kSymbols[] = {
    // Greek: lower case italic, upper case upright.
    {"alpha", "α", C::ord, true}, {"beta", "β", C::ord, true}, {"gamma", "γ", C::ord, true},
    {"delta", "δ", C::ord, true}, {"epsilon", "ϵ", C::ord, true}, {"varepsilon", "ε", C::ord, true},
    {"zeta", "ζ", C::ord, true}, {"eta", "η", C::ord, true}, {"theta", "θ", C::ord, true},
    {"vartheta", "ϑ", C::ord, true}, {"iota", "ι", C::ord, true}, {"kappa", "κ", C::ord, true},
    {"lambda", "λ", C::ord, true}, {"mu", "μ", C::ord, true}, {"nu", "ν", C::ord, true},
    {"xi", "ξ", C::ord, true}, {"pi", "π", C::ord, true}, {"varpi", "ϖ", C::ord, true},
    {"rho", "ρ", C::ord, true}, {"varrho", "ϱ", C::ord, true}, {"sigma", "σ", C::ord, true},
    {"varsigma", "ς", C::ord, true}, {"tau", "τ", C::ord, true}, {"upsilon", "υ", C::ord, true},
    {"phi", "ϕ", C::ord, true}, {"varphi", "φ", C::ord, true}, {"chi", "χ", C::ord, true},
    {"psi", "ψ", C::ord, true}, {"omega", "ω", C::ord, true},
    {"Gamma", "Γ", C::ord}, {"Delta", "Δ", C::ord}, {"Theta", "Θ", C::ord}, {"Lambda", "Λ", C::ord},
    {"Xi", "Ξ", C::ord}, {"Pi", "Π", C::ord}, {"Sigma", "Σ", C::ord}, {"Upsilon", "Υ", C::ord},
    {"Phi", "Φ", C::ord}, {"Psi", "Ψ", C::ord}, {"Omega", "Ω", C::ord},
    // Relations and arrows.
    {"leq", "≤", C::rel}, {"le", "≤", C::rel}, {"geq", "≥", C::rel}, {"ge", "≥", C::rel},
    {"neq", "≠", C::rel}, {"ne", "≠", C::rel}, {"approx", "≈", C::rel}, {"equiv", "≡", C::rel},
    {"sim", "∼", C::rel}, {"simeq", "≃", C::rel}, {"cong", "≅", C::rel}, {"propto", "∝", C::rel},
    {"ll", "≪", C::rel}, {"gg", "≫", C::rel}, {"in", "∈", C::rel}, {"notin", "∉", C::rel},
    {"ni", "∋", C::rel}, {"subset", "⊂", C::rel}, {"supset", "⊃", C::rel}, {"subseteq", "⊆", C::rel},
    {"supseteq", "⊇", C::rel}, {"perp", "⊥", C::rel}, {"parallel", "∥", C::rel}, {"mid", "∣", C::rel},
    {"to", "→", C::rel}, {"rightarrow", "→", C::rel}, {"leftarrow", "←", C::rel}, {"gets", "←", C::rel},
    {"Rightarrow", "⇒", C::rel}, {"Leftarrow", "⇐", C::rel}, {"Leftrightarrow", "⇔", C::rel},
    {"leftrightarrow", "↔", C::rel}, {"implies", "⟹", C::rel}, {"iff", "⟺", C::rel},
    {"mapsto", "↦", C::rel}, {"longrightarrow", "⟶", C::rel}, {"longleftarrow", "⟵", C::rel},
    {"uparrow", "↑", C::rel}, {"downarrow", "↓", C::rel}, {"rightleftharpoons", "⇌", C::rel},
    // Binary operators.
    {"pm", "±", C::bin}, {"mp", "∓", C::bin}, {"times", "×", C::bin}, {"div", "÷", C::bin},
    {"cdot", "⋅", C::bin}, {"ast", "∗", C::bin}, {"star", "⋆", C::bin}, {"circ", "∘", C::bin},
    {"bullet", "∙", C::bin}, {"cup", "∪", C::bin}, {"cap", "∩", C::bin}, {"wedge", "∧", C::bin},
    {"land", "∧", C::bin}, {"vee", "∨", C::bin}, {"lor", "∨", C::bin}, {"oplus", "⊕", C::bin},
    {"otimes", "⊗", C::bin}, {"setminus", "∖", C::bin},
    // Ordinary symbols.
    {"infty", "∞", C::ord}, {"partial", "∂", C::ord}, {"nabla", "∇", C::ord}, {"forall", "∀", C::ord},
    {"exists", "∃", C::ord}, {"emptyset", "∅", C::ord}, {"varnothing", "∅", C::ord}, {"angle", "∠", C::ord},
    {"triangle", "△", C::ord}, {"degree", "°", C::ord}, {"prime", "′", C::ord}, {"hbar", "ℏ", C::ord},
    {"ell", "ℓ", C::ord}, {"ldots", "…", C::inner}, {"cdots", "⋯", C::inner}, {"dots", "…", C::inner},
    {"vdots", "⋮", C::ord}, {"ddots", "⋱", C::ord}, {"neg", "¬", C::ord}, {"lnot", "¬", C::ord},
    {"%", "%", C::ord}, {"$", "$", C::ord}, {"#", "#", C::ord}, {"&", "&", C::ord}, {"_", "_", C::ord},
    {"{", "{", C::open}, {"}", "}", C::close}, {"|", "‖", C::ord}, {"langle", "⟨", C::open},
    {"rangle", "⟩", C::close}, {"lfloor", "⌊", C::open}, {"rfloor", "⌋", C::close}, {"lceil", "⌈", C::open},
    {"rceil", "⌉", C::close}, {"backslash", "\\", C::ord}, {"surd", "√", C::ord}, {"therefore", "∴", C::rel},
    {"because", "∵", C::rel}, {"vert", "|", C::ord}, {"lvert", "|", C::open}, {"rvert", "|", C::close},
    {"Vert", "‖", C::ord},
};

// `text` is never null in the table, which leaves null free to mean "not a delimiter".
struct Delim {
  std::string_view token;
  const char* text;
};
// Keys keep their backslash here, because a delimiter may be a plain character or a command: "|"
// is a single bar and "\\|" a double one. A bare "{" has no row, so \left{ is rejected while
// \left\{ works. A bracket command such as \langle needs a row here and one in kSymbols to work
// both after \left and on its own.
constexpr Delim kDelims[] = {
    {"(", "("}, {")", ")"}, {"[", "["}, {"]", "]"}, {"\\{", "{"}, {"\\}", "}"}, {"|", "|"},
    {"\\|", "‖"}, {".", ""}, {"\\langle", "⟨"}, {"\\rangle", "⟩"}, {"\\lfloor", "⌊"}, {"\\rfloor", "⌋"},
    {"\\lceil", "⌈"}, {"\\rceil", "⌉"}, {"/", "/"}, {"\\backslash", "\\"}, {"\\vert", "|"},
    {"\\lvert", "|"}, {"\\rvert", "|"}, {"\\Vert", "‖"},
};

}  // namespace

// Expects the name without its backslash. Scans from the top, so the first of any equal rows would
// win; aliases such as \le and \leq simply have a row each.
const SymbolEntry* findSymbol(std::string_view command) {
  for (const SymbolEntry& s : kSymbols)
    if (s.command == command) return &s;
  return nullptr;
}

// Expects the backslash to be part of a command token. An empty result, given for ".", means a
// valid delimiter with nothing to draw, so callers must compare with null.
const char* delimiterText(std::string_view token) {
  for (const Delim& d : kDelims)
    if (d.token == token) return d.text;
  return nullptr;
}

}  // namespace plumo::ui::tex
