// The ".wbc" reader: little-endian headers, records copied out of the input. Every count is
// checked against the bytes left before anything is sized from it.
#include <bit>
#include <cstring>
#include <limits>

#include "script_vm/opcodes.h"
#include "script_vm/wbc_format.h"

namespace plumo::script {
namespace {

// Turns untrusted-length binary input into chunk and bundle records by moving one cursor forward
// through it. The two parse functions call the read methods in the exact order of the layout,
// since each read starts where the last one ended. fn and constant call each other for nested
// functions, with a depth limit. Failures throw, so a caller gets a complete record or none. The
// functions after the parsers measure instructions and check or repair UTF-8 text.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  [[noreturn]] void fail(const std::string& message) const { throw WbcFormatException(message); }
  // Compares with the bytes remaining instead of adding n to at, which could wrap for a huge n; at
  // must not lie past the end. Four bytes wanted at offset 8 of a 10-byte input fail, as 4 > 2.
  void need(size_t n, size_t at) const {
    if (n > data_.size() - at) fail("truncated at offset " + std::to_string(at));
  }
  size_t left() const { return data_.size() - pos_; }
  size_t pos() const { return pos_; }

  uint8_t u8() {
    need(1, pos_);
    return data_[pos_++];
  }
  uint16_t u16() {
    need(2, pos_);
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    need(4, pos_);
    uint32_t v = 0;
    // Starts at the highest byte because the lowest comes first in the input: 01 02 00 00 gives
    // 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
    pos_ += 4;
    return v;
  }
  double f64() {
    need(8, pos_);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
    pos_ += 8;
    return std::bit_cast<double>(v);
  }
  // The view points into the input and copies nothing, so callers must copy what they keep. The
  // length is checked first because subspan has undefined behaviour when out of range.
  std::span<const uint8_t> bytes() {
    uint32_t n = u32();
    need(n, pos_);
    auto view = data_.subspan(pos_, n);
    pos_ += n;
    return view;
  }
  std::string rawString() {
    auto b = bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  std::string str() { return sanitizeUtf8(rawString()); }

  // A count of records each at least minBytes long; refused when the input cannot hold them.
  uint32_t count(size_t minBytes) {
    size_t at = pos_;
    uint32_t n = u32();
    // Dividing finds the largest count that fits: with 100 bytes left and 8 per record, 12 passes,
    // while 13 asks need for 104 and throws.
    if (minBytes > 0 && n > left() / minBytes) need(static_cast<size_t>(n) * minBytes, pos_);
    (void)at;
    return n;
  }

  // The third byte tells chunks from bundles. Input that ends inside the magic is reported as
  // truncated, not with this message.
  void magic(uint8_t third, const char* message) {
    const uint8_t want[4] = {0x57, 0x42, third, 0x00};
    for (uint8_t w : want)
      if (u8() != w) fail(message);
  }
  void versions() {
    uint16_t format = u16();
    if (format != kWbcFormatVersion)
      fail("format v" + std::to_string(format) + ", expected v" + std::to_string(kWbcFormatVersion));
    uint32_t wren = u32();
    if (wren != kWrenVersion) fail("built by Wren 0x" + hex(wren) + ", expected 0x" + hex(kWrenVersion));
  }

  WbcFn fn(bool debug, int depth) {
    // Checked before anything is read, so the recursion has a bound. The outermost function has
    // depth 0, so depth 64 is accepted and 65 refused.
    if (depth > kMaxFnNesting) fail("functions nested deeper than " + std::to_string(kMaxFnNesting) + " at offset " + std::to_string(pos_));
    WbcFn f;
    f.arity = u8();
    f.maxSlots = u16();
    f.numUpvalues = u8();
    auto code = bytes();
    f.code.assign(code.begin(), code.end());
    uint16_t constants = u16();
    // A constant takes at least its tag byte, so a count above the bytes left fails before reserve
    // allocates for it.
    if (constants > left()) need(constants, pos_);
    f.constants.reserve(constants);
    for (uint16_t i = 0; i < constants; ++i) f.constants.push_back(constant(debug, depth));
    if (debug) {
      f.debugName = str();
      uint32_t runs = count(8);
      std::vector<uint32_t> lines;
      for (uint32_t i = 0; i < runs; ++i) {
        uint32_t line = u32();
        uint32_t n = u32();
        // Runs never expand past the code: a line per code byte is all the table can mean.
        size_t room = f.code.size() - lines.size();
        lines.insert(lines.end(), std::min<size_t>(n, room), line);
      }
      f.lines = std::move(lines);
    }
    return f;
  }

  WbcConst constant(bool debug, int depth) {
    // Saved before the tag is read, so the error names the tag's own offset and not the one after
    // it.
    size_t at = pos_;
    uint8_t tag = u8();
    switch (tag) {
      case 0: return WbcNull{};
      case 1: return WbcBool{false};
      case 2: return WbcBool{true};
      case 3: return WbcNum{f64()};
      // Keeps the bytes exactly as stored; names go through str(), which would replace malformed
      // UTF-8.
      case 4: return WbcString{rawString()};
      case 5: return WbcFnConst{std::make_shared<const WbcFn>(fn(debug, depth + 1))};
      default: fail("unknown constant tag " + std::to_string(tag) + " at offset " + std::to_string(at));
    }
  }

 private:
  static std::string hex(uint32_t v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    // Runs at least once, so zero prints as "0" and not as an empty string.
    do {
      s.insert(s.begin(), digits[v & 15]);
      v >>= 4;
    } while (v);
    return s;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

WbcChunk WbcChunk::parse(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  r.magic(0x4B, "not a .wbc chunk (bad magic)");
  r.versions();
  bool debug = (r.u16() & kFlagDebug) != 0;
  WbcChunk c;
  c.moduleName = r.str();
  c.variableCount = r.u32();
  uint32_t symbols = r.count(8);
  c.symbolIds.reserve(symbols);
  c.symbolNames.reserve(symbols);
  for (uint32_t i = 0; i < symbols; ++i) {
    c.symbolIds.push_back(r.u32());
    c.symbolNames.push_back(r.str());
  }
  uint32_t names = r.count(4);
  c.variableNames.reserve(names);
  for (uint32_t i = 0; i < names; ++i) c.variableNames.push_back(r.str());
  c.fn = r.fn(debug, 0);
  return c;
}

WbcBundle WbcBundle::parse(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  r.magic(0x43, "not a .wbc bundle (bad magic)");
  r.versions();
  uint16_t flags = r.u16();
  bool debug = (flags & kFlagDebug) != 0;
  WbcBundle b;
  b.isCore = (flags & kFlagCore) != 0;
  b.coreVariableCount = r.u32();
  // Read without count(), because the module names come only after the required modules; the check
  // against the bytes left waits until then.
  uint32_t modules = r.u32();
  b.rootModule = r.u32();
  // With 3 modules the root must be 2 or kNoRootModule. Zero is tested first because modules - 1
  // would wrap.
  if (b.rootModule != kNoRootModule && (modules == 0 || b.rootModule != modules - 1))
    r.fail("root module is " + std::to_string(b.rootModule) + " but should be last (" + std::to_string(modules) +
           " modules)");
  uint32_t required = r.count(4);
  for (uint32_t i = 0; i < required; ++i) b.requiredModules.push_back(r.str());
  // Each module costs at least a name and a module record (4 + 4 + a minimal function of 10).
  if (modules > r.left() / 4) r.need(static_cast<size_t>(modules) * 4, r.pos());
  std::vector<std::string> names;
  for (uint32_t i = 0; i < modules; ++i) names.push_back(r.str());
  uint32_t symbols = r.count(4);
  b.symbolNames.reserve(symbols);
  for (uint32_t i = 0; i < symbols; ++i) b.symbolNames.push_back(r.str());
  for (uint32_t i = 0; i < modules; ++i) {
    WbcModule m;
    m.name = names[i];
    uint32_t vars = r.count(4);
    for (uint32_t v = 0; v < vars; ++v) m.variableNames.push_back(r.str());
    m.fn = r.fn(debug, 0);
    b.modules.push_back(std::move(m));
  }
  return b;
}

size_t instructionLength(const WbcFn& fn, size_t offset) {
  if (offset >= fn.code.size()) return 0;
  uint8_t op = fn.code[offset];
  if (op != CODE_CLOSURE) return kStaticLengths[op];
  // With its operand cut off, a closure instruction has no constant to look up, so the base length
  // of 3 is returned. With a whole operand, a function with 2 upvalues gives 3 + 2 * 2 = 7.
  if (offset + 3 > fn.code.size()) return 3;
  size_t k = static_cast<size_t>(readShort(fn.code.data(), offset + 1));
  if (k < fn.constants.size())
    if (auto* c = std::get_if<WbcFnConst>(&fn.constants[k])) return 3 + 2 * static_cast<size_t>(c->fn->numUpvalues);
  return 3;
}

namespace {
// Length of the valid UTF-8 sequence at p, or 0 when it is malformed.
size_t validSequence(std::string_view s, size_t p) {
  auto b = static_cast<unsigned char>(s[p]);
  if (b < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07;
  else return 0;
  if (p + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[p + i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses values that a shorter form could hold, such as C0 80 for zero, along with surrogates,
  // such as ED A0 80 for D800, and values above 10FFFF.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}
}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t p = 0; p < bytes.size();) {
    size_t n = validSequence(bytes, p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  for (size_t p = 0; p < bytes.size();) {
    size_t n = validSequence(bytes, p);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so a valid character after a broken lead byte is kept. A cut-off E2
      // 82 therefore yields two replacement characters.
      ++p;
    } else {
      out.append(bytes.substr(p, n));
      p += n;
    }
  }
  return out;
}

}  // namespace plumo::script
