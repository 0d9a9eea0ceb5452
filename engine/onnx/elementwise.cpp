// Elementwise operators: unary maths, broadcast arithmetic, comparisons, logic, Where, Clip, Cast.
#include <cmath>
#include <limits>

#include "engine/onnx/activation.h"
#include "engine/onnx/broadcast.h"

namespace plumo::onnx::detail {

namespace {

// Kernels that compute a result element by element, each built from a shared loop and a small
// function for the maths. The typed wrappers check the inputs, switch on the element type and run
// a flat loop for one operand or binaryTyped for two, where broadcastShapes sizes the result and
// forEachRun walks the operands. Results are built in a local tensor and moved into out[0] last,
// so a call to fail leaves the output slot untouched. No state is kept between calls;
// registerElementwise ties the operator names to these functions.
template <class F>
void unaryFloat(Inputs in, std::vector<Tensor>& out, F f) {
  const Tensor& x = need(in, 0);
  // Uninitialised memory is fine here because the loop below writes each element before anything
  // reads it.
  Tensor y = Tensor::uninitialised(ElementType::f32, x.shape());
  auto src = x.f32();
  auto dst = y.f32();
  const float* s = src.data();
  float* d = dst.data();
  const size_t n = src.size();
  for (size_t i = 0; i < n; ++i) d[i] = f(s[i]);
  out[0] = std::move(y);
}

// Unary operators that also accept integers keep the input's type.
template <class F>
void unaryNumeric(Inputs in, std::vector<Tensor>& out, F f) {
  // The switch compiles f for float, int64_t and int32_t alike, so a function passed in must be
  // generic and return something that converts back to its argument's type.
  const Tensor& x = need(in, 0);
  Tensor y(x.type(), x.shape());
  switch (x.type()) {
    case ElementType::f32: {
      auto s = x.f32(); auto d = y.f32();
      for (size_t i = 0; i < s.size(); ++i) d[i] = f(s[i]);
      break;
    }
    case ElementType::i64: {
      auto s = x.i64(); auto d = y.i64();
      for (size_t i = 0; i < s.size(); ++i) d[i] = f(s[i]);
      break;
    }
    case ElementType::i32: {
      auto s = x.i32(); auto d = y.i32();
      for (size_t i = 0; i < s.size(); ++i) d[i] = f(s[i]);
      break;
    }
    // Bool tensors end up here too: only the three cases above count as numeric.
    default: fail("needs a numeric input, got " + std::string(typeName(x.type())));
  }
  out[0] = std::move(y);
}

// Applies f to two operands broadcast to y's shape, which the caller must already have set to the
// broadcast of both. forEachRun splits the work into runs and gives, for each, the output offset,
// an offset and stride per operand, and the length. A stride of 0 repeats one element; a nonzero
// stride is read as consecutive elements, without multiplying by it. With strides {1, 0}, a run 1,
// 2, 3 against 10 under addition gives 11, 12, 13.
template <class T, class R, class F>
void binaryTyped(const Tensor& a, const Tensor& b, Tensor& y, std::span<const T> as, std::span<const T> bs,
                 std::span<R> ys, F f) {
  const T* pa = as.data();
  const T* pb = bs.data();
  R* py = ys.data();
  forEachRun<2>(y.shape(), {&a.shape(), &b.shape()},
                [&](int64_t o, const std::array<int64_t, 2>& off, const std::array<int64_t, 2>& st, int64_t n) {
                  const T* x1 = pa + off[0];
                  const T* x2 = pb + off[1];
                  R* d = py + o;
                  // The strides are constant within a run, so the choice is made once here and the
                  // inner loops stay free of it.
                  if (st[0] && st[1])
                    for (int64_t i = 0; i < n; ++i) d[i] = f(x1[i], x2[i]);
                  else if (st[0])
                    for (int64_t i = 0; i < n; ++i) d[i] = f(x1[i], x2[0]);
                  else if (st[1])
                    for (int64_t i = 0; i < n; ++i) d[i] = f(x1[0], x2[i]);
                  else
                    for (int64_t i = 0; i < n; ++i) d[i] = f(x1[0], x2[0]);
                });
}

// There is no implicit promotion between operand types. Callers rely on this check, since they
// switch on the first operand's type alone and then read the second through the same typed
// accessor.
void sameType(const Tensor& a, const Tensor& b) {
  if (a.type() != b.type())
    fail("operands hold " + std::string(typeName(a.type())) + " and " + std::string(typeName(b.type())));
}

// Arithmetic with the result in the operands' own type.
template <class F>
void arithmetic(Inputs in, std::vector<Tensor>& out, F f) {
  const Tensor& a = need(in, 0);
  const Tensor& b = need(in, 1);
  sameType(a, b);
  Tensor y(a.type(), broadcastShapes(a.shape(), b.shape()));
  switch (a.type()) {
    case ElementType::f32: binaryTyped<float, float>(a, b, y, a.f32(), b.f32(), y.f32(), f); break;
    case ElementType::i64: binaryTyped<int64_t, int64_t>(a, b, y, a.i64(), b.i64(), y.i64(), f); break;
    case ElementType::i32: binaryTyped<int32_t, int32_t>(a, b, y, a.i32(), b.i32(), y.i32(), f); break;
    default: fail("needs numeric operands, got " + std::string(typeName(a.type())));
  }
  out[0] = std::move(y);
}

// Like arithmetic, but the result is bool whatever the operands hold, so the operand and result
// types of binaryTyped differ.
template <class F>
void comparison(Inputs in, std::vector<Tensor>& out, F f) {
  const Tensor& a = need(in, 0);
  const Tensor& b = need(in, 1);
  sameType(a, b);
  Tensor y(ElementType::boolean, broadcastShapes(a.shape(), b.shape()));
  // Bool elements are stored as bytes, so the predicate's answer is written as exactly 1 or 0.
  auto cmp = [&](auto x, auto z) -> uint8_t { return f(x, z) ? 1 : 0; };
  switch (a.type()) {
    case ElementType::f32: binaryTyped<float, uint8_t>(a, b, y, a.f32(), b.f32(), y.boolean(), cmp); break;
    case ElementType::i64: binaryTyped<int64_t, uint8_t>(a, b, y, a.i64(), b.i64(), y.boolean(), cmp); break;
    case ElementType::i32: binaryTyped<int32_t, uint8_t>(a, b, y, a.i32(), b.i32(), y.boolean(), cmp); break;
    // Bools are compared by their stored bytes, which relies on true being the same byte in both
    // operands.
    case ElementType::boolean:
      binaryTyped<uint8_t, uint8_t>(a, b, y, a.boolean(), b.boolean(), y.boolean(), cmp);
      break;
    default: fail("cannot compare " + std::string(typeName(a.type())));
  }
  out[0] = std::move(y);
}

// Takes bool operands only and turns each byte into a real bool before calling f, so any nonzero
// byte counts as true.
template <class F>
void logical(Inputs in, std::vector<Tensor>& out, F f) {
  const Tensor& a = need(in, 0);
  const Tensor& b = need(in, 1);
  if (a.type() != ElementType::boolean || b.type() != ElementType::boolean) fail("needs bool operands");
  Tensor y(ElementType::boolean, broadcastShapes(a.shape(), b.shape()));
  binaryTyped<uint8_t, uint8_t>(a, b, y, a.boolean(), b.boolean(), y.boolean(),
                                [&](uint8_t x, uint8_t z) -> uint8_t { return f(x != 0, z != 0) ? 1 : 0; });
  out[0] = std::move(y);
}

// Integer arithmetic wraps around like the hardware instead of overflowing into undefined behaviour.
template <class T, class F>
T wrapped(T a, T b, F f) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    // Unsigned arithmetic is modulo a power of two, and the cast back keeps the bits. For int32_t,
    // 2147483647 + 1 becomes 2147483648 unsigned and returns as -2147483648.
    return static_cast<T>(f(static_cast<U>(a), static_cast<U>(b)));
  } else {
    return f(a, b);
  }
}

