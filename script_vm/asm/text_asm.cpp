// The text form of chunks and bundles. One directive or instruction per line; ';' starts a
// comment. Constants, symbols and variables may be written by value or name (found or added) or
// by index ("#k"); jumps take labels. See assets/wbc/src for examples.
#include <bit>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "script_vm/asm/wbc_writer.h"
#include "script_vm/opcodes.h"

namespace plumo::script::wasm {
namespace {

struct Token {
  // The kind keeps quoted text apart from bare words, so "null" in quotes is a string constant and
  // "#3" in quotes is a name, not an index.
  enum Kind { word, string, number } kind;
  std::string text;  // word text, or string bytes after escapes
  double num = 0;
};

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '#' || c == ':' || c == '+' || c == '-' || c == '=' || c == '*' || c == '$';
}

// Returns nothing for text that is not wholly a number, and tokenize then keeps it as a word. That
// is how 12*3 or 5: reach the code that splits them.
std::optional<double> parseNumber(std::string_view s) {
  if (s == "nan") return std::nan("");
  if (s == "inf" || s == "+inf") return INFINITY;
  if (s == "-inf") return -INFINITY;
  if (s.empty()) return std::nullopt;
  char c = s[0];
  // from_chars would also read a word such as infinity as a number. Asking for a digit, sign or
  // dot first leaves it usable as a name.
  if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) return std::nullopt;
  std::string_view body = s;
  bool neg = false;
  // The sign is taken off by hand because from_chars rejects a leading plus. Negating afterwards
  // also turns -0 into negative zero.
  if (body[0] == '-' || body[0] == '+') neg = body[0] == '-', body.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return neg ? -v : v;
}

// Splits one line into tokens, with commas counting as blanks. Strings are consumed whole, so a
// semicolon inside quotes does not start a comment.
std::vector<Token> tokenize(std::string_view line, int lineNo) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ';') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      ++i;
      continue;
    }
    if (c == '"') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          s += d;
          continue;
        }
        // A backslash at the very end of the line leaves closed false, so it is reported as an
        // unterminated string.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case 'n': s += '\n'; break;
          case 't': s += '\t'; break;
          case 'r': s += '\r'; break;
          case '0': s += '\0'; break;
          case '\\': s += '\\'; break;
          case '"': s += '"'; break;
          case 'x': {
            if (i + 2 > line.size()) throw AsmError(lineNo, "bad \\x escape");
            int v = 0;
            auto r = std::from_chars(line.data() + i, line.data() + i + 2, v, 16);
            // Exactly two digits must be consumed. For \x4g the parse stops after the 4 and the
            // escape is refused.
            if (r.ptr != line.data() + i + 2) throw AsmError(lineNo, "bad \\x escape");
            s += static_cast<char>(v);
            i += 2;
            break;
          }
          default: throw AsmError(lineNo, std::string("unknown escape \\") + e);
        }
      }
      if (!closed) throw AsmError(lineNo, "unterminated string");
      out.push_back({Token::string, std::move(s)});
      continue;
    }
    if (!isWordChar(c)) throw AsmError(lineNo, std::string("unexpected character '") + c + "'");
    size_t start = i;
    while (i < line.size() && isWordChar(line[i])) ++i;
    std::string w(line.substr(start, i - start));
    if (auto n = parseNumber(w)) out.push_back({Token::number, w, *n});
    else out.push_back({Token::word, w});
  }
  return out;
}

// A jump whose label was still open when it was emitted. operandAt is the index of the high
// operand byte, instrEnd the offset from which the distance counts, and line the source line to
// blame if the label cannot be resolved.
struct Patch {
  size_t operandAt;
  size_t instrEnd;
  std::string label;
  bool backward;
  int line;
};

// A function between .fn and .end. lines gets one entry per code byte, in step with fn.code, while
// explicitLines comes from a .lines directive and replaces it as a whole.
struct FnState {
  WbcFn fn;
  uint32_t line = 0;
  std::vector<uint32_t> lines;
  std::optional<std::vector<uint32_t>> explicitLines;
  std::map<std::string, size_t> labels;
  std::vector<Patch> patches;
};

