/*
 * Turns a formula's source into a tree of Nodes by recursive descent, with a single cursor, pos_,
 * moving forward over a borrowed view. parseList collects sibling nodes and attaches scripts to
 * the item before them, parseAtom reads one item, and parseCommand handles backslash commands,
 * going back into parseArg and parseList for their contents. parseList stops in front of its
 * terminator and leaves it unread, so the caller that asked for the list steps over it. The
 * current font and the nesting depth are shared by the whole descent. Input that does not fit
 * throws ParseError, and no partial tree comes out.
 */
#include "ui/tex/tex_parser.h"

#include <algorithm>

#include "ui/tex/tex.h"

namespace plumo::ui::tex {
namespace {

Node group(std::vector<Node> items) {
  Node n;
  n.kind = NodeKind::group;
  n.kids = std::move(items);
  return n;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `limits` is only the starting value: a \limits or \nolimits straight after the operator
// overrides it in parseList, so \int\limits takes limits although its row says false.
struct BigOpDef {
  std::string_view name, text;
  bool limits;
};
constexpr BigOpDef kBigOps[] = {
    {"sum", "∑", true},      {"prod", "∏", true},      {"coprod", "∐", true},     {"int", "∫", false},
    {"iint", "∬", false},    {"iiint", "∭", false},    {"oint", "∮", false},      {"bigcup", "⋃", true},
    {"bigcap", "⋂", true},   {"bigoplus", "⨁", true},  {"bigotimes", "⨂", true},
};
// The command name is also the text drawn. These become bigOp nodes without `scaled`, so \limits
// is accepted after them too.
constexpr std::string_view kFunctions[] = {"sin",  "cos",  "tan",  "cot",  "sec",    "csc", "arcsin",
                                           "arccos", "arctan", "sinh", "cosh", "tanh", "coth", "log",
                                           "ln",   "lg",   "exp",  "deg",  "dim",    "hom", "ker", "arg"};
constexpr std::string_view kLimitFunctions[] = {"lim", "limsup", "liminf", "max", "min", "sup",
                                                "inf", "det",    "gcd",    "Pr"};
struct AccentDef {
  std::string_view name, text;
};
constexpr AccentDef kAccents[] = {{"hat", "ˆ"},   {"widehat", "ˆ"},   {"bar", "¯"},   {"vec", "→"},
                                  {"dot", "˙"},   {"ddot", "¨"},      {"tilde", "˜"}, {"widetilde", "˜"},
                                  {"acute", "´"}, {"grave", "`"},     {"check", "ˇ"}, {"breve", "˘"},
                                  {"overline", ""}, {"underline", ""}};
// Matched exactly, including case. Parsing treats all of these alike and only records the name in
// the node's text.
constexpr std::string_view kEnvs[] = {"aligned", "cases", "matrix", "pmatrix", "bmatrix", "Bmatrix",
                                      "vmatrix", "Vmatrix"};

class Parser {
  enum class Font { normal, rm, bf, it };

 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::vector<Node> parseAll() {
    std::vector<Node> list = parseList(Stop::none);
    skipSpaces();
    if (pos_ < s_.size()) throw ParseError("unexpected input");
    return list;
  }

 private:
  // What may end a list. A terminator that belongs to another kind of list throws, except ']',
  // which is an ordinary closing symbol unless the list is a \sqrt index.
  enum class Stop { none, brace, bracket, right, cell };

  // Counts live parseAtom calls, which bounds the recursion on the call stack. In \frac{a}{b} the
  // command is at depth 1, the brace at 2 and the letter a at 3.
  struct Depth {
    explicit Depth(int& d) : d_(d) {
      if (++d_ > kMaxDepth) throw ParseError("nested too deeply");
    }
    ~Depth() { --d_; }
    int& d_;
  };

  void skipSpaces() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool atEnd() const { return pos_ >= s_.size(); }
  // Needs pos_ < s_.size(); callers check atEnd() first or rely on parseList having stopped at a
  // terminator.
  char peek() const { return s_[pos_]; }
  // The command at pos (after the backslash), without consuming it.
  std::string_view peekCommand() const {
    if (pos_ >= s_.size() || s_[pos_] != '\\' || pos_ + 1 >= s_.size()) return {};
    size_t e = pos_ + 1;
    // A command that starts with a non-letter is exactly one byte long, so "\,x" gives "," and
    // leaves x alone, while "\alpha2" gives "alpha".
    if (!isLetter(s_[e])) return s_.substr(e, 1);
    while (e < s_.size() && isLetter(s_[e])) ++e;
    return s_.substr(pos_ + 1, e - pos_ - 1);
  }
  std::string_view readCommand() {
    std::string_view c = peekCommand();
    if (c.empty()) throw ParseError("lone backslash");
    pos_ += 1 + c.size();
    return c;
  }
  // One UTF-8 character.
  std::string readChar() {
    // The lead byte gives the length: "≤" starts with 0xE2, so three bytes are taken.
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // A sequence cut short by the end of the source must not move pos_ past the end.
    len = std::min(len, s_.size() - pos_);
    std::string out(s_.substr(pos_, len));
    pos_ += len;
    return out;
  }
  // The raw text of a braced group (braces nested), for \text and environment names.
  std::string readRawGroup() {
    skipSpaces();
    if (atEnd() || peek() != '{') throw ParseError("expected {");
    ++pos_;
    int level = 1;
    size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // An escaped character is passed over as a pair, so \{ and \} do not change the level.
      if (c == '\\' && pos_ + 1 < s_.size()) {
        pos_ += 2;
        continue;
      }
      if (c == '{') ++level;
      if (c == '}' && --level == 0) break;
      ++pos_;
    }
    if (atEnd()) throw ParseError("unclosed {");
    // The outer braces are left out and inner ones kept: "{a{b}c}" gives "a{b}c", the level going
    // 1, 2, 1, 0.
    std::string raw(s_.substr(start, pos_ - start));
    ++pos_;
    return raw;
  }

  // Reads siblings until the terminator named by `stop` and returns with pos_ on it. Stop::none
  // ends only at the end of the source; for the other stops, reaching the end is an error.
  std::vector<Node> parseList(Stop stop) {
    std::vector<Node> list;
    while (true) {
      skipSpaces();
      if (atEnd()) {
        if (stop != Stop::none && stop != Stop::cell) throw ParseError("unclosed group");
        if (stop == Stop::cell) throw ParseError("unclosed environment");
        return list;
      }
      char c = peek();
      if (c == '}') {
        if (stop != Stop::brace) throw ParseError("unbalanced }");
        return list;
      }
      if (c == ']' && stop == Stop::bracket) return list;
      if (c == '&') {
        if (stop != Stop::cell) throw ParseError("& outside an environment");
        return list;
      }
      if (c == '\\') {
        std::string_view cmd = peekCommand();
        if (cmd == "\\" || cmd == "end") {
          if (stop != Stop::cell) throw ParseError("row break outside an environment");
          return list;
        }
        if (cmd == "right") {
          if (stop != Stop::right) throw ParseError("\\right without \\left");
          return list;
        }
        if (cmd == "limits" || cmd == "nolimits") {
          readCommand();
          // Only the immediately preceding node counts: once an operator has a script it is
          // wrapped in a scripts node, and \limits after that is rejected.
          Node* op = list.empty() ? nullptr : &list.back();
          if (!op || op->kind != NodeKind::bigOp) throw ParseError("\\limits without an operator");
          op->limits = cmd == "limits";
          continue;
        }
      }
      if (c == '^' || c == '_' || c == '\'') {
        ++pos_;
        // A script with nothing to sit on, at the start of a list or after an explicit space, gets
        // an empty group as its base. Blanks in the source make no node, so "x ^2" still attaches
        // to x.
        if (list.empty() || list.back().kind == NodeKind::space) list.push_back(group({}));
        Node& last = list.back();
        // The first script wraps the base in place and takes over its class; the second finds that
        // wrapper and fills the free slot. For x_i^2, '_' makes {x, i, empty} and '^' then sets
        // kids[2]. A braced {x^2}^3 is a group, so it is wrapped afresh.
        if (last.kind != NodeKind::scripts) {
          Node s;
          s.kind = NodeKind::scripts;
          s.cls = last.cls;
          s.kids = {std::move(last), group({}), group({})};
          last = std::move(s);
        }
        bool sup = c != '_';
        // Checked before the argument is read. A prime fills the superscript slot like '^', while
        // "_" has its own flag, so x'_i is accepted.
        if (sup ? last.hasSup : last.hasSub) throw ParseError("double script");
        Node arg;
        if (c == '\'') {
          arg.text = "′";
        } else {
          // Nested lists are built in their own vectors, so `last` still refers into this one
          // after the call.
          arg = parseArg();
        }
        last.kids[sup ? 2 : 1] = std::move(arg);
        (sup ? last.hasSup : last.hasSub) = true;
        continue;
      }
      list.push_back(parseAtom());
    }
  }

  // An argument is one atom, as in TeX: \frac12 is 1 over 2, and x^10 raises only the 1. A command
  // counts as one atom together with its own arguments, so x^\frac12 works without braces.
  Node parseArg() {
    skipSpaces();
    if (atEnd()) throw ParseError("missing argument");
    char c = peek();
    if (c == '}' || c == '^' || c == '_' || c == '&') throw ParseError("missing argument");
    return parseAtom();
  }

  // The one place where font_ takes effect. `italic` is the symbol's natural slant, kept under
  // Font::normal and overridden by the other fonts; nodes built elsewhere, such as operators and
  // \text, ignore font_.
  Node symbolNode(std::string text, AtomClass cls, bool italic) {
    Node n;
    n.text = std::move(text);
    n.cls = cls;
    n.italic = italic;
    if (font_ == Font::rm) n.italic = false;
    if (font_ == Font::bf) n.italic = false, n.weight = 700;
    if (font_ == Font::it) n.italic = true;
    return n;
  }

  Node parseAtom() {
    Depth d(depth_);
    char c = peek();
    if (c == '{') {
      ++pos_;
      Node g = group(parseList(Stop::brace));
      // The list can only have returned on its '}', so this steps over that brace without testing
      // it.
      ++pos_;
      return g;
    }
    if (c == '\\') return parseCommand();
    if (c == '~') {
      ++pos_;
      Node n;
      n.kind = NodeKind::space;
      n.amount = 0.33;
      return n;
    }
    std::string ch = readChar();
    if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 0x20) throw ParseError("control character");
    // Letters slant by default, whereas digits and signs stay upright.
    if (ch.size() == 1 && isLetter(ch[0])) return symbolNode(ch, AtomClass::ord, true);
    switch (ch[0]) {
      case '+': return symbolNode("+", AtomClass::bin, false);
      case '-': return symbolNode("−", AtomClass::bin, false);
      case '*': return symbolNode("∗", AtomClass::bin, false);
      case '=': case '<': case '>': case ':': return symbolNode(ch, AtomClass::rel, false);
      case '(': case '[': return symbolNode(ch, AtomClass::open, false);
      case ')': case ']': case '!': case '?': return symbolNode(ch, AtomClass::close, false);
      case ',': case ';': return symbolNode(ch, AtomClass::punct, false);
      case '#': case '$': case '%': throw ParseError("special character");
      default: break;
    }
    // Digits, other punctuation and any non-ASCII character (Δ, −, …) as written.
    AtomClass cls = AtomClass::ord;
    // Gives typed characters the class of their commands, so ≤ and \leq both come out as rel.
    // Characters not listed here stay ord.
    if (ch == "−" || ch == "±" || ch == "×" || ch == "÷" || ch == "·") cls = AtomClass::bin;
    if (ch == "≤" || ch == "≥" || ch == "≠" || ch == "≈" || ch == "→") cls = AtomClass::rel;
    return symbolNode(ch, cls, false);
  }