// Handles the two integer divisions C++ leaves undefined: a zero divisor fails, and the minimum
// divided by -1, whose true quotient is one above the maximum, returns the minimum as wrapping
// would. Other quotients truncate towards zero, so -7 / 2 is -3.
template <class T>
T checkedDivide(T a, T b) {
  if (b == 0) fail("integer division by zero");
  if constexpr (std::is_signed_v<T>)
    if (a == std::numeric_limits<T>::min() && b == -1) return a;
  return a / b;
}

// Floats take their own path because dividing by zero there must give infinity or NaN, not the
// failure checkedDivide raises. checkedDivide must still compile for float, as arithmetic
// instantiates its function for all three types.
void divide(const Node&, Inputs in, std::vector<Tensor>& out) {
  if (need(in, 0).type() == ElementType::f32) return arithmetic(in, out, [](auto a, auto b) { return a / b; });
  arithmetic(in, out, [](auto a, auto b) { return checkedDivide(a, b); });
}

// Declared ahead of its definition because power uses it to convert integer results back.
void cast(const Node& node, Inputs in, std::vector<Tensor>& out);

// A float base is computed directly. For another base, both operands are converted to float, the
// function calls itself once on them, and cast brings the result back to an integer type.
// Fractions are therefore cut off: integer 2 to the power -1 is 0.5 in float and comes back as 0.
void power(const Node&, Inputs in, std::vector<Tensor>& out) {
  const Tensor& a = need(in, 0);
  const Tensor& b = need(in, 1);
  if (a.type() == ElementType::f32) {
    // The exponent may have its own type.
    Tensor e = b.type() == ElementType::f32 ? b : Tensor::f32(b.shape(), toFloats(b));
    Tensor y(ElementType::f32, broadcastShapes(a.shape(), e.shape()));
    binaryTyped<float, float>(a, e, y, a.f32(), e.f32(), y.f32(), [](float x, float p) {
      // The shortcuts are tested per element, since the exponent is itself a tensor and may differ
      // from one element to the next.
      if (p == 2.0f) return x * x;
      if (p == 0.5f) return std::sqrt(x);
      return std::pow(x, p);
    });
    out[0] = std::move(y);
    return;
  }
  std::vector<float> ev = toFloats(b);
  std::vector<float> av = toFloats(a);
  // Inputs holds only pointers, so these tensors must stay alive in named variables through the
  // nested call. Both are f32, which sends that call down the branch above and ends the recursion.
  Tensor fa = Tensor::f32(a.shape(), av), fe = Tensor::f32(b.shape(), ev);
  std::vector<Tensor> r(1);
  power(Node{}, std::array<const Tensor*, 2>{&fa, &fe}, r);
  std::vector<Tensor> c(1);
  Node to;
  to.attributes["to"].kind = Attribute::i;
  // ONNX data type codes for i64 and i32, in the form cast expects in its "to" attribute.
  to.attributes["to"].intValue = a.type() == ElementType::i64 ? 7 : 6;
  cast(to, std::array<const Tensor*, 1>{&r[0]}, c);
  out[0] = std::move(c[0]);
}