// vars gives the order of the variables and slot maps a name back to its position there. Both must
// change together, which add takes care of; a name that is already present keeps its slot.
struct ModuleState {
  std::string name;
  std::vector<std::string> vars;
  std::map<std::string, size_t> slot;
  std::optional<WbcFn> fn;
  void add(const std::string& n) {
    if (slot.count(n)) return;
    slot.emplace(n, vars.size());
    vars.push_back(n);
  }
};

class Assembler {
 public:
  explicit Assembler(const AssembleOptions& options) {
    for (const auto& bytes : options.links) links_.push_back(bytes);
  }

  std::vector<uint8_t> run(std::string_view text) {
    int lineNo = 0;
    size_t pos = 0;
    // The test includes the end of the text so that a last line without a newline is read too.
    // After that line pos is one past the size and the loop ends.
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) nl = text.size();
      ++lineNo;
      line_ = lineNo;
      auto tokens = tokenize(text.substr(pos, nl - pos), lineNo);
      if (!tokens.empty()) statement(tokens);
      pos = nl + 1;
    }
    if (!fns_.empty()) err("missing .end");
    return finish();
  }

 private:
  [[noreturn]] void err(const std::string& m) const { throw AsmError(line_, m); }

  static bool isIndex(const Token& t) { return t.kind == Token::word && t.text.size() > 1 && t.text[0] == '#'; }
  // Reads the digits after the # and refuses trailing characters. limit is exclusive, so 65536
  // allows each value that fits a two-byte operand.
  size_t indexOf(const Token& t, size_t limit) const {
    size_t v = 0;
    auto r = std::from_chars(t.text.data() + 1, t.text.data() + t.text.size(), v);
    if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size() || v >= limit) err("bad index " + t.text);
    return v;
  }
  uint32_t integer(const Token& t, uint64_t max) const {
    // NaN passes the range tests but is unequal to its own floor, so it is refused together with
    // fractions.
    if (t.kind != Token::number || t.num < 0 || t.num > static_cast<double>(max) || t.num != std::floor(t.num))
      err("expected an integer up to " + std::to_string(max) + ", got " + t.text);
    return static_cast<uint32_t>(t.num);
  }
  // A bare word that reads as a number is no name. One that looks like 12 or nan has to be written
  // in quotes.
  std::string nameOf(const Token& t) const {
    if (t.kind == Token::number) err("expected a name, got " + t.text);
    return t.text;
  }
  std::optional<std::string> option(const std::vector<Token>& toks, size_t from, const std::string& key) const {
    for (size_t i = from; i < toks.size(); ++i)
      if (toks[i].kind == Token::word && toks[i].text.rfind(key + "=", 0) == 0) return toks[i].text.substr(key.size() + 1);
    return std::nullopt;
  }

  // --- links -----------------------------------------------------------------------------
  std::vector<std::string> linkedCoreVars() const {
    for (const auto& l : links_)
      if (l.size() >= 3 && l[2] == 0x43) {
        WbcBundle b = WbcBundle::parse(l);
        if (b.isCore && !b.modules.empty()) return b.modules.back().variableNames;
      }
    return {};
  }
  // Puts known variables in front before the source adds its own, so that their indices agree with
  // the linked files: first the core variables, then those of linked modules with the same name. A
  // core bundle starts from three fixed names instead.
  void seedModule(ModuleState& m, bool core) const {
    if (core) {
      for (const char* n : {"Object", "Class", "Object metaclass"}) m.add(n);
      return;
    }
    for (const auto& n : linkedCoreVars()) m.add(n);
    for (const auto& l : links_) {
      if (l.size() < 3) continue;
      if (l[2] == 0x43) {
        WbcBundle b = WbcBundle::parse(l);
        if (b.isCore) continue;
        for (const auto& mod : b.modules)
          if (mod.name == m.name)
            for (const auto& n : mod.variableNames) m.add(n);
      } else if (l[2] == 0x4B) {
        WbcChunk c = WbcChunk::parse(l);
        if (c.moduleName == m.name)
          for (const auto& n : c.variableNames) m.add(n);
      }
    }
  }

  // --- statements ------------------------------------------------------------------------
  void statement(const std::vector<Token>& t) {
    const Token& head = t[0];
    // A label records the current code size, which is the offset of the next byte emitted. The
    // rest of the line is handled as a statement of its own, so a label may share a line with its
    // instruction.
    if (head.kind == Token::word && head.text.size() > 1 && head.text.back() == ':' && head.text[0] != '.') {
      FnState& f = currentFn();
      std::string label = head.text.substr(0, head.text.size() - 1);
      if (!f.labels.emplace(label, f.fn.code.size()).second) err("label " + label + " defined twice");
      if (t.size() > 1) statement(std::vector<Token>(t.begin() + 1, t.end()));
      return;
    }
    if (head.kind != Token::word) err("expected a directive or an instruction");
    const std::string& w = head.text;
    auto arg = [&](size_t i) -> const Token& {
      if (i >= t.size()) err(w + " needs more operands");
      return t[i];
    };
    if (w == ".chunk") {
      if (kind_) err("the file kind is already set");
      kind_ = 'k';
      ModuleState m;
      m.name = nameOf(arg(1));
      seedModule(m, false);
      // Counted before the source adds names. This is the number of variables that existed already
      // and serves as the default for .varcount.
      seeded_ = m.vars.size();
      modules_.push_back(std::move(m));
    } else if (w == ".bundle") {
      if (kind_) err("the file kind is already set");
      kind_ = 'b';
    } else if (w == ".core") {
      // Has to come before .module, which reads core_ to choose the seed variables.
      core_ = true;
    } else if (w == ".flags") {
      flags_ = static_cast<uint16_t>(integer(arg(1), 0xFFFF));
    } else if (w == ".corevars") {
      coreVars_ = integer(arg(1), 0xFFFFFFFFu);
    } else if (w == ".varcount") {
      varCount_ = integer(arg(1), 0xFFFFFFFFu);
    } else if (w == ".root") {
      if (arg(1).kind == Token::number) root_ = integer(arg(1), 0xFFFFFFFFu);
      else if (arg(1).text == "none") root_ = kNoRootModule;
      else if (arg(1).text == "last") root_.reset();
      else err(".root takes none, last or a module index");
    } else if (w == ".require") {
      requires_.push_back(nameOf(arg(1)));
    } else if (w == ".symbol") {
      // A chunk symbol is written with its own id, while a bundle symbol gets its index from its
      // place in the list. The kind must therefore be set before the first .symbol of a chunk.
      if (kind_ == 'k') {
        uint32_t id = integer(arg(1), 0xFFFFFFFFu);
        chunkSymbols_.emplace_back(id, nameOf(arg(2)));
      } else {
        bundleSymbol(nameOf(arg(1)));
      }
    } else if (w == ".module") {
      if (kind_ != 'b') err(".module belongs in a bundle");
      if (!fns_.empty()) err(".module inside a function");
      ModuleState m;
      m.name = nameOf(arg(1));
      seedModule(m, core_);
      modules_.push_back(std::move(m));
    } else if (w == ".var") {
      for (size_t i = 1; i < t.size(); ++i) module().add(nameOf(t[i]));
    } else if (w == ".fn") {
      FnState f;
      f.fn.debugName = nameOf(arg(1));
      if (auto v = option(t, 2, "arity")) f.fn.arity = static_cast<uint8_t>(std::stoul(*v));
      if (auto v = option(t, 2, "slots")) f.fn.maxSlots = static_cast<uint16_t>(std::stoul(*v));
      if (auto v = option(t, 2, "upvalues")) f.fn.numUpvalues = static_cast<uint8_t>(std::stoul(*v));
      // A nested function starts with the parent's current line until it has a .line of its own.
      if (!fns_.empty()) f.line = fns_.back().line;
      fns_.push_back(std::move(f));
    } else if (w == ".end") {
      endFn();
    } else if (w == ".const") {
      // Appended without a search for an equal value, so the constants keep the order and the
      // duplicates of the source.
      currentFn().fn.constants.push_back(literal(arg(1)));
    } else if (w == ".line") {
      currentFn().line = integer(arg(1), 0xFFFFFFFFu);
    } else if (w == ".lines") {
      std::vector<uint32_t> lines;
      for (size_t i = 1; i < t.size(); ++i) {
        // The token text is used because 12*3 is a word and a plain 12 is a number. A missing
        // count means one entry, so 5*2 7 gives 5 5 7.
        const std::string& run = t[i].text;
        size_t star = run.find('*');
        uint32_t line = static_cast<uint32_t>(std::stoul(run.substr(0, star)));
        uint32_t count = star == std::string::npos ? 1 : static_cast<uint32_t>(std::stoul(run.substr(star + 1)));
        lines.insert(lines.end(), count, line);
      }
      currentFn().explicitLines = std::move(lines);
    } else if (w == ".byte") {
      for (size_t i = 1; i < t.size(); ++i) emit(static_cast<uint8_t>(integer(t[i], 255)));
    } else {
      instruction(t);
    }
  }

  ModuleState& module() {
    if (modules_.empty()) err("no .module or .chunk before this line");
    return modules_.back();
  }
  FnState& currentFn() {
    if (fns_.empty()) err("outside a .fn block");
    return fns_.back();
  }

  size_t bundleSymbol(const std::string& sig) {
    auto it = bundleSymbolIndex_.find(sig);
    if (it != bundleSymbolIndex_.end()) return it->second;
    bundleSymbols_.push_back(sig);
    bundleSymbolIndex_.emplace(sig, bundleSymbols_.size() - 1);
    return bundleSymbols_.size() - 1;
  }
  // Returns the id of a known signature or adds it with one more than the highest id in use. With
  // ids 4 and 9 present, a new name gets 10.
  size_t chunkSymbol(const std::string& sig) {
    uint32_t next = 0;
    for (auto& [id, s] : chunkSymbols_) {
      if (s == sig) return id;
      next = std::max(next, id + 1);
    }
    chunkSymbols_.emplace_back(next, sig);
    return next;
  }

  WbcConst literal(const Token& t) const {
    if (t.kind == Token::string) return WbcString{t.text};
    if (t.kind == Token::number) return WbcNum{t.num};
    if (t.text == "null") return WbcNull{};
    if (t.text == "true") return WbcBool{true};
    if (t.text == "false") return WbcBool{false};
    err("expected a constant, got " + t.text);
  }
  static bool sameConst(const WbcConst& a, const WbcConst& b) {
    if (a.index() != b.index()) return false;
    if (auto* x = std::get_if<WbcBool>(&a)) return x->value == std::get<WbcBool>(b).value;
    // Numbers are compared by their bits. Plain comparison would merge 0 and -0 and would never
    // find a NaN that is already in the list.
    if (auto* x = std::get_if<WbcNum>(&a))
      return std::bit_cast<uint64_t>(x->value) == std::bit_cast<uint64_t>(std::get<WbcNum>(b).value);
    if (auto* x = std::get_if<WbcString>(&a)) return x->bytes == std::get<WbcString>(b).bytes;
    // Constants of equal kind that get this far are nulls or functions. Functions never count as
    // equal.
    return std::holds_alternative<WbcNull>(a);
  }
  size_t constantOperand(const Token& t) {
    FnState& f = currentFn();
    // The index is not compared with the current number of constants, so it may refer to one that
    // the source adds further down.
    if (isIndex(t)) return indexOf(t, 65536);
    WbcConst c = literal(t);
    for (size_t i = 0; i < f.fn.constants.size(); ++i)
      if (sameConst(f.fn.constants[i], c)) return i;
    f.fn.constants.push_back(c);
    return f.fn.constants.size() - 1;
  }

  // Code bytes are added here and nowhere else, which keeps lines as long as fn.code.
  void emit(uint8_t b) {
    FnState& f = currentFn();
    f.fn.code.push_back(b);
    f.lines.push_back(f.line);
  }
  // Operands are stored high byte first, as endFn also does when it patches them, while the file's
  // own fields are little-endian.
  void emitShort(size_t v) {
    if (v > 0xFFFF) err("operand " + std::to_string(v) + " does not fit in two bytes");
    emit(static_cast<uint8_t>(v >> 8));
    emit(static_cast<uint8_t>(v & 0xFF));
  }

  void instruction(const std::vector<Token>& t) {
    int op = -1;
    for (int i = 0; i < kOpcodeCount; ++i)
      if (kOpcodeNames[i] == t[0].text) op = i;
    if (op < 0) err("unknown instruction " + t[0].text);
    auto arg = [&](size_t i) -> const Token& {
      if (i >= t.size()) err(t[0].text + " needs more operands");
      return t[i];
    };
    FnState& f = currentFn();
    size_t start = f.fn.code.size();
    emit(static_cast<uint8_t>(op));
    switch (kOperandsOf[op]) {
      case Operands::none: break;
      case Operands::byte:
      case Operands::field: emit(static_cast<uint8_t>(integer(arg(1), 255))); break;
      case Operands::constant: emitShort(constantOperand(arg(1))); break;
      case Operands::variable: {
        const Token& v = arg(1);
        if (isIndex(v)) {
          emitShort(indexOf(v, 65536));
        } else {
          ModuleState& m = module();
          std::string n = nameOf(v);
          // An undeclared name gets the next free slot on first use. Where the order of variables
          // matters, the .var lines must come before the code that uses them.
          m.add(n);
          emitShort(m.slot.at(n));
        }
        break;
      }
      case Operands::symbol: emitShort(symbolOperand(arg(1))); break;
      case Operands::super: {
        emitShort(symbolOperand(arg(1)));
        if (t.size() > 2) {
          emitShort(indexOf(arg(2), 65536));
        } else {
          f.fn.constants.push_back(WbcNull{});  // filled with the superclass when bound
          emitShort(f.fn.constants.size() - 1);
        }
        break;
      }
      case Operands::jump:
      case Operands::loop: {
        const Token& target = arg(1);
        bool backward = kOperandsOf[op] == Operands::loop;
        // A number is taken as the distance itself, not as a target offset.
        if (target.kind == Token::number) {
          emitShort(integer(target, 0xFFFF));
        } else {
          // The instruction is three bytes long, hence start + 3. The zero only holds the place
          // until endFn fills in the distance.
          f.patches.push_back({f.fn.code.size(), start + 3, nameOf(target), backward, line_});
          emitShort(0);
        }
        break;
      }
      case Operands::closure: {
        const Token& which = arg(1);
        size_t k;
        if (isIndex(which)) {
          k = indexOf(which, 65536);
        } else {
          std::string n = nameOf(which);
          std::optional<size_t> found;
          // The search runs to the end of the list, so the last function of that name wins. A
          // nested function enters the list at its .end and must be closed before this
          // instruction.
          for (size_t i = 0; i < f.fn.constants.size(); ++i)
            if (auto* c = std::get_if<WbcFnConst>(&f.fn.constants[i]); c && c->fn->debugName == n) found = i;
          if (!found) err("no nested function named " + n);
          k = *found;
        }
        emitShort(k);
        for (size_t i = 2; i < t.size(); ++i) {
          const std::string& pair = t[i].text;
          size_t colon = pair.find(':');
          if (colon == std::string::npos) err("upvalue operand must be flag:index, got " + pair);
          emit(static_cast<uint8_t>(std::stoul(pair.substr(0, colon))));
          emit(static_cast<uint8_t>(std::stoul(pair.substr(colon + 1))));
        }
        break;
      }
    }
  }

  size_t symbolOperand(const Token& t) {
    if (isIndex(t)) return indexOf(t, 65536);
    std::string sig = nameOf(t);
    return kind_ == 'k' ? chunkSymbol(sig) : bundleSymbol(sig);
  }

  // Resolves the jumps once all labels of the function are known, then hands it over to the
  // enclosing function, or to the current module if it was the outermost one.
  void endFn() {
    if (fns_.empty()) err(".end without .fn");
    FnState f = std::move(fns_.back());
    fns_.pop_back();
    for (const auto& p : f.patches) {
      // Points the error at the line of the jump, not at .end.
      line_ = p.line;
      auto it = f.labels.find(p.label);
      if (it == f.labels.end()) err("unknown label " + p.label);
      size_t target = it->second;
      // The encoding has no sign, so the opcode fixes the direction. A label exactly at the end of
      // the instruction is accepted both ways and gives distance 0.
      if (p.backward ? target > p.instrEnd : target < p.instrEnd)
        err("label " + p.label + (p.backward ? " is not before the loop" : " is not after the jump"));
      // For an instruction at 10 the end is 13: a jump to a label at 20 stores 7, and a loop back
      // to 4 stores 9.
      size_t off = p.backward ? p.instrEnd - target : target - p.instrEnd;
      if (off > 0xFFFF) err("jump to " + p.label + " is too far");
      f.fn.code[p.operandAt] = static_cast<uint8_t>(off >> 8);
      f.fn.code[p.operandAt + 1] = static_cast<uint8_t>(off & 0xFF);
    }
    f.fn.lines = f.explicitLines ? *f.explicitLines : f.lines;
    if (!fns_.empty()) {
      // The nested function takes its constant index now, so its place among the parent's
      // constants follows from where .end stands.
      fns_.back().fn.constants.push_back(WbcFnConst{std::make_shared<const WbcFn>(std::move(f.fn))});
      return;
    }
    ModuleState& m = module();
    if (m.fn) err("module " + m.name + " already has its function");
    m.fn = std::move(f.fn);
  }

  std::vector<uint8_t> finish() {
    if (!kind_) err("the file declares neither .chunk nor .bundle");
    uint16_t flags = flags_.value_or(static_cast<uint16_t>(kFlagDebug | (core_ ? kFlagCore : 0)));
    bool debug = flags & kFlagDebug;
    // Moves the function out of the module state, so it can be called once per module.
    auto finalFn = [&](ModuleState& m) {
      if (!m.fn) err("module " + m.name + " has no function");
      if (!debug) strip(*m.fn);
      return std::move(*m.fn);
    };
    if (kind_ == 'k') {
      WbcChunk c;
      // Only .chunk adds a module in this kind of file, since .module insists on a bundle, so the
      // front one is the whole chunk.
      ModuleState& m = modules_.front();
      c.moduleName = m.name;
      c.variableCount = varCount_.value_or(static_cast<uint32_t>(seeded_));
      for (auto& [id, s] : chunkSymbols_) {
        c.symbolIds.push_back(id);
        c.symbolNames.push_back(s);
      }
      c.variableNames = m.vars;
      c.fn = finalFn(m);
      return writeChunk(c, flags);
    }
    WbcBundle b;
    b.isCore = core_;
    // The default of 3 matches the three names that seedModule gives a core module.
    b.coreVariableCount = coreVars_.value_or(core_ ? 3u : static_cast<uint32_t>(linkedCoreVars().size()));
    b.rootModule = root_.value_or(modules_.empty() ? kNoRootModule : static_cast<uint32_t>(modules_.size() - 1));
    b.requiredModules = requires_;
    b.symbolNames = bundleSymbols_;
    for (auto& m : modules_) b.modules.push_back({m.name, m.vars, finalFn(m)});
    return writeBundle(b, flags);
  }

  static void strip(WbcFn& fn) {
    fn.debugName.reset();
    fn.lines.reset();
    for (auto& c : fn.constants)
      if (auto* f = std::get_if<WbcFnConst>(&c)) {
        // Nested functions are held as shared constants that cannot be changed in place. A copy is
        // stripped, with its own nested functions, and put in the old one's position.
        auto copy = std::make_shared<WbcFn>(*f->fn);
        strip(*copy);
        f->fn = copy;
      }
  }

  std::vector<std::vector<uint8_t>> links_;
  int line_ = 0;
  std::optional<char> kind_;
  bool core_ = false;
  std::optional<uint16_t> flags_;
  std::optional<uint32_t> coreVars_, varCount_, root_;
  size_t seeded_ = 0;
  std::vector<std::string> requires_;
  std::vector<std::string> bundleSymbols_;
  std::map<std::string, size_t> bundleSymbolIndex_;
  std::vector<std::pair<uint32_t, std::string>> chunkSymbols_;
  std::vector<ModuleState> modules_;
  std::vector<FnState> fns_;
};

}  // namespace

std::vector<uint8_t> assemble(std::string_view text, const AssembleOptions& options) {
  try {
    return Assembler(options).run(text);
  } catch (const WbcFormatException& e) {
    throw AsmError(0, std::string("linked file: ") + e.what());
  }
}

}  // namespace plumo::script::wasm