  // The font stays set while the whole argument is parsed, nested groups included. Saving the old
  // one lets fonts nest: in \mathbf{a\mathrm{b}c} the c is bold again.
  Node fontGroup(Font f) {
    Font saved = font_;
    font_ = f;
    Node n = parseArg();
    font_ = saved;
    return n;
  }

  std::string readDelimiter() {
    skipSpaces();
    if (atEnd()) throw ParseError("missing delimiter");
    std::string token;
    if (peek() == '\\') {
      token = "\\" + std::string(readCommand());
    } else {
      token = readChar();
    }
    // Tests for null, not for empty text: "." is a valid delimiter whose text is empty, as in
    // \left. x \right|.
    const char* text = delimiterText(token);
    if (!text) throw ParseError("not a delimiter");
    return text;
  }

  Node parseCommand() {
    std::string cmd(readCommand());
    Node n;
    if (cmd == "frac" || cmd == "dfrac" || cmd == "tfrac") {
      n.kind = NodeKind::frac;
      n.cls = AtomClass::inner;
      n.forcedStyle = cmd == "dfrac" ? 0 : cmd == "tfrac" ? 1 : -1;
      Node num = parseArg();
      Node den = parseArg();
      n.kids = {std::move(num), std::move(den)};
      return n;
    }
    if (cmd == "sqrt") {
      n.kind = NodeKind::sqrt;
      skipSpaces();
      // The index comes first in the source but second in kids. Without one an empty group holds
      // the place, so kids has two entries either way and hasIndex tells them apart.
      Node index = group({});
      if (!atEnd() && peek() == '[') {
        ++pos_;
        index = group(parseList(Stop::bracket));
        ++pos_;
        n.hasIndex = true;
      }
      Node body = parseArg();
      n.kids = {std::move(body), std::move(index)};
      return n;
    }
    if (cmd == "left") {
      n.kind = NodeKind::leftRight;
      n.cls = AtomClass::inner;
      n.left = readDelimiter();
      // The two delimiters need not match, since each is read on its own. An inner \left consumes
      // its own \right, so this list stops at the matching one.
      n.kids = {group(parseList(Stop::right))};
      readCommand();  // \right
      n.right = readDelimiter();
      return n;
    }
    if (cmd == "text" || cmd == "textrm" || cmd == "mbox" || cmd == "textbf" || cmd == "operatorname") {
      n.kind = NodeKind::text;
      // Taken raw because parseList would drop the blanks between words.
      n.text = readRawGroup();
      for (char& ch : n.text)
        if (ch == '\n' || ch == '\t' || ch == '\r') ch = ' ';
      if (cmd == "textbf") n.weight = 700;
      if (cmd == "operatorname") n.cls = AtomClass::op;
      return n;
    }
    if (cmd == "mathrm") return fontGroup(Font::rm);
    if (cmd == "mathbf") return fontGroup(Font::bf);
    if (cmd == "mathit") return fontGroup(Font::it);
    if (cmd == "begin") return parseEnv();
    for (const BigOpDef& b : kBigOps)
      if (b.name == cmd) {
        n.kind = NodeKind::bigOp;
        n.cls = AtomClass::op;
        n.text = b.text;
        n.limits = b.limits;
        n.scaled = true;
        return n;
      }
    for (std::string_view f : kFunctions)
      if (f == cmd) {
        n.kind = NodeKind::bigOp;
        n.cls = AtomClass::op;
        n.text = cmd;
        return n;
      }
    for (std::string_view f : kLimitFunctions)
      if (f == cmd) {
        n.kind = NodeKind::bigOp;
        n.cls = AtomClass::op;
        n.text = cmd == "limsup" ? "lim sup" : cmd == "liminf" ? "lim inf" : cmd;
        n.limits = true;
        return n;
      }
    for (const AccentDef& a : kAccents)
      if (a.name == cmd) {
        n.kind = NodeKind::accent;
        n.text = cmd == "overline" || cmd == "underline" ? cmd : std::string(a.text);
        n.kids = {parseArg()};
        return n;
      }
    // Widths in em, from TeX's 18 math units to the em: "\," is 3/18, about 0.167. "\!" is
    // negative and pulls its neighbours together.
    static const std::pair<std::string_view, double> spaces[] = {
        {",", 3.0 / 18}, {":", 4.0 / 18}, {">", 4.0 / 18}, {";", 5.0 / 18}, {"!", -3.0 / 18},
        {" ", 0.33},     {"quad", 1.0},   {"qquad", 2.0}, {"enspace", 0.5}, {"thinspace", 3.0 / 18}};
    for (const auto& [name, em] : spaces)
      if (name == cmd) {
        n.kind = NodeKind::space;
        n.amount = em;
        return n;
      }
    // Looked up last, so a symbol row sharing a name with a command handled above would never be
    // reached.
    if (const SymbolEntry* s = findSymbol(cmd)) return symbolNode(std::string(s->text), s->cls, s->italic);
    throw ParseError("unknown command");
  }