// Picks from the second input where the condition is true and from the third elsewhere, with all
// three broadcast together. The two value inputs must share a type, which is also the result's.
void where(const Node&, Inputs in, std::vector<Tensor>& out) {
  const Tensor& c = need(in, 0);
  const Tensor& a = need(in, 1);
  const Tensor& b = need(in, 2);
  if (c.type() != ElementType::boolean) fail("the condition must be bool");
  sameType(a, b);
  // broadcastShapes takes two shapes, so the third is folded in with a second call.
  Tensor y(a.type(), broadcastShapes(broadcastShapes(c.shape(), a.shape()), b.shape()));
  const uint8_t* pc = c.boolean().data();
  auto apply = [&](const auto* pa, const auto* pb, auto* py) {
    forEachRun<3>(y.shape(), {&c.shape(), &a.shape(), &b.shape()},
                  [&](int64_t o, const std::array<int64_t, 3>& off, const std::array<int64_t, 3>& st, int64_t n) {
                    // Multiplying by the stride covers repeated operands without separate loops,
                    // as a stride of 0 keeps reading the same element. Condition 1, 0, 1 with
                    // values 5, 6, 7 and a repeated 9 gives 5, 9, 7.
                    for (int64_t i = 0; i < n; ++i)
                      py[o + i] = pc[off[0] + i * st[0]] ? pa[off[1] + i * st[1]] : pb[off[2] + i * st[2]];
                  });
  };
  switch (a.type()) {
    case ElementType::f32: apply(a.f32().data(), b.f32().data(), y.f32().data()); break;
    case ElementType::i64: apply(a.i64().data(), b.i64().data(), y.i64().data()); break;
    case ElementType::i32: apply(a.i32().data(), b.i32().data(), y.i32().data()); break;
    case ElementType::boolean: apply(a.boolean().data(), b.boolean().data(), y.boolean().data()); break;
    default: fail("unsupported element type");
  }
  out[0] = std::move(y);
}

