#include "ui/tex/tex.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "ui/paint.h"
#include "ui/tex/tex_symbols.h"

namespace plumo::ui::tex {
namespace {

constexpr const char* kFamily = "Latin Modern Roman, Latin Modern Math, DejaVu Serif";

// ---- glyph runs: laid out once and kept, since formulas repeat the same few symbols ----

struct Run {
  PangoLayout* layout = nullptr;
  double width = 0, ascent = 0, descent = 0;  // advance and ink above / below the baseline
  double baseline = 0;                        // from the layout's top
  double inkX = 0, inkY = 0, inkW = 0, inkH = 0;  // ink rectangle from the layout's origin
};

class RunCache {
 public:
  ~RunCache() { clear(); }
  const Run& get(const std::string& text, double size, int weight, bool italic) {
    std::string key = text;
    key += '\x1f';
    key += std::to_string(static_cast<int>(std::lround(size * 64)));
    key += italic ? 'i' : 'r';
    key += std::to_string(weight);
    auto it = runs_.find(key);
    if (it != runs_.end()) return it->second;
    if (runs_.size() >= 4096) clear();
    Run r;
    r.layout = pango_layout_new(textContext());
    PangoFontDescription* fd = pango_font_description_from_string(kFamily);
    pango_font_description_set_absolute_size(fd, size * PANGO_SCALE);
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(fd, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(r.layout, fd);
    pango_font_description_free(fd);
    pango_layout_set_text(r.layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle ink, logical;
    pango_layout_get_extents(r.layout, &ink, &logical);
    const double s = PANGO_SCALE;
    r.baseline = pango_layout_get_baseline(r.layout) / s;
    r.width = logical.width / s;
    r.inkX = ink.x / s;
    r.inkY = ink.y / s;
    r.inkW = ink.width / s;
    r.inkH = ink.height / s;
    if (ink.height > 0) {
      r.ascent = r.baseline - r.inkY;
      r.descent = r.inkY + r.inkH - r.baseline;
    }
    return runs_.emplace(std::move(key), r).first->second;
  }

 private:
  void clear() {
    for (auto& [k, r] : runs_) g_object_unref(r.layout);
    runs_.clear();
  }
  std::unordered_map<std::string, Run> runs_;
};

RunCache& runs() {
  static RunCache cache;
  return cache;
}

// ---- the parsed formula ----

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

Node group(std::vector<Node> items) {
  Node n;
  n.kind = NodeKind::group;
  n.kids = std::move(items);
  return n;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct BigOpDef {
  std::string_view name, text;
  bool limits;
};
constexpr BigOpDef kBigOps[] = {
    {"sum", "∑", true},      {"prod", "∏", true},      {"coprod", "∐", true},     {"int", "∫", false},
    {"iint", "∬", false},    {"iiint", "∭", false},    {"oint", "∮", false},      {"bigcup", "⋃", true},
    {"bigcap", "⋂", true},   {"bigoplus", "⨁", true},  {"bigotimes", "⨂", true},
};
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
  enum class Stop { none, brace, bracket, right, cell };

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
  char peek() const { return s_[pos_]; }
  // The command at pos (after the backslash), without consuming it.
  std::string_view peekCommand() const {
    if (pos_ >= s_.size() || s_[pos_] != '\\' || pos_ + 1 >= s_.size()) return {};
    size_t e = pos_ + 1;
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
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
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
      if (c == '\\' && pos_ + 1 < s_.size()) {
        pos_ += 2;
        continue;
      }
      if (c == '{') ++level;
      if (c == '}' && --level == 0) break;
      ++pos_;
    }
    if (atEnd()) throw ParseError("unclosed {");
    std::string raw(s_.substr(start, pos_ - start));
    ++pos_;
    return raw;
  }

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
          Node* op = list.empty() ? nullptr : &list.back();
          if (!op || op->kind != NodeKind::bigOp) throw ParseError("\\limits without an operator");
          op->limits = cmd == "limits";
          continue;
        }
      }
      if (c == '^' || c == '_' || c == '\'') {
        ++pos_;
        if (list.empty() || list.back().kind == NodeKind::space) list.push_back(group({}));
        Node& last = list.back();
        if (last.kind != NodeKind::scripts) {
          Node s;
          s.kind = NodeKind::scripts;
          s.cls = last.cls;
          s.kids = {std::move(last), group({}), group({})};
          last = std::move(s);
        }
        bool sup = c != '_';
        if (sup ? last.hasSup : last.hasSub) throw ParseError("double script");
        Node arg;
        if (c == '\'') {
          arg.text = "′";
        } else {
          arg = parseArg();
        }
        last.kids[sup ? 2 : 1] = std::move(arg);
        (sup ? last.hasSup : last.hasSub) = true;
        continue;
      }
      list.push_back(parseAtom());
    }
  }

  Node parseArg() {
    skipSpaces();
    if (atEnd()) throw ParseError("missing argument");
    char c = peek();
    if (c == '}' || c == '^' || c == '_' || c == '&') throw ParseError("missing argument");
    return parseAtom();
  }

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
    if (ch == "−" || ch == "±" || ch == "×" || ch == "÷" || ch == "·") cls = AtomClass::bin;
    if (ch == "≤" || ch == "≥" || ch == "≠" || ch == "≈" || ch == "→") cls = AtomClass::rel;
    return symbolNode(ch, cls, false);
  }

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
      n.kids = {group(parseList(Stop::right))};
      readCommand();  // \right
      n.right = readDelimiter();
      return n;
    }
    if (cmd == "text" || cmd == "textrm" || cmd == "mbox" || cmd == "textbf" || cmd == "operatorname") {
      n.kind = NodeKind::text;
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
    static const std::pair<std::string_view, double> spaces[] = {
        {",", 3.0 / 18}, {":", 4.0 / 18}, {">", 4.0 / 18}, {";", 5.0 / 18}, {"!", -3.0 / 18},
        {" ", 0.33},     {"quad", 1.0},   {"qquad", 2.0}, {"enspace", 0.5}, {"thinspace", 3.0 / 18}};
    for (const auto& [name, em] : spaces)
      if (name == cmd) {
        n.kind = NodeKind::space;
        n.amount = em;
        return n;
      }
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

// ---- layout ----

struct Box {
  double width = 0, ascent = 0, descent = 0;
  std::vector<TexItem> items;
};

void place(Box& into, const Box& b, double dx, double dy) {
  for (TexItem it : b.items) {
    it.x += dx;
    it.y += dy;
    into.items.push_back(std::move(it));
  }
}

constexpr double kStyleScale[] = {1.0, 1.0, 0.7, 0.5};
int scriptStyle(int s) { return s <= 1 ? 2 : 3; }
int fracStyle(int s) { return s == 0 ? 1 : s == 1 ? 2 : 3; }

// TeX's spacing between atom classes, in mu; negative entries apply only outside scripts.
constexpr int kSpacing[8][8] = {
    //  ord  op bin rel open close punct inner
    {0, 3, -4, -5, 0, 0, 0, -3},      // ord
    {3, 3, 0, -5, 0, 0, 0, -3},       // op
    {-4, -4, 0, 0, -4, 0, 0, -4},     // bin
    {-5, -5, 0, 0, -5, 0, 0, -5},     // rel
    {0, 0, 0, 0, 0, 0, 0, 0},         // open
    {0, 3, -4, -5, 0, 0, 0, -3},      // close
    {-3, -3, 0, -3, -3, -3, -3, -3},  // punct
    {-3, 3, -4, -5, -3, 0, -3, -3},   // inner
};

class Layout {
 public:
  explicit Layout(double size) : size_(size) {}

  Box list(const std::vector<Node>& nodes, int style, bool leadingOrd = false) {
    Box out;
    double em = size_ * kStyleScale[style];
    // Effective classes: a binary operator with nothing to bind becomes ordinary.
    std::vector<AtomClass> cls;
    for (const Node& n : nodes) cls.push_back(n.cls);
    std::optional<AtomClass> prev;
    if (leadingOrd) prev = AtomClass::ord;
    std::vector<size_t> atoms;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].kind == NodeKind::space) continue;
      if (cls[i] == AtomClass::bin) {
        if (!prev || *prev == AtomClass::bin || *prev == AtomClass::op || *prev == AtomClass::rel ||
            *prev == AtomClass::open || *prev == AtomClass::punct)
          cls[i] = AtomClass::ord;
      }
      if ((cls[i] == AtomClass::rel || cls[i] == AtomClass::close || cls[i] == AtomClass::punct) && !atoms.empty() &&
          cls[atoms.back()] == AtomClass::bin)
        cls[atoms.back()] = AtomClass::ord;
      atoms.push_back(i);
      prev = cls[i];
    }
    if (!atoms.empty() && cls[atoms.back()] == AtomClass::bin) cls[atoms.back()] = AtomClass::ord;

    std::optional<AtomClass> last;
    if (leadingOrd) last = AtomClass::ord;
    bool any = false;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      if (n.kind == NodeKind::space) {
        out.width += n.amount * em;
        continue;
      }
      if (last) {
        int mu = kSpacing[static_cast<int>(*last)][static_cast<int>(cls[i])];
        if (mu < 0) mu = style >= 2 ? 0 : -mu;
        out.width += mu * em / 18;
      }
      Box b = node(n, style);
      place(out, b, out.width, 0);
      out.width += b.width;
      out.ascent = std::max(out.ascent, b.ascent);
      out.descent = std::max(out.descent, b.descent);
      last = cls[i];
      any = true;
    }
    (void)any;
    return out;
  }

 private:
  double em(int style) const { return size_ * kStyleScale[style]; }
  double axis(int style) const { return 0.25 * em(style); }
  double rule(int style) const { return std::max(0.045 * em(style), 0.6); }

  Box glyphs(const std::string& text, double size, int weight, bool italic) {
    const Run& r = runs().get(text, size, weight, italic);
    Box b;
    b.width = r.width;
    b.ascent = r.ascent;
    b.descent = r.descent;
    b.items.push_back({TexItem::Kind::glyphs, text, size, weight, italic, 0, 0, r.width, r.ascent + r.descent});
    return b;
  }

  Box node(const Node& n, int style) {
    switch (n.kind) {
      case NodeKind::symbol: return glyphs(n.text, em(style), n.weight, n.italic);
      case NodeKind::text: return glyphs(n.text.empty() ? " " : n.text, em(style), n.weight, false);
      case NodeKind::group: return list(n.kids, style);
      case NodeKind::space: return {};
      case NodeKind::scripts: return scripts(n, style);
      case NodeKind::frac: return frac(n, style);
      case NodeKind::sqrt: return sqrt(n, style);
      case NodeKind::leftRight: return fenced(list(n.kids[0].kids, style), n.left, n.right, style);
      case NodeKind::bigOp: return bigOp(n, style);
      case NodeKind::accent: return accent(n, style);
      case NodeKind::env: return env(n, style);
    }
    return {};
  }

  Box bigOp(const Node& n, int style) {
    if (!n.scaled) return glyphs(n.text, em(style), 400, false);
    bool integral = n.text == "∫" || n.text == "∬" || n.text == "∭" || n.text == "∮";
    double factor = style == 0 ? (integral ? 2.0 : 1.6) : (integral ? 1.3 : 1.15);
    Box g = glyphs(n.text, em(style) * factor, 400, false);
    // Centred on the maths axis.
    double shift = (g.ascent - g.descent) / 2 - axis(style);
    Box b;
    b.width = g.width + 0.08 * em(style);
    place(b, g, 0.04 * em(style), shift);
    b.ascent = g.ascent - shift;
    b.descent = g.descent + shift;
    return b;
  }

  Box scripts(const Node& n, int style) {
    const Node& baseNode = n.kids[0];
    Box base = node(baseNode, style);
    int ss = scriptStyle(style);
    Box sub = n.hasSub ? node(n.kids[1], ss) : Box{};
    Box sup = n.hasSup ? node(n.kids[2], ss) : Box{};
    const double e = em(style);
    if (baseNode.kind == NodeKind::bigOp && baseNode.limits && style == 0) {
      double w = std::max({base.width, sub.width, sup.width});
      Box b;
      b.width = w;
      place(b, base, (w - base.width) / 2, 0);
      b.ascent = base.ascent;
      b.descent = base.descent;
      if (n.hasSup) {
        double y = -(base.ascent + 0.12 * e + sup.descent);
        place(b, sup, (w - sup.width) / 2, y);
        b.ascent = -y + sup.ascent;
      }
      if (n.hasSub) {
        double y = base.descent + 0.12 * e + sub.ascent;
        place(b, sub, (w - sub.width) / 2, y);
        b.descent = y + sub.descent;
      }
      return b;
    }
    bool baseIsChar = baseNode.kind == NodeKind::symbol || baseNode.kind == NodeKind::text;
    double supShift = std::max({0.36 * e, baseIsChar ? 0.0 : base.ascent - 0.25 * e, sup.descent + 0.25 * e});
    double subShift = std::max({0.15 * e, baseIsChar ? 0.0 : base.descent + 0.05 * e, sub.ascent - 0.4 * e});
    if (n.hasSup && n.hasSub) {
      double gap = (supShift - sup.descent) - (sub.ascent - subShift);
      if (gap < 0.16 * e) subShift += 0.16 * e - gap;
    }
    double italicKern = baseNode.kind == NodeKind::symbol && baseNode.italic ? 0.05 * e : 0;
    Box b;
    place(b, base, 0, 0);
    b.ascent = base.ascent;
    b.descent = base.descent;
    double w = 0;
    if (n.hasSup) {
      place(b, sup, base.width + italicKern, -supShift);
      b.ascent = std::max(b.ascent, supShift + sup.ascent);
      w = std::max(w, italicKern + sup.width);
    }
    if (n.hasSub) {
      place(b, sub, base.width, subShift);
      b.descent = std::max(b.descent, subShift + sub.descent);
      w = std::max(w, sub.width);
    }
    b.width = base.width + w + 0.04 * e;
    return b;
  }

  Box frac(const Node& n, int style) {
    int outer = n.forcedStyle >= 0 ? std::max(n.forcedStyle, 0) : style;
    int inner = fracStyle(outer);
    Box num = node(n.kids[0], inner);
    Box den = node(n.kids[1], inner);
    const double e = em(outer), t = rule(outer), a = axis(outer);
    const double gap = outer == 0 ? 3 * t : 1.5 * t;
    const double pad = 0.12 * e;
    double w = std::max(num.width, den.width) + 2 * pad;
    Box b;
    b.width = w;
    double yn = -a - t / 2 - gap - num.descent;
    double yd = -a + t / 2 + gap + den.ascent;
    place(b, num, (w - num.width) / 2, yn);
    place(b, den, (w - den.width) / 2, yd);
    b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, pad * 0.5, -a - t / 2, w - pad, t});
    b.ascent = -yn + num.ascent;
    b.descent = yd + den.descent;
    return b;
  }

  Box sqrt(const Node& n, int style) {
    Box body = node(n.kids[0], style);
    const double e = em(style), t = rule(style);
    const double gap = (style == 0 ? 0.22 : 0.14) * e;
    double inner = std::max(body.ascent, 0.45 * e) + std::max(body.descent, 0.0);
    double h = inner + gap + t;
    double sw = 0.5 * e + 0.06 * h;
    double lead = 0;
    Box index;
    if (n.hasIndex) {
      index = node(n.kids[1], 3);
      lead = std::max(0.0, index.width - 0.55 * sw);
    }
    Box b;
    double top = -(std::max(body.ascent, 0.45 * e) + gap + t);
    b.items.push_back({TexItem::Kind::radical, {}, 0, 400, false, lead, top, sw, h});
    b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, lead + sw - t / 2, top, body.width + 0.12 * e + t / 2, t});
    place(b, body, lead + sw + 0.06 * e, 0);
    b.width = lead + sw + body.width + 0.14 * e;
    b.ascent = -top + 0.04 * e;
    b.descent = std::max(body.descent, 0.0);
    if (n.hasIndex) {
      double y = std::max(body.descent, 0.0) - 0.6 * h - index.descent;
      place(b, index, lead + 0.55 * sw - index.width, y);
      b.ascent = std::max(b.ascent, -y + index.ascent);
    }
    return b;
  }

  Box delimiter(const std::string& text, double height, int style, double centre) {
    const double e = em(style);
    Box b;
    if (text.empty()) {
      b.width = 0.12 * e;
      return b;
    }
    const Run& r = runs().get(text, e, 400, false);
    double natural = std::max(r.inkH, 0.5 * e);
    double target = std::max(height, natural);
    double stretch = target / natural;
    double w = std::max(r.inkW, 0.05 * e) * std::min(1.6, 1 + 0.2 * (stretch - 1));
    double top = centre - target / 2;
    b.items.push_back({TexItem::Kind::delimiter, text, e, 400, false, 0.06 * e, top, w, target});
    b.width = w + 0.12 * e;
    b.ascent = -top;
    b.descent = top + target;
    return b;
  }

  Box fenced(const Box& body, const std::string& left, const std::string& right, int style) {
    const double e = em(style), a = axis(style);
    double delta = std::max(body.ascent - a, body.descent + a);
    double height = std::max(2 * delta + 0.1 * e, 0.0);
    Box l = delimiter(left, height, style, -a);
    Box r = delimiter(right, height, style, -a);
    Box b;
    place(b, l, 0, 0);
    place(b, body, l.width, 0);
    place(b, r, l.width + body.width, 0);
    b.width = l.width + body.width + r.width;
    b.ascent = std::max({l.ascent, body.ascent, r.ascent});
    b.descent = std::max({l.descent, body.descent, r.descent});
    return b;
  }

  Box accent(const Node& n, int style) {
    Box body = node(n.kids[0], style);
    const double e = em(style), t = rule(style);
    Box b;
    place(b, body, 0, 0);
    b.width = body.width;
    b.ascent = body.ascent;
    b.descent = body.descent;
    if (n.text == "overline") {
      double y = -(body.ascent + 0.12 * e + t);
      b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, 0, y, body.width, t});
      b.ascent = -y + 0.04 * e;
      return b;
    }
    if (n.text == "underline") {
      double y = body.descent + 0.1 * e;
      b.items.push_back({TexItem::Kind::rule, {}, 0, 400, false, 0, y, body.width, t});
      b.descent = y + t + 0.04 * e;
      return b;
    }
    Box acc = glyphs(n.text, n.text == "→" ? 0.75 * e : e, 400, false);
    double gap = 0.06 * e;
    double baseline = -(std::max(body.ascent, 0.43 * e) + gap) - acc.descent;
    double skew = n.kids[0].kind == NodeKind::symbol && n.kids[0].italic ? 0.08 * e : 0;
    double w = std::max(body.width, acc.width);
    place(b, acc, (body.width - acc.width) / 2 + skew, baseline);
    b.width = w;
    b.ascent = std::max(b.ascent, -baseline + acc.ascent);
    return b;
  }

  Box env(const Node& n, int style) {
    const std::string& name = n.text;
    int cellStyle = name == "aligned" ? style : std::max(style, 1);
    const double e = em(style);
    size_t columns = 0;
    for (const auto& row : n.rows) columns = std::max(columns, row.size());
    std::vector<std::vector<Box>> cells;
    std::vector<double> colWidth(columns, 0);
    for (const auto& row : n.rows) {
      cells.emplace_back();
      for (size_t c = 0; c < row.size(); ++c) {
        bool lead = name == "aligned" && c % 2 == 1;
        cells.back().push_back(list(row[c], cellStyle, lead));
        colWidth[c] = std::max(colWidth[c], cells.back().back().width);
      }
    }
    auto gapBefore = [&](size_t c) {
      if (c == 0) return 0.0;
      if (name == "aligned") return c % 2 == 1 ? 0.0 : 1.0 * e;
      return 1.0 * e;
    };
    double width = 0;
    std::vector<double> colX(columns, 0);
    for (size_t c = 0; c < columns; ++c) {
      width += gapBefore(c);
      colX[c] = width;
      width += colWidth[c];
    }
    Box grid;
    double y = 0;
    std::vector<double> baselines;
    double prevDescent = 0;
    for (size_t r = 0; r < cells.size(); ++r) {
      double asc = 0.7 * e, desc = 0.3 * e;
      for (const Box& cell : cells[r]) {
        asc = std::max(asc, cell.ascent);
        desc = std::max(desc, cell.descent);
      }
      y += r == 0 ? asc : std::max(prevDescent + asc + 0.25 * e, 1.2 * e);
      for (size_t c = 0; c < cells[r].size(); ++c) {
        const Box& cell = cells[r][c];
        double x = colX[c];
        bool right = name == "aligned" && c % 2 == 0;
        bool centre = name != "aligned" && name != "cases";
        if (right) x += colWidth[c] - cell.width;
        if (centre) x += (colWidth[c] - cell.width) / 2;
        place(grid, cell, x, y);
      }
      prevDescent = desc;
      baselines.push_back(y);
    }
    double height = y + prevDescent;
    // Centre the grid on the maths axis.
    double shift = -axis(style) - height / 2;
    Box inner;
    place(inner, grid, 0, shift);
    inner.width = width;
    inner.ascent = -shift;
    inner.descent = height + shift;
    std::string l, r;
    if (name == "pmatrix") l = "(", r = ")";
    if (name == "bmatrix") l = "[", r = "]";
    if (name == "Bmatrix" || name == "cases") l = "{";
    if (name == "Bmatrix") r = "}";
    if (name == "vmatrix") l = r = "|";
    if (name == "Vmatrix") l = r = "‖";
    if (l.empty() && r.empty()) return inner;
    if (name == "cases") {
      Box padded = inner;
      padded.width += 0.2 * e;
      Box out = fenced(padded, l, "", style);
      return out;
    }
    return fenced(inner, l, r, style);
  }

  double size_;
};