  Node parseEnv() {
    std::string name = readRawGroup();
    if (std::find(std::begin(kEnvs), std::end(kEnvs), name) == std::end(kEnvs)) throw ParseError("unknown environment");
    Node n;
    n.kind = NodeKind::env;
    n.cls = AtomClass::inner;
    n.text = name;
    std::vector<std::vector<Node>> row;
    while (true) {
      row.push_back(parseList(Stop::cell));
      // parseList(Stop::cell) returns only on '&', "\\" or \end, so peek() is valid and anything
      // but '&' is a command.
      if (peek() == '&') {
        ++pos_;
        continue;
      }
      std::string_view cmd = readCommand();
      n.rows.push_back(std::move(row));
      row.clear();
      if (cmd == "end") break;
    }
    if (readRawGroup() != name) throw ParseError("mismatched \\end");
    // A final "\\" leaves an empty last row.
    if (n.rows.size() > 1 && n.rows.back().size() == 1 && n.rows.back()[0].empty()) n.rows.pop_back();
    return n;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  Font font_ = Font::normal;
};

}  // namespace

// The nodes own copies of their text, so the tree may outlive `source`. kMaxDepth is enforced
// here, but kMaxSourceUnits is not checked.
std::vector<Node> parseFormula(std::string_view source) { return Parser(source).parseAll(); }

}  // namespace plumo::ui::tex
