// Disassembly into the assembler's text form. Everything that decides the bytes (flags, symbol
// and variable order, constants, line tables) is written explicitly, so the text reassembles to
// the same file.
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <functional>
#include <algorithm>

#include "script_vm/asm/wbc_writer.h"
#include "script_vm/opcodes.h"

namespace plumo::script::wasm {
namespace {

// Bytes of 0x80 and above pass through unchanged. The loop reads unsigned chars because a signed
// char would make them negative and send them into the control character case. A carriage return
// has no short form here and comes out as \x0d, which tokenize turns back into the same byte.
std::string quote(std::string_view s) {
  std::string out = "\"";
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) out += "\\x", out += hex[c >> 4], out += hex[c & 15];
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  return s;
}

struct Names {
  // Resolves operands to names where the name leads back to the same index.
  std::function<std::string(size_t)> symbol;
  std::function<std::string(size_t)> variable;
};

class Printer {
 public:
  explicit Printer(const Names& names) : names_(names) {}
  std::string out;

  void fn(const WbcFn& f, int depth) {
    std::string pad(static_cast<size_t>(depth) * 2, ' ');
    out += pad + ".fn " + quote(f.debugName.value_or("")) + " arity=" + std::to_string(f.arity) +
           " slots=" + std::to_string(f.maxSlots) + " upvalues=" + std::to_string(f.numUpvalues) + "\n";
    // Constants go out in index order, with a nested function printed at its own place in the
    // list. The assembler appends a nested function to its parent at .end, so the order of the
    // text alone gives back the same indices.
    for (const auto& c : f.constants) {
      if (auto* nested = std::get_if<WbcFnConst>(&c)) {
        fn(*nested->fn, depth + 1);
        continue;
      }
      out += pad + "  .const " + literal(c) + "\n";
    }
    if (f.lines) {
      out += pad + "  .lines";
      // Equal neighbours fold into line*count, so 5 5 5 7 becomes 5*3 7*1. Since j starts at i, a
      // run has at least one entry and the loop moves forward.
      for (size_t i = 0; i < f.lines->size();) {
        size_t j = i;
        while (j < f.lines->size() && (*f.lines)[j] == (*f.lines)[i]) ++j;
        out += " " + std::to_string((*f.lines)[i]) + "*" + std::to_string(j - i);
        i = j;
      }
      out += "\n";
    }
    code(f, pad + "  ");
    out += pad + ".end\n";
  }

 private:
  // Takes constants other than functions, which fn prints as nested blocks before it would get
  // here. A function constant would make the last std::get throw.
  static std::string literal(const WbcConst& c) {
    if (std::holds_alternative<WbcNull>(c)) return "null";
    if (auto* b = std::get_if<WbcBool>(&c)) return b->value ? "true" : "false";
    if (auto* n = std::get_if<WbcNum>(&c)) return number(n->value);
    return quote(std::get<WbcString>(c).bytes);
  }

  // Works in two passes, because a forward jump needs the name of its label before the target has
  // been printed. The first pass finds instruction boundaries and targets, the second writes the
  // text.
  void code(const WbcFn& f, const std::string& pad) {
    const auto& code = f.code;
    // Instruction starts and jump targets that land on them become labels.
    std::set<size_t> starts;
    std::map<size_t, std::string> labels;
    std::vector<std::pair<size_t, size_t>> instrs;
    for (size_t ip = 0; ip < code.size();) {
      size_t len = instructionLength(f, ip);
      // Decoding stops at an instruction of length zero or one that runs past the end. The bytes
      // from there on are kept as a .byte line.
      if (len == 0 || ip + len > code.size()) break;
      starts.insert(ip);
      instrs.emplace_back(ip, len);
      ip += len;
    }
    for (auto [ip, len] : instrs) {
      Operands k = kOperandsOf[code[ip]];
      if (k != Operands::jump && k != Operands::loop) continue;
      size_t off = static_cast<size_t>(readShort(code.data(), ip + 1));
      // Such a distance reaches before the start of the code and the unsigned subtraction would
      // wrap. The loop gets no label and its raw offset is printed.
      if (k == Operands::loop && off > ip + 3) continue;
      // Distances count from the end of the three-byte instruction. At ip 10, a jump with offset 7
      // goes to 20 and a loop with offset 9 goes back to 4.
      size_t target = k == Operands::jump ? ip + 3 + off : ip + 3 - off;
      if (starts.count(target) || target == code.size()) labels.emplace(target, "");
    }
    int n = 0;
    // The map is sorted by offset, so labels are numbered in the order they appear in the text.
    for (auto& [at, name] : labels) name = "L" + std::to_string(n++);
    size_t end = 0;
    for (auto [ip, len] : instrs) {
      if (auto it = labels.find(ip); it != labels.end()) out += it->second + ":\n";
      uint8_t op = code[ip];
      std::string line = pad + std::string(kOpcodeNames[op]);
      auto shortAt = [&](size_t o) { return static_cast<size_t>(readShort(code.data(), ip + o)); };
      switch (kOperandsOf[op]) {
        case Operands::none: break;
        case Operands::byte:
        case Operands::field: line += " " + std::to_string(code[ip + 1]); break;
        // Printed by index even when the value is readable: a list may hold equal constants, and
        // the assembler's search by value would pick the first of them.
        case Operands::constant: line += " #" + std::to_string(shortAt(1)); break;
        case Operands::variable: line += " " + names_.variable(shortAt(1)); break;
        case Operands::symbol: line += " " + names_.symbol(shortAt(1)); break;
        // The explicit constant index matters, because without it the assembler appends a new null
        // constant for the instruction.
        case Operands::super: line += " " + names_.symbol(shortAt(1)) + " #" + std::to_string(shortAt(3)); break;
        case Operands::jump:
        case Operands::loop: {
          size_t off = shortAt(1);
          bool back = kOperandsOf[op] == Operands::loop;
          std::optional<size_t> target;
          if (!back) target = ip + 3 + off;
          else if (off <= ip + 3) target = ip + 3 - off;
          auto it = target ? labels.find(*target) : labels.end();
          // A plain number here is the distance itself, which the assembler writes back unchanged.
          line += " " + (it != labels.end() ? it->second : std::to_string(off));
          break;
        }
        case Operands::closure:
          line += " #" + std::to_string(shortAt(1));
          // The upvalue pairs start after the opcode and the two-byte constant index, one
          // flag:index word for two bytes.
          for (size_t i = 3; i + 1 < len; i += 2)
            line += " " + std::to_string(code[ip + i]) + ":" + std::to_string(code[ip + i + 1]);
          break;
      }
      out += line + "\n";
      end = ip + len;
    }
    if (auto it = labels.find(end); it != labels.end() && end == code.size()) out += it->second + ":\n";
    if (end < code.size()) {
      out += pad + ".byte";
      for (size_t i = end; i < code.size(); ++i) out += " " + std::to_string(code[i]);
      out += "\n";
    }
  }