void paintRadical(cairo_t* cr, const TexItem& it) {
  double w = it.w, h = it.h;
  cairo_save(cr);
  cairo_translate(cr, it.x, it.y);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, 0.05 * w, 0.62 * h);
  cairo_line_to(cr, 0.25 * w, 0.52 * h);
  cairo_line_to(cr, 0.5 * w, h);
  cairo_line_to(cr, w, 0);
  cairo_set_line_width(cr, std::max(1.0, 0.09 * w));
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

void TexBox::paint(cairo_t* cr, Point origin, Color color) const {
  cairo_save(cr);
  color.apply(cr);
  const double bx = origin.x, by = origin.y + ascent;
  for (const TexItem& it : items) {
    switch (it.kind) {
      case TexItem::Kind::glyphs: {
        const Run& r = runs().get(it.text, it.size, it.weight, it.italic);
        cairo_move_to(cr, bx + it.x, by + it.y - r.baseline);
        pango_cairo_show_layout(cr, r.layout);
        break;
      }
      case TexItem::Kind::rule:
        cairo_rectangle(cr, bx + it.x, by + it.y, it.w, it.h);
        cairo_fill(cr);
        break;
      case TexItem::Kind::radical: {
        TexItem moved = it;
        moved.x += bx;
        moved.y += by;
        paintRadical(cr, moved);
        break;
      }
      case TexItem::Kind::delimiter: {
        const Run& r = runs().get(it.text, it.size, it.weight, it.italic);
        if (r.inkW <= 0 || r.inkH <= 0) break;
        double sx = it.w / r.inkW, sy = it.h / r.inkH;
        cairo_save(cr);
        cairo_translate(cr, bx + it.x - r.inkX * sx, by + it.y - r.inkY * sy);
        cairo_scale(cr, sx, sy);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, r.layout);
        cairo_restore(cr);
        break;
      }
    }
  }
  cairo_restore(cr);
}

std::optional<TexBox> typeset(std::string_view source, const TextStyle& style, bool display) {
  // Counted in UTF-16 units, as lesson texts are.
  size_t units = 0;
  for (unsigned char c : source)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  if (units > kMaxSourceUnits) return std::nullopt;
  std::vector<Node> nodes;
  try {
    nodes = Parser(source).parseAll();
  } catch (const ParseError&) {
    return std::nullopt;
  }
  if (nodes.empty()) return std::nullopt;
  double size = style.size > 0 ? style.size : 14;
  Box b = Layout(size).list(nodes, display ? 0 : 1);
  TexBox out;
  out.width = b.width;
  out.ascent = b.ascent;
  out.descent = b.descent;
  out.items = std::move(b.items);
  return out;
}

El mathFormula(MathFormulaProps p) {
  std::optional<TexBox> box = typeset(p.tex, p.style, p.display);
  if (!box) return text(p.tex, p.style);
  auto shared = std::make_shared<TexBox>(std::move(*box));
  Color color = p.style.color;
  return customPaint({.painter = [shared, color](cairo_t* cr, Size) { shared->paint(cr, {0, 0}, color); },
                      .size = shared->size()});
}

}  // namespace plumo::ui::tex
