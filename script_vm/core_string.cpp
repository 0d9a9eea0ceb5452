// String primitives. Positions are byte positions; a character is the UTF-8 sequence decoded at
// a byte position (overlong forms and surrogates are decoded, not rejected).
#include <cmath>

#include "script_vm/core.h"

namespace plumo::script {
namespace {

// Views the string's own storage without copying, so the reference is good only while the object
// is alive. The cast does no check here: callers pass a receiver or an argument already tested as
// a string.
const std::string& bytesOf(const Value& v) { return v.as<ObjString>()->bytes; }

// Code point at p, or -1 when p does not start a sequence.
int64_t decodeAt(const std::string& s, size_t p) {
  // The unsigned cast matters where char is signed: a byte from 0x80 up would otherwise be
  // negative, pass the ASCII test below and come back as a negative code point.
  auto b = static_cast<unsigned char>(s[p]);
  if (b < 0x80) return b;
  int n;
  int64_t v;
  // The lead byte gives the number of continuation bytes n and its own payload bits. For C3 A9, n
  // is 1 and v starts at 3; the loop then yields (3 << 6) | 0x29 = 0xE9.
  if ((b & 0xE0) == 0xC0) n = 1, v = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) n = 2, v = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) n = 3, v = b & 0x07;
  else return -1;
  // A sequence cut off by the end of the string is refused before its tail is read. The
  // subtraction cannot wrap as long as p is below s.size(), which callers must ensure.
  if (s.size() - p - 1 < static_cast<size_t>(n)) return -1;
  for (int i = 1; i <= n; ++i) {
    auto c = static_cast<unsigned char>(s[p + static_cast<size_t>(i)]);
    if ((c & 0xC0) != 0x80) return -1;
    v = (v << 6) | (c & 0x3F);
  }
  return v;
}

