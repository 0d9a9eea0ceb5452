// Num primitives. Bitwise operations use the low 32 bits of the exact integer; NaN and the
// infinities give 0 so no out-of-range float-to-int conversion ever happens.
#include <cmath>
#include <limits>

#include "script_vm/core.h"
#include "script_vm/num_text.h"

namespace plumo::script {
namespace {

// Supplies arithmetic, bitwise, comparison, math and parsing functions for numbers, then binds
// them by signature. Most are stamped out by three macros: INFIX checks one argument and evaluates
// an expression, GETTER needs only the receiver, and CONSTANT ignores both. The receiver's num is
// read without a type check, so these functions must be bound only to Num or, for constants and
// parsing, its metaclass. bits32 feeds each bitwise operation; for example -1 becomes 4294967295
// and 4294967297 becomes 1.
uint32_t bits32(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  double m = std::fmod(t, 4294967296.0);  // exact for every finite double
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

Value num(double v) { return Value::number(v); }
Value boolean(bool v) { return Value::boolean(v); }

// Defines a primitive with one checked argument. The expression sees the receiver as x and the
// argument as y, so the order matters for subtraction, shifts and atan2. argName only appears in
// the error message.
#define INFIX(fnName, argName, expr)                          \
  bool fnName(Vm& vm, Value* a) {                            \
    if (!validateNum(vm, a[1], argName)) return false;       \
    double x = a[0].num, y = a[1].num;                       \
    (void)x;                                                 \
    (void)y;                                                 \
    return ret(a, expr);                                     \
  }

// Division by zero raises no error and gives an infinity or NaN. The remainder takes the sign of
// the left operand, so -5 % 3 is -2. Shift counts use their low five bits, so 1 << 33 is 2, and
// right shifts fill with zeros, so -1 >> 28 is 15. In min and max a comparison with NaN is false,
// which selects y.
INFIX(numPlus, "Right operand", num(x + y))
INFIX(numMinus, "Right operand", num(x - y))
INFIX(numTimes, "Right operand", num(x * y))
INFIX(numDivide, "Right operand", num(x / y))
INFIX(numMod, "Right operand", num(std::fmod(x, y)))
INFIX(numLt, "Right operand", boolean(x < y))
INFIX(numGt, "Right operand", boolean(x > y))
INFIX(numLe, "Right operand", boolean(x <= y))
INFIX(numGe, "Right operand", boolean(x >= y))
INFIX(numAnd, "Right operand", num(bits32(x) & bits32(y)))
INFIX(numOr, "Right operand", num(bits32(x) | bits32(y)))
INFIX(numXor, "Right operand", num(bits32(x) ^ bits32(y)))
INFIX(numShl, "Right operand", num(static_cast<uint32_t>(bits32(x) << (bits32(y) & 31))))
INFIX(numShr, "Right operand", num(bits32(x) >> (bits32(y) & 31)))
INFIX(numAtan2, "x value", num(std::atan2(x, y)))
INFIX(numPow, "Power value", num(std::pow(x, y)))
INFIX(numMin, "Other value", num(x <= y ? x : y))
INFIX(numMax, "Other value", num(x > y ? x : y))
#undef INFIX

bool numClamp(Vm& vm, Value* a) {
  // The || stops at the first bad argument, so only one error is raised.
  if (!validateNum(vm, a[1], "Min value") || !validateNum(vm, a[2], "Max value")) return false;
  double x = a[0].num, lo = a[1].num, hi = a[2].num;
  // The lower bound is tested first: with bounds 5 and 1, the value 3 gives 5 and 7 gives 1. A NaN
  // receiver fails both comparisons and is returned unchanged.
  return ret(a, num(x < lo ? lo : x > hi ? hi : x));
}
// The ends may be fractions, infinities or NaN; whole numbers are only demanded when the range is
// used to slice.
bool numRangeInclusive(Vm& vm, Value* a) {
  if (!validateNum(vm, a[1], "Right hand side of range")) return false;
  return ret(a, Value::object(vm.newRange(a[0].num, a[1].num, true)));
}
bool numRangeExclusive(Vm& vm, Value* a) {
  if (!validateNum(vm, a[1], "Right hand side of range")) return false;
  return ret(a, Value::object(vm.newRange(a[0].num, a[1].num, false)));
}
// An argument of another type answers false instead of raising an error. NaN is unequal to itself
// here, unlike in wrenValuesEqual, which the list searches use.
bool numEq(Vm&, Value* a) { return ret(a, boolean(a[1].isNum() && a[0].num == a[1].num)); }
bool numNe(Vm&, Value* a) { return ret(a, boolean(!a[1].isNum() || a[0].num != a[1].num)); }

#define GETTER(fnName, expr)        \
  bool fnName(Vm&, Value* a) {      \
    double x = a[0].num;            \
    return ret(a, expr);            \
  }

double roundHalfAway(double x) {
  if (std::isnan(x) || std::isinf(x)) return x;
  // Halves move away from zero: 2.5 gives floor(3.0) = 3, and -2.5 is negated first and gives -3.
  double r = x >= 0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5);
  // Keeps the sign of a zero result, so both -0.3 and -0 round to -0.
  if (r == 0 && std::signbit(x)) return -0.0;
  return r;
}
double cubeRoot(double x) {
  const double third = 0.3333333333333333;
  // pow gives NaN for a negative base with a fractional exponent, so the root is taken of the
  // positive value and the sign put back. signbit also keeps -0 negative.
  return std::signbit(x) ? -std::pow(-x, third) : std::pow(x, third);
}
// The result carries the sign of x: -2.75 gives -0.75 and -3 gives -0. Infinities are handled
// first because inf - inf would be NaN.
double fractionOf(double x) {
  if (std::isnan(x)) return x;
  if (std::isinf(x)) return std::copysign(0.0, x);
  double d = x - std::trunc(x);
  return d != 0 ? d : std::copysign(0.0, x);
}

// None of these can fail; input outside a function's domain, such as the square root of -1, gives
// NaN. ~0 is 4294967295 because the result is an unsigned 32-bit value. sign answers 0 for NaN,
// since both of its comparisons are false.
GETTER(numNegate, num(-x))
GETTER(numBitNot, num(static_cast<uint32_t>(~bits32(x))))
GETTER(numAbs, num(std::fabs(x)))
GETTER(numAcos, num(std::acos(x)))
GETTER(numAsin, num(std::asin(x)))
GETTER(numAtan, num(std::atan(x)))
GETTER(numCos, num(std::cos(x)))
GETTER(numSin, num(std::sin(x)))
GETTER(numTan, num(std::tan(x)))
GETTER(numCbrt, num(cubeRoot(x)))
GETTER(numCeil, num(std::ceil(x)))
GETTER(numFloor, num(std::floor(x)))
GETTER(numTruncate, num(std::trunc(x)))
GETTER(numRound, num(roundHalfAway(x)))
GETTER(numSqrt, num(std::sqrt(x)))
GETTER(numLog, num(std::log(x)))
GETTER(numLog2, num(std::log(x) / 0.6931471805599453))
GETTER(numExp, num(std::exp(x)))
GETTER(numFraction, num(fractionOf(x)))
GETTER(numIsInfinity, boolean(std::isinf(x)))
GETTER(numIsNan, boolean(std::isnan(x)))
GETTER(numIsInteger, boolean(std::isfinite(x) && std::trunc(x) == x))
GETTER(numSign, num(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0))
#undef GETTER

bool numToString(Vm& vm, Value* a) { return ret(a, vm.stringValue(wrenNumToString(a[0].num))); }

bool numFromString(Vm& vm, Value* a) {
  if (!validateString(vm, a[1], "Argument")) return false;
  const auto& text = a[1].as<ObjString>()->text();
  // Empty text and text that is not a number both answer null. Only a literal reported as too
  // large raises an error, and that flag is tested before the parsed value is used.
  if (text.empty()) return ret(a, Value());
  bool tooLarge = false;
  auto v = parseNumberLiteral(text, tooLarge);
  if (tooLarge) return vm.runtimeError("Number literal is too large.");
  return ret(a, v ? num(*v) : Value());
}

// The last four values bound the usable range: smallest is the smallest normal double, not the
// smallest above zero, and the safe integers are plus and minus 2^53 - 1.
#define CONSTANT(fnName, value) \
  bool fnName(Vm&, Value* a) { return ret(a, num(value)); }
CONSTANT(numInfinity, std::numeric_limits<double>::infinity())
CONSTANT(numNan, std::numeric_limits<double>::quiet_NaN())
CONSTANT(numPi, 3.141592653589793)
CONSTANT(numTau, 6.283185307179586)
CONSTANT(numLargest, 1.7976931348623157e308)
CONSTANT(numSmallest, 2.2250738585072014e-308)
CONSTANT(numMaxSafe, 9007199254740991.0)
CONSTANT(numMinSafe, -9007199254740991.0)
#undef CONSTANT

}  // namespace

void bindNum(Vm& vm, ObjClass* n) {
  ObjClass* meta = n->classObj;
  bindPrimitive(vm, meta, "fromString(_)", numFromString);
  bindPrimitive(vm, meta, "infinity", numInfinity);
  bindPrimitive(vm, meta, "nan", numNan);
  bindPrimitive(vm, meta, "pi", numPi);
  bindPrimitive(vm, meta, "tau", numTau);
  bindPrimitive(vm, meta, "largest", numLargest);
  bindPrimitive(vm, meta, "smallest", numSmallest);
  bindPrimitive(vm, meta, "maxSafeInteger", numMaxSafe);
  bindPrimitive(vm, meta, "minSafeInteger", numMinSafe);

  // The parameter list is part of the signature, so "-" negates while "-(_)" subtracts, and "atan"
  // and "atan(_)" are likewise two methods.
  const std::pair<const char*, PrimitiveFn> methods[] = {
      {"+(_)", numPlus},        {"-(_)", numMinus},        {"*(_)", numTimes},       {"/(_)", numDivide},
      {"%(_)", numMod},         {"<(_)", numLt},           {">(_)", numGt},          {"<=(_)", numLe},
      {">=(_)", numGe},         {"&(_)", numAnd},          {"|(_)", numOr},          {"^(_)", numXor},
      {"<<(_)", numShl},        {">>(_)", numShr},         {"atan(_)", numAtan2},    {"pow(_)", numPow},
      {"min(_)", numMin},       {"max(_)", numMax},        {"clamp(_,_)", numClamp}, {"..(_)", numRangeInclusive},
      {"...(_)", numRangeExclusive}, {"==(_)", numEq},     {"!=(_)", numNe},         {"-", numNegate},
      {"~", numBitNot},         {"abs", numAbs},           {"acos", numAcos},        {"asin", numAsin},
      {"atan", numAtan},        {"cos", numCos},           {"sin", numSin},          {"tan", numTan},
      {"cbrt", numCbrt},        {"ceil", numCeil},         {"floor", numFloor},      {"truncate", numTruncate},
      {"round", numRound},      {"sqrt", numSqrt},         {"log", numLog},          {"log2", numLog2},
      {"exp", numExp},          {"fraction", numFraction}, {"isInfinity", numIsInfinity}, {"isNan", numIsNan},
      {"isInteger", numIsInteger}, {"sign", numSign},      {"toString", numToString},
  };
  for (auto& [sig, fn] : methods) bindPrimitive(vm, n, sig, fn);

  // The same operators, marked so the interpreter can skip the call for two numbers.
  const std::pair<const char*, NumOp> inlined[] = {
      {"+(_)", NumOp::add}, {"-(_)", NumOp::sub}, {"*(_)", NumOp::mul},  {"/(_)", NumOp::div},  {"<(_)", NumOp::lt},
      {">(_)", NumOp::gt},  {"<=(_)", NumOp::le}, {">=(_)", NumOp::ge}, {"==(_)", NumOp::eq}, {"!=(_)", NumOp::ne},
  };
  // Must follow the loop above, because it marks entries that bindPrimitive has already stored.
  // bindPrimitive builds a new Method without setting numOp, so rebinding one of these operators
  // later would need the mark set again.
  for (auto& [sig, op] : inlined) n->methods[static_cast<size_t>(vm.symbol(sig))].numOp = op;
}

}  // namespace plumo::script