// A bound comes from its optional input when present. For floats, a node below opset 11 can give
// it as an attribute instead; a bound found nowhere defaults to the type's widest limit and has no
// effect.
void clip(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  auto bound = [&](size_t i, const char* attr, double fallback) -> double {
    if (has(in, i)) {
      const Tensor& t = *in[i];
      if (t.size() != 1) fail("Clip bounds must be scalars");
      return toFloats(t)[0];
    }
    return node.opset < 11 ? node.getFloat(attr, static_cast<float>(fallback)) : fallback;
  };
  if (x.type() == ElementType::f32) {
    float lo = static_cast<float>(bound(1, "min", -std::numeric_limits<float>::infinity()));
    float hi = static_cast<float>(bound(2, "max", std::numeric_limits<float>::infinity()));
    // NaN passes through unchanged. The upper bound is applied last, so it wins if the bounds
    // cross: lo 5 and hi 3 turn every other value into 3.
    unaryFloat(in, out, [=](float v) { return std::isnan(v) ? v : std::min(std::max(v, lo), hi); });
    return;
  }
  // Integer bounds are read as int64_t rather than through bound, whose toFloats would round large
  // values. An empty bound tensor makes at(0) throw.
  auto ints = [&](size_t i, int64_t fallback) { return has(in, i) ? toInts(*in[i]).at(0) : fallback; };
  int64_t lo = ints(1, std::numeric_limits<int64_t>::min());
  int64_t hi = ints(2, std::numeric_limits<int64_t>::max());
  unaryNumeric(in, out, [=](auto v) {
    // The comparison runs in 64 bits for i32 too. With the default limits each value is returned
    // unchanged, so narrowing back loses nothing.
    return static_cast<decltype(v)>(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
  });
}

ElementType castTarget(int64_t to) {
  constexpr int64_t kDouble = 11;  // held as f32 in this layer, like double initializers
  ElementType t = to == kDouble ? ElementType::f32 : elementTypeOf(static_cast<int32_t>(to));
  if (t == ElementType::other) fail("Cast to element type " + std::to_string(to) + " is not supported");
  return t;
}

// Converts by one of three rules picked at compile time. Bool must be tested first because its
// uint8_t storage is also integral: 0.5 becomes true, where the float-to-integer rule would
// truncate it to 0. Conversions between integers keep the low bits, so the i64 value 4294967301
// becomes 5 as i32.
template <class S, class D>
void castValues(std::span<const S> s, std::span<D> d) {
  for (size_t i = 0; i < s.size(); ++i) {
    if constexpr (std::is_same_v<D, uint8_t>) d[i] = s[i] != S(0) ? 1 : 0;
    else if constexpr (std::is_floating_point_v<S> && std::is_integral_v<D>) {
      // Out-of-range and NaN values saturate instead of invoking undefined behaviour.
      double v = static_cast<double>(s[i]);
      // The limits are compared with >= and <= because the int64_t maximum rounds up to 2^63 as a
      // double, a value the plain cast could not hold. For i32, 3e9 gives 2147483647 and -2.7
      // gives -2.
      if (std::isnan(v)) d[i] = 0;
      else if (v >= static_cast<double>(std::numeric_limits<D>::max())) d[i] = std::numeric_limits<D>::max();
      else if (v <= static_cast<double>(std::numeric_limits<D>::min())) d[i] = std::numeric_limits<D>::min();
      else d[i] = static_cast<D>(v);
    } else d[i] = static_cast<D>(s[i]);
  }
}

// Dispatches twice: the switch on the input picks the source span, then the generic lambda
// switches on the target, so each pair of supported types gets its own castValues.
void cast(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  ElementType to = castTarget(node.getInt("to", 0));
  Tensor y(to, x.shape());
  auto into = [&](auto src) {
    switch (to) {
      case ElementType::f32: castValues(src, y.f32()); break;
      case ElementType::i64: castValues(src, y.i64()); break;
      case ElementType::i32: castValues(src, y.i32()); break;
      case ElementType::boolean: castValues(src, y.boolean()); break;
      default: break;
    }
  };
  switch (x.type()) {
    case ElementType::f32: into(x.f32()); break;
    case ElementType::i64: into(x.i64()); break;
    case ElementType::i32: into(x.i32()); break;
    case ElementType::boolean: into(x.boolean()); break;
    default: fail("cannot cast this element type");
  }
  out[0] = std::move(y);
}

void logicalNot(const Node&, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  if (x.type() != ElementType::boolean) fail("Not needs a bool input");
  Tensor y(ElementType::boolean, x.shape());
  auto s = x.boolean();
  auto d = y.boolean();
  // Any nonzero byte counts as true, and the result is normalised to 0 or 1.
  for (size_t i = 0; i < s.size(); ++i) d[i] = s[i] ? 0 : 1;
  out[0] = std::move(y);
}

// Min/Max/Sum/Mean take any number of broadcast operands.
template <class F>
void variadic(Inputs in, std::vector<Tensor>& out, F f) {
  // Folds from left to right, so the shape can grow at each step: {3} with {2, 1} gives {2, 3}.
  // With a single input the loop does not run and that input is the result.
  Tensor acc = need(in, 0);
  for (size_t i = 1; i < in.size(); ++i) {
    std::vector<Tensor> step(1);
    // The result goes to a separate vector because acc is still being read as an operand; it
    // replaces acc only after the call returns.
    arithmetic(std::array<const Tensor*, 2>{&acc, &need(in, i)}, step, f);
    acc = std::move(step[0]);
  }
  out[0] = std::move(acc);
}

}  // namespace