  const Names& names_;
};

// A name is printed only for the first variable that bears it, since the assembler keeps one slot
// per name. Later duplicates and indices past the list become #k. The list is captured by value,
// so the returned function does not depend on the caller's vector.
std::function<std::string(size_t)> variableNamer(const std::vector<std::string>& vars) {
  return [vars](size_t k) {
    if (k < vars.size()) {
      size_t first = static_cast<size_t>(std::find(vars.begin(), vars.end(), vars[k]) - vars.begin());
      if (first == k) return quote(vars[k]);
    }
    return "#" + std::to_string(k);
  };
}

uint16_t flagsOf(std::span<const uint8_t> bytes) {
  // The flags are the little-endian pair after four magic bytes, a two-byte format version and a
  // four-byte version, hence offsets 10 and 11. Shorter input gives 0.
  return bytes.size() >= 12 ? static_cast<uint16_t>(bytes[10] | (bytes[11] << 8)) : 0;
}

}  // namespace

std::string disassemble(std::span<const uint8_t> bytes) {
  std::string out;
  // The third byte tells the two kinds apart. Input that is not marked as a chunk, even if too
  // short to tell, goes to the bundle parser.
  if (bytes.size() >= 3 && bytes[2] == 0x4B) {
    WbcChunk c = WbcChunk::parse(bytes);
    out += ".chunk " + quote(c.moduleName) + "\n.flags " + std::to_string(flagsOf(bytes)) + "\n.varcount " +
           std::to_string(c.variableCount) + "\n";
    for (size_t i = 0; i < c.symbolIds.size(); ++i)
      out += ".symbol " + std::to_string(c.symbolIds[i]) + " " + quote(c.symbolNames[i]) + "\n";
    for (const auto& v : c.variableNames) out += ".var " + quote(v) + "\n";
    Names names;
    auto ids = c.symbolIds;
    auto sigs = c.symbolNames;
    // Chunk symbols carry their own ids, so k is searched among the ids and is not a position in
    // the list. With ids 4 and 9, operand 9 finds the second name.
    names.symbol = [ids, sigs](size_t k) {
      for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == k) {
          // The assembler resolves a signature to its first entry; only use it when that is this one.
          for (size_t j = 0; j < ids.size(); ++j)
            if (sigs[j] == sigs[i]) return j == i ? quote(sigs[i]) : "#" + std::to_string(k);
        }
      return "#" + std::to_string(k);
    };
    names.variable = variableNamer(c.variableNames);
    Printer p(names);
    p.fn(c.fn, 0);
    return out + p.out;
  }
  WbcBundle b = WbcBundle::parse(bytes);
  out += ".bundle\n";
  // Must stand before the modules, because the assembler decides which variables to seed when it
  // reads .module.
  if (b.isCore) out += ".core\n";
  out += ".flags " + std::to_string(flagsOf(bytes)) + "\n.corevars " + std::to_string(b.coreVariableCount) + "\n";
  out += std::string(".root ") + (b.rootModule == kNoRootModule ? "none" : "last") + "\n";
  for (const auto& r : b.requiredModules) out += ".require " + quote(r) + "\n";
  for (const auto& s : b.symbolNames) out += ".symbol " + quote(s) + "\n";
  auto sigs = b.symbolNames;
  for (const auto& m : b.modules) {
    out += ".module " + quote(m.name) + "\n";
    for (const auto& v : m.variableNames) out += ".var " + quote(v) + "\n";
    // Built anew for each module: variable indices belong to one module, while the symbol list is
    // shared by the whole bundle.
    Names names;
    names.symbol = [sigs](size_t k) {
      if (k < sigs.size() && std::find(sigs.begin(), sigs.end(), sigs[k]) - sigs.begin() == static_cast<long>(k))
        return quote(sigs[k]);
      return "#" + std::to_string(k);
    };
    names.variable = variableNamer(m.variableNames);
    Printer p(names);
    p.fn(m.fn, 0);
    out += p.out;
  }
  return out;
}

}  // namespace plumo::script::wasm
