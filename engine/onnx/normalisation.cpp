// Normalisations, softmax, reductions and arg-max/min.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/onnx/kernel.h"
#include "engine/onnx/vector_math.h"

namespace plumo::onnx::detail {

namespace {

// Splits a shape around `axis` into outer × size × inner.
struct Around {
  // Element k along the axis sits at (o * size + k) * inner + i, for o below outer and i below
  // inner. For [2, 3, 4, 5] and axis 1 the three are 2, 3 and 20.
  int64_t outer, size, inner;
};
// The axis must already be non-negative, as normAxis leaves it, because it is cast to an unsigned
// index.
Around around(const std::vector<int64_t>& s, int64_t axis) {
  return {product(s, 0, static_cast<size_t>(axis)), s[static_cast<size_t>(axis)], product(s, static_cast<size_t>(axis) + 1)};
}

// Subtracting the largest value before taking exponentials leaves the result the same and keeps
// the exponents at or below 0, so large inputs do not overflow. For [1000, 1001] the exponentials
// are 0.368 and 1 and their sum is 1.368, so the outputs are 0.269 and 0.731; the logarithmic form
// gives -1.313 and -0.313.
void softmax(const Node& node, Inputs in, std::vector<Tensor>& out, bool logarithm) {
  const Tensor& x = need(in, 0);
  if (x.size() == 0 && x.type() == ElementType::f32) {
    out[0] = x;  // nothing to normalise
    return;
  }
  int64_t rank = x.rank();
  if (rank == 0) fail("softmax needs an input of rank 1 or more");
  // The default axis differs as well as its meaning. For [2, 3, 4] with no axis given, opset 13
  // normalises 6 rows of 4, while opset 11 normalises 2 rows of 12.
  int64_t axis = normAxis(node.getInt("axis", node.opset >= 13 ? -1 : 1), rank);
  // Before opset 13 the input is flattened to 2-D at the axis and normalised over the trailing block.
  Around a = node.opset >= 13 ? around(x.shape(), axis)
                              : Around{product(x.shape(), 0, static_cast<size_t>(axis)), product(x.shape(), static_cast<size_t>(axis)), 1};
  Tensor y(ElementType::f32, x.shape());
  const float* px = x.f32().data();
  float* py = y.f32().data();
  for (int64_t o = 0; o < a.outer; ++o)
    for (int64_t i = 0; i < a.inner; ++i) {
      const float* s = px + o * a.size * a.inner + i;
      float* d = py + o * a.size * a.inner + i;
      float mx = -std::numeric_limits<float>::infinity();
      for (int64_t k = 0; k < a.size; ++k) mx = std::max(mx, s[k * a.inner]);
      if (std::isinf(mx) && mx < 0) mx = 0;  // all -inf: avoid inf - inf
      double sum = 0;
      if (a.inner == 1) {
        // A contiguous row (the usual last axis): the exponentials as one vector loop, into d for now.
        expRow(s, mx, d, a.size);
        for (int64_t k = 0; k < a.size; ++k) sum += d[k];
      } else {
        for (int64_t k = 0; k < a.size; ++k) {
          float e = std::exp(s[k * a.inner] - mx);
          // The logarithm is worked out from s again below, so it needs no exponentials stored.
          // The row branch above may fill d anyway, because each element is then overwritten.
          if (!logarithm) d[k * a.inner] = e;
          sum += e;
        }
      }
      if (logarithm) {
        // Using log(sum), not the logarithm of each output, keeps very small probabilities finite
        // where the exponential would have rounded to 0.
        float ls = static_cast<float>(std::log(sum));
        for (int64_t k = 0; k < a.size; ++k) d[k * a.inner] = s[k * a.inner] - mx - ls;
      } else {
        float inv = static_cast<float>(1.0 / sum);
        for (int64_t k = 0; k < a.size; ++k) d[k * a.inner] *= inv;
      }
    }
  out[0] = std::move(y);
}

void batchNorm(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  if (x.size() == 0 && x.type() == ElementType::f32) {
    out[0] = x;  // nothing to normalise
    return;
  }
  if (node.getInt("training_mode", 0) != 0) fail("training mode is not supported");
  if (x.rank() < 2) fail("BatchNormalization needs an input of rank 2 or more");
  int64_t c = x.shape()[1];
  std::vector<float> scale = toFloats(need(in, 1)), bias = toFloats(need(in, 2)), mean = toFloats(need(in, 3)),
                     var = toFloats(need(in, 4));
  // The loops below index all four by channel without a check, so their lengths must match c
  // first.
  if (static_cast<int64_t>(scale.size()) != c || bias.size() != scale.size() || mean.size() != scale.size() ||
      var.size() != scale.size())
    fail("scale, B, mean and var must each have " + std::to_string(c) + " values");
  float eps = node.getFloat("epsilon", 1e-5f);
  Tensor y = Tensor::uninitialised(ElementType::f32, x.shape());  // every element is written below
  int64_t n = x.shape()[0], area = product(x.shape(), 2);
  const float* px = x.f32().data();
  float* py = y.f32().data();
  for (int64_t b = 0; b < n; ++b)
    for (int64_t ch = 0; ch < c; ++ch) {
      // The formula scale * (x - mean) / sqrt(var + eps) + bias is folded into x * k + off, so the
      // inner loop needs one multiply and one add. With scale 2, bias 1, mean 3, var 4 and eps
      // left out, k is 1 and off is -2, so x = 5 gives 3.
      float k = scale[ch] / std::sqrt(var[ch] + eps);
      float off = bias[ch] - mean[ch] * k;
      const float* s = px + (b * c + ch) * area;
      float* d = py + (b * c + ch) * area;
      for (int64_t i = 0; i < area; ++i) d[i] = s[i] * k + off;
    }
  out[0] = std::move(y);
}

// Normalises each block that runs from axis to the last dimension on its own. For [2, 3, 4] and
// axis 1 there are 2 blocks of 12 values, and the statistics have shape [2, 1, 1].
void layerNorm(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  int64_t axis = normAxis(node.getInt("axis", -1), x.rank());
  float eps = node.getFloat("epsilon", 1e-5f);
  int64_t outer = product(x.shape(), 0, static_cast<size_t>(axis)), inner = product(x.shape(), static_cast<size_t>(axis));
  std::vector<int64_t> normShape(x.shape().begin() + axis, x.shape().end());
  // Spreads scale or bias to one value per position in a block. An omitted input becomes all ones
  // or all zeros, so the main loop needs no special cases.
  auto broadcastParam = [&](size_t i, float fallback) {
    std::vector<float> v(static_cast<size_t>(inner), fallback);
    if (!has(in, i)) return v;
    const Tensor& p = *in[i];
    if (broadcastShapes(p.shape(), normShape) != normShape)
      fail("parameter of shape " + formatDims(p.shape()) + " does not broadcast to " + formatDims(normShape));
    std::vector<float> src = toFloats(p);
    std::vector<int64_t> ps = p.shape();
    while (ps.size() < normShape.size()) ps.insert(ps.begin(), 1);
    std::vector<int64_t> pstr = stridesOf(ps);
    for (int64_t k = 0; k < inner; ++k) {
      int64_t rest = k, off = 0;
      // Splits k into coordinates, last dimension first. With normShape [2, 3] and a parameter of
      // [3], padded to [1, 3], k = 4 has coordinates (1, 1) and reads src[1], as a dimension of 1
      // adds nothing.
      for (size_t d = normShape.size(); d-- > 0;) {
        int64_t coord = rest % normShape[d];
        rest /= normShape[d];
        if (ps[d] != 1) off += coord * pstr[d];
      }
      v[static_cast<size_t>(k)] = src[static_cast<size_t>(off)];
    }
    return v;
  };
  std::vector<float> scale = broadcastParam(1, 1.0f), bias = broadcastParam(2, 0.0f);
  Tensor y(ElementType::f32, x.shape());
  std::vector<int64_t> statShape = x.shape();
  for (size_t d = static_cast<size_t>(axis); d < statShape.size(); ++d) statShape[d] = 1;
  Tensor meanT(ElementType::f32, statShape), invT(ElementType::f32, statShape);
  const float* px = x.f32().data();
  float* py = y.f32().data();
  float* pm = meanT.f32().data();
  float* pv = invT.f32().data();
  for (int64_t o = 0; o < outer; ++o) {
    const float* s = px + o * inner;
    float* d = py + o * inner;
    double sum = 0;
    for (int64_t k = 0; k < inner; ++k) sum += s[k];
    double mean = inner ? sum / static_cast<double>(inner) : 0.0;
    double sq = 0;
    for (int64_t k = 0; k < inner; ++k) sq += (s[k] - mean) * (s[k] - mean);
    // With a positive eps inside the root, a constant block still gets a finite inverse, and its
    // output is just the bias.
    double inv = 1.0 / std::sqrt((inner ? sq / static_cast<double>(inner) : 0.0) + eps);
    for (int64_t k = 0; k < inner; ++k)
      d[k] = static_cast<float>((s[k] - mean) * inv) * scale[static_cast<size_t>(k)] + bias[static_cast<size_t>(k)];
    pm[o] = static_cast<float>(mean);
    // This output is the inverse standard deviation with eps included, not the variance.
    pv[o] = static_cast<float>(inv);
  }
  out[0] = std::move(y);
  // The mean and the inverse deviation are handed over only if out has room for them.
  if (out.size() > 1) out[1] = std::move(meanT);
  if (out.size() > 2) out[2] = std::move(invT);
}

void instanceNorm(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  if (x.size() == 0 && x.type() == ElementType::f32) {
    out[0] = x;  // nothing to normalise
    return;
  }
  if (x.rank() < 3) fail("InstanceNormalization needs an input of rank 3 or more");
  int64_t n = x.shape()[0], c = x.shape()[1], area = product(x.shape(), 2);
  std::vector<float> scale = toFloats(need(in, 1)), bias = toFloats(need(in, 2));
  if (static_cast<int64_t>(scale.size()) != c || bias.size() != scale.size())
    fail("scale and B must each have " + std::to_string(c) + " values");
  float eps = node.getFloat("epsilon", 1e-5f);
  Tensor y(ElementType::f32, x.shape());
  const float* px = x.f32().data();
  float* py = y.f32().data();
  // Batch and channel run as one counter: with c = 3, p = 4 is batch 1, channel 1, and p % c
  // recovers the channel for scale and bias.
  for (int64_t p = 0; p < n * c; ++p) {
    const float* s = px + p * area;
    float* d = py + p * area;
    double sum = 0, sq = 0;
    for (int64_t k = 0; k < area; ++k) sum += s[k];
    double mean = area ? sum / static_cast<double>(area) : 0.0;
    for (int64_t k = 0; k < area; ++k) sq += (s[k] - mean) * (s[k] - mean);
    double inv = 1.0 / std::sqrt((area ? sq / static_cast<double>(area) : 0.0) + eps);
    int64_t ch = p % c;
    for (int64_t k = 0; k < area; ++k) d[k] = static_cast<float>((s[k] - mean) * inv) * scale[ch] + bias[ch];
  }
  out[0] = std::move(y);
}

// mean and l2 accumulate exactly like sum and sumSquare, and differ only in a final step once all
// values are in.
enum class Reduce { sum, mean, max, min, prod, sumSquare, l2 };

// One element into a reduction's running value (NaN wins max and min).
inline void accumulate(Reduce kind, double& a, double v) {
  switch (kind) {
    case Reduce::sum: case Reduce::mean: a += v; break;
    case Reduce::sumSquare: case Reduce::l2: a += v * v; break;
    case Reduce::prod: a *= v; break;
    // Once the running value is NaN, no comparison with a number is true, so it stays NaN to the
    // end.
    case Reduce::max: a = (std::isnan(v) || v > a) ? v : a; break;
    case Reduce::min: a = (std::isnan(v) || v < a) ? v : a; break;
  }
}

// Reduction axes come from the attribute, or from input 1 where the opset moved them there.
std::vector<int64_t> reduceAxes(const Node& node, Inputs in, int64_t rank, bool axesAsInput, bool& noop) {
  std::vector<int64_t> axes = axesAsInput ? (has(in, 1) ? toInts(*in[1]) : std::vector<int64_t>{}) : node.getInts("axes");
  noop = false;
  // Without axes the reduction covers all of them, unless noop_with_empty_axes asks for the input
  // back. The axes are filled in even then, but reduce returns before using them.
  if (axes.empty()) {
    if (axesAsInput && node.getInt("noop_with_empty_axes", 0) != 0) noop = true;
    for (int64_t i = 0; i < rank; ++i) axes.push_back(i);
  }
  for (int64_t& a : axes) a = normAxis(a, rank);
  return axes;
}

// Floats reduced over neighbouring axes take a direct loop, and the rest go through a general walk
// over the elements. Both paths keep their running values in double and convert to the output type
// at the end.
void reduce(const Node& node, Inputs in, std::vector<Tensor>& out, Reduce kind, bool axesAsInput) {
  const Tensor& x = need(in, 0);
  bool noop = false;
  std::vector<int64_t> axes = reduceAxes(node, in, x.rank(), axesAsInput, noop);
  if (noop) {
    out[0] = x;
    return;
  }
  bool keep = node.getInt("keepdims", 1) != 0;
  // With flags, an axis that is given twice still counts once in the output shape.
  std::vector<bool> reduced(static_cast<size_t>(x.rank()), false);
  for (int64_t a : axes) reduced[static_cast<size_t>(a)] = true;
  std::vector<int64_t> kept;   // output shape with kept dims as 1
  std::vector<int64_t> final;  // output shape as returned
  // For [2, 3, 4] and axis 1, kept is [2, 1, 4], and final is the same with keepdims or [2, 4]
  // without it.
  for (size_t d = 0; d < reduced.size(); ++d) {
    kept.push_back(reduced[d] ? 1 : x.shape()[d]);
    if (!reduced[d]) final.push_back(x.shape()[d]);
    else if (keep) final.push_back(1);
  }
  // Fast path: f32 reduced over one contiguous block of axes, viewed as [outer, reduced, inner].
  std::vector<int64_t> sorted = axes;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Once sorted and without repeats, axes are neighbours exactly when their span equals their
  // count: 1 and 2 span 2, while 0 and 2 span 3. The empty test must come first, since back and
  // front need an element.
  bool block = x.type() == ElementType::f32 && !sorted.empty() && sorted.back() - sorted.front() + 1 == static_cast<int64_t>(sorted.size());
  if (block && x.size() > 0) {
    size_t a0 = static_cast<size_t>(sorted.front()), a1 = static_cast<size_t>(sorted.back()) + 1;
    // For [2, 3, 4, 5] reduced over axes 1 and 2 these are 2, 12 and 5.
    int64_t outer = product(x.shape(), 0, a0), red = product(x.shape(), a0, a1), inner = product(x.shape(), a1);
    Tensor y(ElementType::f32, final);
    const float* px = x.f32().data();
    float* py = y.f32().data();
    // Each start value is neutral for its operation, so the first element is not distorted.
    const double init = kind == Reduce::max ? -std::numeric_limits<double>::infinity()
                        : kind == Reduce::min ? std::numeric_limits<double>::infinity()
                        : kind == Reduce::prod ? 1.0 : 0.0;
    auto finish = [&](double a) {
      if (kind == Reduce::mean) a /= static_cast<double>(red);
      if (kind == Reduce::l2) a = std::sqrt(a);
      return static_cast<float>(a);
    };
    if (inner == 1) {
      // Each output is one contiguous run (a pooling over the last axis). Four runs at a time,
      // each summed in its own order as below (the same bits), so one run's additions need not
      // wait for another's and the running values stay in registers.
      constexpr int64_t kRuns = 4;
      int64_t o = 0;
      // With outer at 10, two rounds take runs 0 to 7 and the loop after them takes 8 and 9.
      for (; o + kRuns <= outer; o += kRuns) {
        double a[kRuns] = {init, init, init, init};
        const float* run = px + o * red;
        for (int64_t r = 0; r < red; ++r)
          for (int64_t k = 0; k < kRuns; ++k) accumulate(kind, a[k], run[k * red + r]);
        for (int64_t k = 0; k < kRuns; ++k) py[o + k] = finish(a[k]);
      }
      for (; o < outer; ++o) {
        double a = init;
        for (int64_t r = 0; r < red; ++r) accumulate(kind, a, px[o * red + r]);
        py[o] = finish(a);
      }
      out[0] = std::move(y);
      return;
    }
    // One running value per inner position lets the input be read row by row in memory order. They
    // are reset for each outer index.
    std::vector<double> acc(static_cast<size_t>(inner));
    for (int64_t o = 0; o < outer; ++o) {
      std::fill(acc.begin(), acc.end(), init);
      for (int64_t r = 0; r < red; ++r) {
        const float* row = px + (o * red + r) * inner;
        for (int64_t i = 0; i < inner; ++i) {
          double v = row[i];
          double& a = acc[static_cast<size_t>(i)];
          accumulate(kind, a, v);
        }
      }
      for (int64_t i = 0; i < inner; ++i) py[o * inner + i] = finish(acc[static_cast<size_t>(i)]);
    }
    out[0] = std::move(y);
    return;
  }
  bool isInt = x.type() != ElementType::f32;
  if (isInt && x.type() != ElementType::i64 && x.type() != ElementType::i32) fail("needs a numeric input");
  std::vector<double> acc(static_cast<size_t>(product(kept)),
                          kind == Reduce::max ? -std::numeric_limits<double>::infinity()
                          : kind == Reduce::min ? std::numeric_limits<double>::infinity()
                          : kind == Reduce::prod ? 1.0 : 0.0);
  // Strides come from kept, not final, so they line up with idx even without keepdims. For [2, 3,
  // 4] over axes 0 and 2, kept is [1, 3, 1] and element (1, 2, 3) goes to slot 2.
  std::vector<int64_t> keptStr = stridesOf(kept);
  std::vector<float> xf = toFloats(x);
  std::vector<int64_t> idx(x.shape().size(), 0);
  int64_t count = x.size();
  if (count > 0 && !acc.empty()) {
    for (int64_t e = 0; e < count; ++e) {
      int64_t o = 0;
      for (size_t d = 0; d < idx.size(); ++d)
        if (!reduced[d]) o += idx[d] * keptStr[d];
      double v = xf[static_cast<size_t>(e)];
      double& a = acc[static_cast<size_t>(o)];
      accumulate(kind, a, v);
      // Moves idx on like an odometer, in step with e: in shape [2, 3], (0, 2) becomes (1, 0).
      for (size_t d = idx.size(); d-- > 0;) {
        if (++idx[d] < x.shape()[d]) break;
        idx[d] = 0;
      }
    }
  }
  int64_t group = 1;
  for (int64_t a : axes) group *= x.shape()[static_cast<size_t>(a)];
  for (double& a : acc) {
    if (kind == Reduce::mean) a = group ? a / static_cast<double>(group) : std::nan("");
    if (kind == Reduce::l2) a = std::sqrt(a);
  }
  Tensor y(x.type(), final);
  // Dimensions of 1 do not change the order of the elements, so acc maps directly onto the output
  // whether or not they were kept.
  for (size_t i = 0; i < acc.size(); ++i) {
    if (x.type() == ElementType::f32) y.f32()[i] = static_cast<float>(acc[i]);
    else if (x.type() == ElementType::i64) y.i64()[i] = static_cast<int64_t>(acc[i]);
    else y.i32()[i] = static_cast<int32_t>(acc[i]);
  }
  out[0] = std::move(y);
}

void argExtreme(const Node& node, Inputs in, std::vector<Tensor>& out, bool isMax) {
  const Tensor& x = need(in, 0);
  int64_t axis = normAxis(node.getInt("axis", 0), x.rank());
  bool keep = node.getInt("keepdims", 1) != 0;
  bool last = node.getInt("select_last_index", 0) != 0;
  Around a = around(x.shape(), axis);
  // Without this check, position 0 would be returned for an axis that has no positions.
  if (a.size == 0) fail("cannot take the arg-extreme of an empty axis");
  std::vector<int64_t> shape = x.shape();
  if (keep) shape[static_cast<size_t>(axis)] = 1;
  else shape.erase(shape.begin() + axis);
  Tensor y(ElementType::i64, shape);
  std::vector<float> xf = toFloats(x);
  int64_t* py = y.i64().data();
  for (int64_t o = 0; o < a.outer; ++o)
    for (int64_t i = 0; i < a.inner; ++i) {
      const float* s = xf.data() + o * a.size * a.inner + i;
      int64_t best = 0;
      // Position 0 is the first candidate and a later one must beat it strictly, so ties keep the
      // earliest: ArgMax of [1, 5, 5] gives 1, or 2 when select_last_index is set.
      for (int64_t k = 1; k < a.size; ++k) {
        float v = s[k * a.inner], b = s[best * a.inner];
        bool better = isMax ? (v > b || (last && v == b)) : (v < b || (last && v == b));
        if (better) best = k;
      }
      // The stored value is the position along the axis, not an offset into the whole tensor.
      py[o * a.inner + i] = best;
    }
  out[0] = std::move(y);
}

}  // namespace

// The lambdas fill in the extra arguments, so one function can serve several operators under the
// common Kernel signature. Where axesAsInput is false, the axes attribute is read, which fits the
// opsets up to 17 that loading accepts.
void registerNormalisation(std::map<std::string, Kernel>& t) {
  t["Softmax"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { softmax(n, in, out, false); };
  t["LogSoftmax"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { softmax(n, in, out, true); };
  t["BatchNormalization"] = batchNorm;
  t["LayerNormalization"] = layerNorm;
  t["InstanceNormalization"] = instanceNorm;
  // ReduceSum took its axes as an input from opset 13; the others only from 18.
  t["ReduceSum"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { reduce(n, in, out, Reduce::sum, n.opset >= 13); };
  t["ReduceMean"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { reduce(n, in, out, Reduce::mean, false); };
  t["ReduceMax"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { reduce(n, in, out, Reduce::max, false); };
  t["ReduceMin"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { reduce(n, in, out, Reduce::min, false); };
  t["ReduceProd"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { reduce(n, in, out, Reduce::prod, false); };
  t["ReduceSumSquare"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { reduce(n, in, out, Reduce::sumSquare, false); };
  t["ReduceL2"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { reduce(n, in, out, Reduce::l2, false); };
  t["ArgMax"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { argExtreme(n, in, out, true); };
  t["ArgMin"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { argExtreme(n, in, out, false); };
}

}  // namespace plumo::onnx::detail
