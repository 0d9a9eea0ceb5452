// Byte writer for chunks and bundles: the exact inverse of the reader's layout. Line tables are
// written as runs of equal lines.
#include "script_vm/asm/wbc_writer.h"

#include <bit>

namespace plumo::script::wasm {
namespace {

// Collects the output in b. Multi-byte numbers go out low byte first whatever the host's own byte
// order.
class Out {
 public:
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void f64(double d) {
    // Writing the bit pattern keeps negative zero and the payload of a NaN.
    uint64_t v = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The length is a count of bytes and no terminator follows, so strings may contain zero bytes.
  void str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  // Twelve bytes in all, with the kind in the third and the flags in the last two, where flagsOf
  // picks them up.
  void header(uint8_t third, uint16_t flags) {
    for (uint8_t m : {uint8_t(0x57), uint8_t(0x42), third, uint8_t(0)}) u8(m);
    u16(kWbcFormatVersion);
    u32(kWrenVersion);
    u16(flags);
  }
  void fn(const WbcFn& f, bool debug) {
    u8(f.arity);
    u16(f.maxSlots);
    u8(f.numUpvalues);
    u32(static_cast<uint32_t>(f.code.size()));
    // Code is copied as it stands, so its two-byte operands keep their high byte first.
    b.insert(b.end(), f.code.begin(), f.code.end());
    u16(static_cast<uint16_t>(f.constants.size()));
    for (const auto& c : f.constants) constant(c, debug);
    // Name and line table exist only in debug files. The same choice is passed down to nested
    // functions, so one file never mixes both layouts.
    if (!debug) return;
    str(f.debugName.value_or(""));
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    if (f.lines)
      for (uint32_t line : *f.lines) {
        if (!runs.empty() && runs.back().first == line) ++runs.back().second;
        else runs.emplace_back(line, 1);
      }
    u32(static_cast<uint32_t>(runs.size()));
    for (auto [line, count] : runs) {
      u32(line);
      u32(count);
    }
  }
  void constant(const WbcConst& c, bool debug) {
    if (std::holds_alternative<WbcNull>(c)) {
      u8(0);
    } else if (auto* v = std::get_if<WbcBool>(&c)) {
      // A boolean has its value in the tag itself, 1 for false and 2 for true, with no byte after
      // it.
      u8(v->value ? 2 : 1);
    } else if (auto* n = std::get_if<WbcNum>(&c)) {
      u8(3);
      f64(n->value);
    } else if (auto* s = std::get_if<WbcString>(&c)) {
      u8(4);
      str(s->bytes);
    } else if (auto* f = std::get_if<WbcFnConst>(&c)) {
      u8(5);
      fn(*f->fn, debug);
    }
  }
  std::vector<uint8_t> b;
};

}  // namespace

std::vector<uint8_t> writeChunk(const WbcChunk& chunk, uint16_t flags) {
  Out o;
  // The core flag applies to bundles, so it is cleared here even if the caller passes it.
  flags = static_cast<uint16_t>(flags & ~kFlagCore);
  o.header(0x4B, flags);
  o.str(chunk.moduleName);
  o.u32(chunk.variableCount);
  o.u32(static_cast<uint32_t>(chunk.symbolIds.size()));
  // Ids and names are parallel lists. symbolNames must have an entry for each id.
  for (size_t i = 0; i < chunk.symbolIds.size(); ++i) {
    o.u32(chunk.symbolIds[i]);
    o.str(chunk.symbolNames[i]);
  }
  o.u32(static_cast<uint32_t>(chunk.variableNames.size()));
  for (const auto& n : chunk.variableNames) o.str(n);
  o.fn(chunk.fn, flags & kFlagDebug);
  return std::move(o.b);
}

std::vector<uint8_t> writeBundle(const WbcBundle& bundle, uint16_t flags) {
  Out o;
  // isCore decides the core flag and overrides what the caller set, so the header cannot
  // contradict the bundle.
  flags = static_cast<uint16_t>(bundle.isCore ? flags | kFlagCore : flags & ~kFlagCore);
  o.header(0x43, flags);
  o.u32(bundle.coreVariableCount);
  o.u32(static_cast<uint32_t>(bundle.modules.size()));
  o.u32(bundle.rootModule);
  o.u32(static_cast<uint32_t>(bundle.requiredModules.size()));
  for (const auto& r : bundle.requiredModules) o.str(r);
  // The names of all modules come first and their bodies follow after the symbols. Both loops must
  // go through the modules in the same order, because a body does not repeat its name.
  for (const auto& m : bundle.modules) o.str(m.name);
  o.u32(static_cast<uint32_t>(bundle.symbolNames.size()));
  for (const auto& s : bundle.symbolNames) o.str(s);
  for (const auto& m : bundle.modules) {
    o.u32(static_cast<uint32_t>(m.variableNames.size()));
    for (const auto& n : m.variableNames) o.str(n);
    o.fn(m.fn, flags & kFlagDebug);
  }
  return std::move(o.b);
}

}  // namespace plumo::script::wasm