// Kernel is a plain function pointer, so the lambdas stored here cannot capture anything; settings
// have to be read from the node on each call. Assigning to a name already in the table replaces
// its kernel.
void registerElementwise(std::map<std::string, Kernel>& t) {
  t["Add"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    arithmetic(in, out, [](auto a, auto b) { return wrapped(a, b, [](auto x, auto y) { return decltype(x)(x + y); }); });
  };
  t["Sub"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    arithmetic(in, out, [](auto a, auto b) { return wrapped(a, b, [](auto x, auto y) { return decltype(x)(x - y); }); });
  };
  t["Mul"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    arithmetic(in, out, [](auto a, auto b) { return wrapped(a, b, [](auto x, auto y) { return decltype(x)(x * y); }); });
  };
  t["Div"] = divide;
  t["Pow"] = power;
  t["Min"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    // Only NaN differs from itself, and adding then yields NaN whichever side it is on. std::min
    // alone would depend on the order: min(1, NaN) is 1 but min(NaN, 1) is NaN. Integers never
    // take the addition.
    variadic(in, out, [](auto a, auto b) { return (a != a || b != b) ? a + b : std::min(a, b); });
  };
  t["Max"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    variadic(in, out, [](auto a, auto b) { return (a != a || b != b) ? a + b : std::max(a, b); });
  };
  t["Sqrt"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, [](float v) { return std::sqrt(v); }); };
  t["Exp"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, [](float v) { return std::exp(v); }); };
  t["Log"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, [](float v) { return std::log(v); }); };
  t["Erf"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, [](float v) { return std::erf(v); }); };
  t["Tanh"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, tanhFast); };
  t["Sigmoid"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, sigmoid); };
  t["Reciprocal"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, [](float v) { return 1.0f / v; }); };
  t["Floor"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, [](float v) { return std::floor(v); }); };
  t["Ceil"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { unaryFloat(in, out, [](float v) { return std::ceil(v); }); };
  t["Relu"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    // NaN fails the comparison, so it comes out as 0.
    unaryNumeric(in, out, [](auto v) { return v > 0 ? v : decltype(v)(0); });
  };
  t["Neg"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    unaryNumeric(in, out, [](auto v) { return static_cast<decltype(v)>(-v); });
  };
  t["Abs"] = [](const Node&, Inputs in, std::vector<Tensor>& out) {
    unaryNumeric(in, out, [](auto v) { return v < 0 ? static_cast<decltype(v)>(-v) : v; });
  };
  t["LeakyRelu"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) {
    // Read once per call and captured by the inner lambda only. With the default slope, -2 becomes
    // -0.02, and NaN stays NaN through the multiplication.
    float alpha = n.getFloat("alpha", 0.01f);
    unaryFloat(in, out, [=](float v) { return v >= 0 ? v : v * alpha; });
  };
  t["Clip"] = clip;
  t["Where"] = where;
  t["Cast"] = cast;
  t["Not"] = logicalNot;
  // For floats, a NaN on either side makes this and the four ordering operators below false, so
  // LessOrEqual is not the negation of Greater.
  t["Equal"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { comparison(in, out, [](auto a, auto b) { return a == b; }); };
  t["Less"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { comparison(in, out, [](auto a, auto b) { return a < b; }); };
  t["Greater"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { comparison(in, out, [](auto a, auto b) { return a > b; }); };
  t["LessOrEqual"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { comparison(in, out, [](auto a, auto b) { return a <= b; }); };
  t["GreaterOrEqual"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { comparison(in, out, [](auto a, auto b) { return a >= b; }); };
  t["And"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { logical(in, out, [](bool a, bool b) { return a && b; }); };
  t["Or"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { logical(in, out, [](bool a, bool b) { return a || b; }); };
  // Inequality works as exclusive or because logical passes real bools: bytes 1 and 2 both arrive
  // as true and give 0.
  t["Xor"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { logical(in, out, [](bool a, bool b) { return a != b; }); };
}

}  // namespace plumo::onnx::detail