// Appends cp as one to four bytes. cp must not be negative: decodeAt's -1 would fall into the
// one-byte branch and add a stray byte, so callers test for it first.
void encodeUtf8(std::string& out, int64_t cp) {
  // decodeAt lets surrogates through, so they are replaced here and a string built from decoded
  // characters never gains an encoded surrogate.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp > 0x10FFFF) cp = 0xFFFD;  // no character: shown as the replacement character
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character at p as a new string. A byte that starts no sequence, such as a continuation byte,
// comes back as that single raw byte, so iteration and subscripts do not fail on malformed text.
Value codePointString(Vm& vm, const std::string& s, size_t p) {
  int64_t cp = decodeAt(s, p);
  std::string out;
  if (cp < 0) out = s.substr(p, 1);
  else encodeUtf8(out, cp);
  return vm.stringValue(std::move(out));
}

size_t indexOfBytes(const std::string& hay, const std::string& needle, size_t start) {
  // An empty needle matches at the start position itself, even in an empty string; otherwise npos
  // reports no match.
  if (needle.empty()) return start;
  size_t at = hay.find(needle, start);
  return at;
}

bool stringFromCodePoint(Vm& vm, Value* a) {
  if (!validateInt(vm, a[1], "Code point")) return false;
  double v = a[1].num;
  if (v < 0) return vm.runtimeError("Code point cannot be negative.");
  // The upper bound still admits surrogates; encodeUtf8 turns those into U+FFFD instead of raising
  // an error.
  if (v > 0x10FFFF) return vm.runtimeError("Code point cannot be greater than 0x10ffff.");
  std::string out;
  encodeUtf8(out, static_cast<int64_t>(v));
  return ret(a, vm.stringValue(std::move(out)));
}
bool stringFromByte(Vm& vm, Value* a) {
  if (!validateInt(vm, a[1], "Byte")) return false;
  double v = a[1].num;
  if (v < 0) return vm.runtimeError("Byte cannot be negative.");
  if (v > 0xFF) return vm.runtimeError("Byte cannot be greater than 0xff.");
  // Stores the byte raw, so values from 0x80 up give a string that is not valid UTF-8 by itself:
  // 0xE9 is one byte here but two bytes through fromCodePoint.
  return ret(a, vm.stringValue(std::string(1, static_cast<char>(static_cast<int>(v)))));
}
bool stringPlus(Vm& vm, Value* a) {
  if (!validateString(vm, a[1], "Right operand")) return false;
  return ret(a, vm.stringValue(bytesOf(a[0]) + bytesOf(a[1])));
}
// Comparing with another class is false, not an error. The isString test must come first because
// bytesOf casts without checking.
bool stringEq(Vm&, Value* a) { return ret(a, Value::boolean(a[1].isString() && bytesOf(a[0]) == bytesOf(a[1]))); }
bool stringNe(Vm&, Value* a) { return ret(a, Value::boolean(!a[1].isString() || bytesOf(a[0]) != bytesOf(a[1]))); }
// Stores nothing: the receiver already in a[0] is the result.
bool stringToString(Vm&, Value*) { return true; }
bool stringByteCount(Vm&, Value* a) { return ret(a, Value::number(static_cast<double>(bytesOf(a[0]).size()))); }
bool stringByteAt(Vm& vm, Value* a) {
  const auto& s = bytesOf(a[0]);
  auto i = validateIndex(vm, a[1], s.size(), "Index");
  if (!i) return false;
  // Read as unsigned so the result stays within 0 to 255; as a signed char, 0xE9 would come out as
  // -23.
  return ret(a, Value::number(static_cast<unsigned char>(s[*i])));
}
bool stringCodePointAt(Vm& vm, Value* a) {
  const auto& s = bytesOf(a[0]);
  auto i = validateIndex(vm, a[1], s.size(), "Index");
  if (!i) return false;
  // An index inside a character is allowed and gives -1, as does a malformed sequence.
  return ret(a, Value::number(static_cast<double>(decodeAt(s, *i))));
}
bool stringContains(Vm& vm, Value* a) {
  if (!validateString(vm, a[1], "Argument")) return false;
  return ret(a, Value::boolean(a[0].as<ObjString>()->text().find(a[1].as<ObjString>()->text()) != std::string::npos));
}
bool stringStartsWith(Vm& vm, Value* a) {
  if (!validateString(vm, a[1], "Argument")) return false;
  return ret(a, Value::boolean(a[0].as<ObjString>()->text().starts_with(a[1].as<ObjString>()->text())));
}
bool stringEndsWith(Vm& vm, Value* a) {
  if (!validateString(vm, a[1], "Argument")) return false;
  return ret(a, Value::boolean(a[0].as<ObjString>()->text().ends_with(a[1].as<ObjString>()->text())));
}
// Turns a search result into the script's form, with -1 for no match.
Value position(size_t at) { return Value::number(at == std::string::npos ? -1.0 : static_cast<double>(at)); }
bool stringIndexOf(Vm& vm, Value* a) {
  if (!validateString(vm, a[1], "Argument")) return false;
  return ret(a, position(indexOfBytes(bytesOf(a[0]), bytesOf(a[1]), 0)));
}
bool stringIndexOfFrom(Vm& vm, Value* a) {
  if (!validateString(vm, a[1], "Argument")) return false;
  auto start = validateIndex(vm, a[2], bytesOf(a[0]).size(), "Start");
  if (!start) return false;
  return ret(a, position(indexOfBytes(bytesOf(a[0]), bytesOf(a[1]), *start)));
}

// Shared start of the iteration protocols: nullopt means the result has been stored.
std::optional<size_t> iteratorStart(Vm& vm, Value* a, bool& ok) {
  const auto& s = bytesOf(a[0]);
  // nullopt covers two cases, and ok tells them apart: true when a result is stored, false when
  // validation failed. Callers return ok unchanged.
  ok = true;
  // A null iterator asks for the first position: 0, or false at once when the string is empty.
  if (a[1].isNull()) {
    ret(a, s.empty() ? Value::boolean(false) : Value::number(0));
    return std::nullopt;
  }
  if (!validateInt(vm, a[1], "Iterator")) {
    ok = false;
    return std::nullopt;
  }
  double v = a[1].num;
  // The range test is made on the double, before the conversion, because converting a negative or
  // too large double to size_t is undefined. Such an iterator just ends the loop.
  if (v < 0 || v >= static_cast<double>(s.size())) {
    ret(a, Value::boolean(false));
    return std::nullopt;
  }
  return static_cast<size_t>(v);
}

bool stringIterate(Vm& vm, Value* a) {
  bool ok;
  auto i = iteratorStart(vm, a, ok);
  if (!i) return ok;
  const auto& s = bytesOf(a[0]);
  // Moves at least one byte, then over continuation bytes to the next possible start. In C3 A9 61,
  // position 0 leads to 2, and 2 leads to the end, which is reported as false.
  size_t p = *i + 1;
  while (p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) ++p;
  return ret(a, p < s.size() ? Value::number(static_cast<double>(p)) : Value::boolean(false));
}
bool stringIterateByte(Vm& vm, Value* a) {
  bool ok;
  auto i = iteratorStart(vm, a, ok);
  if (!i) return ok;
  // Steps a single byte with no regard to character boundaries, unlike stringIterate.
  size_t p = *i + 1;
  return ret(a, p < bytesOf(a[0]).size() ? Value::number(static_cast<double>(p)) : Value::boolean(false));
}
bool stringIteratorValue(Vm& vm, Value* a) {
  const auto& s = bytesOf(a[0]);
  auto i = validateIndex(vm, a[1], s.size(), "Iterator");
  if (!i) return false;
  return ret(a, codePointString(vm, s, *i));
}
bool stringSubscript(Vm& vm, Value* a) {
  const auto& s = bytesOf(a[0]);
  if (a[1].isNum()) {
    auto i = validateIndex(vm, a[1], s.size(), "Subscript");
    if (!i) return false;
    // The index counts bytes but the result is the whole character starting there.
    return ret(a, codePointString(vm, s, *i));
  }
  if (!a[1].is(ObjKind::range)) return vm.runtimeError("Subscript must be a number or a range.");
  auto r = calculateRange(vm, *a[1].as<ObjRange>(), s.size());
  if (!r) return false;
  std::string out;
  size_t p = r->start;
  // The step is applied in signed arithmetic so a range can run backwards: start 2, count 3, step
  // -1 visits 2, 1, 0. The value p takes after the last round is never read.
  for (size_t k = 0; k < r->count; ++k, p = static_cast<size_t>(static_cast<std::ptrdiff_t>(p) + r->step)) {
    int64_t cp = decodeAt(s, p);
    // Positions inside a character decode to -1 and are skipped, so each character appears once,
    // at its lead byte. Bytes 0 to 1 of C3 A9 61 give the full two-byte character. Malformed bytes
    // are dropped here, while a number subscript returns them raw.
    if (cp >= 0) encodeUtf8(out, cp);
  }
  return ret(a, vm.stringValue(std::move(out)));
}

}  // namespace

void bindString(Vm& vm, ObjClass* str) {
  // These two go on the class's own class because they are called on String itself; the table
  // below is bound for instances.
  bindPrimitive(vm, str->classObj, "fromCodePoint(_)", stringFromCodePoint);
  bindPrimitive(vm, str->classObj, "fromByte(_)", stringFromByte);
  const std::pair<const char*, PrimitiveFn> methods[] = {
      {"+(_)", stringPlus},
      {"==(_)", stringEq},
      {"!=(_)", stringNe},
      {"toString", stringToString},
      {"byteCount_", stringByteCount},
      {"byteAt_(_)", stringByteAt},
      {"codePointAt_(_)", stringCodePointAt},
      {"contains(_)", stringContains},
      {"startsWith(_)", stringStartsWith},
      {"endsWith(_)", stringEndsWith},
      {"indexOf(_)", stringIndexOf},
      {"indexOf(_,_)", stringIndexOfFrom},
      {"iterate(_)", stringIterate},
      {"iterateByte_(_)", stringIterateByte},
      {"iteratorValue(_)", stringIteratorValue},
      {"[_]", stringSubscript},
  };
  for (auto& [sig, fn] : methods) bindPrimitive(vm, str, sig, fn);
}

}  // namespace plumo::script
