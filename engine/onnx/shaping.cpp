// Operators that move, select or create data without arithmetic on it, plus Resize.
// Every index and size read from a tensor is checked against the data it addresses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/onnx/kernel.h"

namespace plumo::onnx::detail {

namespace {

// Builds the outputs of operators that reshape, reorder, pick, repeat or fill tensor elements. A
// kernel typically settles and checks the output shape first and then copies elements by their
// width in bytes, so that one loop serves several element types. Pure shape changes go through
// Tensor::reshaped without a copy loop. Slice and Expand both end in strided, the two gather
// kernels share indicesIn, and several loops count through positions like an odometer with the
// last axis fastest. Resize is the one that weighs values, axis by axis, with the taps
// resampleTaps works out.
size_t widthOf(ElementType t) {
  switch (t) {
    case ElementType::f32: case ElementType::i32: return 4;
    case ElementType::i64: return 8;
    case ElementType::boolean: return 1;
    default: fail("unsupported element type");
  }
}

// The constness of the argument picks the overload: inputs arrive const and are read through raw,
// while outputs under construction go through mutableRaw.
const std::byte* bytesOf(const Tensor& t) { return static_cast<const std::byte*>(t.raw()); }
std::byte* bytesOf(Tensor& t) { return static_cast<std::byte*>(t.mutableRaw()); }

// Also serves Dropout, whose data passes through unchanged.
void identity(const Node&, Inputs in, std::vector<Tensor>& out) {
  out[0] = need(in, 0);
  // Dropout's optional mask: everything kept.
  if (out.size() > 1) {
    Tensor mask(ElementType::boolean, need(in, 0).shape());
    for (uint8_t& b : mask.boolean()) b = 1;
    out[1] = std::move(mask);
  }
}

// Resolves copied and inferred sizes before reshaping. For an input [2, 3, 4] and shape {0, -1},
// the 0 copies the 2, known becomes 2 and the -1 becomes 24 / 2 = 12.
void reshape(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  std::vector<int64_t> shape = toInts(need(in, 1));
  bool allowZero = node.getInt("allowzero", 0) != 0;
  int64_t known = 1, infer = -1;
  for (size_t i = 0; i < shape.size(); ++i) {
    // With allowzero set, 0 is an ordinary size and goes to the last branch, where it makes known
    // 0.
    if (shape[i] == 0 && !allowZero) {
      if (i >= x.shape().size()) fail("shape " + formatDims(shape) + " copies a dimension the input lacks");
      shape[i] = x.shape()[i];
    }
    if (shape[i] == -1) {
      if (infer >= 0) fail("shape " + formatDims(shape) + " has more than one -1");
      infer = static_cast<int64_t>(i);
    } else if (shape[i] < 0) {
      fail("shape " + formatDims(shape) + " has a negative size");
    } else {
      // Testing by division finds an overflow before the multiplication can cause it; the test for
      // 0 keeps the division defined.
      if (shape[i] != 0 && known > std::numeric_limits<int64_t>::max() / shape[i])
        fail("cannot reshape " + formatDims(x.shape()) + " to " + formatDims(shape));
      known *= shape[i];
      // An empty input is let through, since a size of 0 may still follow and bring the product
      // down to 0.
      if (known > x.size() && x.size() > 0) fail("cannot reshape " + formatDims(x.shape()) + " to " + formatDims(shape));
    }
  }
  if (infer >= 0) {
    // If known is 0, no single value fits the -1, and the remainder would divide by zero.
    if (known == 0 || x.size() % known != 0) fail("cannot reshape " + formatDims(x.shape()) + " to " + formatDims(shape));
    shape[static_cast<size_t>(infer)] = x.size() / known;
  }
  out[0] = x.reshaped(shape);
}

void flatten(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  int64_t axis = node.getInt("axis", 1);
  // The axis may equal the rank, which puts all axes into the first size. For [2, 3, 4], axis 2
  // gives [6, 4].
  if (axis < -x.rank() || axis > x.rank()) fail("axis is out of range");
  if (axis < 0) axis += x.rank();
  out[0] = x.reshaped({product(x.shape(), 0, static_cast<size_t>(axis)), product(x.shape(), static_cast<size_t>(axis))});
}

// The axes come from an input from the given opset on and from the attribute before it. An empty
// result means that none were named: squeeze then drops all axes of length 1 and unsqueeze adds
// none.
std::vector<int64_t> axesOf(const Node& node, Inputs in, size_t inputIndex, int opsetMovedToInput) {
  if (node.opset >= opsetMovedToInput) return has(in, inputIndex) ? toInts(*in[inputIndex]) : std::vector<int64_t>{};
  return node.getInts("axes");
}

void squeeze(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  std::vector<int64_t> axes = axesOf(node, in, 1, 13);
  std::vector<bool> drop(static_cast<size_t>(x.rank()), false);
  if (axes.empty())
    for (size_t d = 0; d < drop.size(); ++d) drop[d] = x.shape()[d] == 1;
  for (int64_t a : axes) {
    int64_t ax = normAxis(a, x.rank());
    if (x.shape()[static_cast<size_t>(ax)] != 1) fail("cannot squeeze axis " + std::to_string(a) + " of " + formatDims(x.shape()));
    // Marking axes instead of erasing them keeps the positions valid, so they may be named in any
    // order or more than once.
    drop[static_cast<size_t>(ax)] = true;
  }
  std::vector<int64_t> shape;
  for (size_t d = 0; d < drop.size(); ++d)
    if (!drop[d]) shape.push_back(x.shape()[d]);
  out[0] = x.reshaped(shape);
}

void unsqueeze(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  std::vector<int64_t> axes = axesOf(node, in, 1, 13);
  // The axes count within the result, so negative ones start from its end: [3, 4] with axes {0,
  // -1} has result rank 4 and becomes [1, 3, 4, 1].
  int64_t rank = x.rank() + static_cast<int64_t>(axes.size());
  std::vector<bool> added(static_cast<size_t>(rank), false);
  for (int64_t a : axes) {
    int64_t ax = normAxis(a, rank);
    // rank has counted each named axis once. With a repeat, fewer axes would be marked than
    // counted, and src would run past the end of x's shape.
    if (added[static_cast<size_t>(ax)]) fail("axis " + std::to_string(a) + " is given twice");
    added[static_cast<size_t>(ax)] = true;
  }
  std::vector<int64_t> shape;
  size_t src = 0;
  for (int64_t d = 0; d < rank; ++d) shape.push_back(added[static_cast<size_t>(d)] ? 1 : x.shape()[src++]);
  out[0] = x.reshaped(shape);
}

// Axis i of the result is axis perm[i] of the input; without perm the axes are reversed.
void transpose(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  size_t rank = x.shape().size();
  std::vector<int64_t> perm = node.getInts("perm");
  if (perm.empty())
    for (size_t i = 0; i < rank; ++i) perm.push_back(static_cast<int64_t>(rank - 1 - i));
  if (perm.size() != rank) fail("perm must have " + std::to_string(rank) + " entries");
  std::vector<bool> used(rank, false);
  for (int64_t& p : perm) {
    // Stored back without negative values, because the code below indexes with perm directly.
    p = normAxis(p, static_cast<int64_t>(rank));
    if (used[static_cast<size_t>(p)]) fail("perm repeats an axis");
    used[static_cast<size_t>(p)] = true;
  }
  std::vector<int64_t> shape(rank);
  for (size_t i = 0; i < rank; ++i) shape[i] = x.shape()[static_cast<size_t>(perm[i])];
  // Moving only axes of length 1 (as between a recurrent layer's [S, dirs, 1, H] and [S, 1, dirs, H])
  // keeps the element order: the result shares the data.
  int64_t lastMoved = -1;
  bool sameOrder = true;
  for (int64_t p : perm)
    if (x.shape()[static_cast<size_t>(p)] != 1) {
      // On [5, 2, 1, 8], perm {0, 2, 1, 3} meets the longer axes in the rising order 0, 1, 3, so
      // no element moves. On [5, 2, 3, 8] it meets 0, 2, 1, 3 and has to copy.
      sameOrder = sameOrder && p > lastMoved;
      lastMoved = p;
    }
  if (rank < 2 || sameOrder) {
    out[0] = x.reshaped(shape);
    return;
  }
  Tensor y(x.type(), shape);
  size_t w = widthOf(x.type());
  std::vector<int64_t> inStr = stridesOf(x.shape()), st(rank);
  // st[i] is how far the input offset moves for one step along result axis i. Turning [2, 3] into
  // [3, 2] gives st = {1, 3}, so the second result row reads input elements 1 and 4.
  for (size_t i = 0; i < rank; ++i) st[i] = inStr[static_cast<size_t>(perm[i])];
  const std::byte* src = bytesOf(x);
  std::byte* dst = bytesOf(y);
  std::vector<int64_t> idx(rank, 0);
  int64_t off = 0;
  const int64_t n = y.size();
  const int64_t inner = shape[rank - 1], innerStep = st[rank - 1];
  // An axis of length 0 makes n 0 as well, so the loop is not entered with a step of 0.
  for (int64_t o = 0; o < n; o += inner) {
    if (w == 4) {
      const float* s = reinterpret_cast<const float*>(src);
      float* d = reinterpret_cast<float*>(dst) + o;
      for (int64_t k = 0; k < inner; ++k) d[k] = s[off + k * innerStep];
    } else {
      for (int64_t k = 0; k < inner; ++k) std::memcpy(dst + (o + k) * w, src + (off + k * innerStep) * w, w);
    }
    // Moves to the next row of the result by counting up the outer axes. An axis that wraps takes
    // back its shape[d] - 1 steps, which keeps off right without computing it anew.
    for (size_t d = rank - 1; d-- > 0;) {
      if (++idx[d] < shape[d]) {
        off += st[d];
        break;
      }
      off -= st[d] * (shape[d] - 1);
      idx[d] = 0;
    }
  }
  out[0] = std::move(y);
}

void concat(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& first = need(in, 0);
  int64_t axis = normAxis(node.getInt("axis", 0), first.rank());
  std::vector<int64_t> shape = first.shape();
  // The joined axis starts at 0 because the loop adds the length of each input, the first one
  // included.
  shape[static_cast<size_t>(axis)] = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const Tensor& t = need(in, i);
    if (t.type() != first.type() || t.rank() != first.rank()) fail("inputs differ in element type or rank");
    for (size_t d = 0; d < shape.size(); ++d)
      if (static_cast<int64_t>(d) != axis && t.shape()[d] != first.shape()[d])
        fail("shapes " + formatDims(first.shape()) + " and " + formatDims(t.shape()) + " do not concatenate");
    shape[static_cast<size_t>(axis)] += t.shape()[static_cast<size_t>(axis)];
  }
  Tensor y(first.type(), shape);
  size_t w = widthOf(first.type());
  int64_t outer = product(shape, 0, static_cast<size_t>(axis)), inner = product(shape, static_cast<size_t>(axis) + 1);
  std::byte* dst = bytesOf(y);
  int64_t rowOut = shape[static_cast<size_t>(axis)] * inner;
  // Offset inside an output row where the current input goes. Joining [2, 3] and [2, 2] on axis 1
  // gives rows of 5, with the first input at 0 and the second at 3.
  int64_t at = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const Tensor& t = *in[i];
    int64_t row = t.shape()[static_cast<size_t>(axis)] * inner;
    const std::byte* src = bytesOf(t);
    // An input that is empty along the axis adds nothing, and its data is not read.
    if (row == 0) continue;
    for (int64_t o = 0; o < outer; ++o) std::memcpy(dst + (o * rowOut + at) * w, src + o * row * w, static_cast<size_t>(row) * w);
    at += row;
  }
  out[0] = std::move(y);
}

void split(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  int64_t axis = normAxis(node.getInt("axis", 0), x.rank());
  int64_t total = x.shape()[static_cast<size_t>(axis)];
  std::vector<int64_t> parts = node.opset >= 13 ? (has(in, 1) ? toInts(*in[1]) : std::vector<int64_t>{}) : node.getInts("split");
  // The number of outputs decides the number of parts. Without given sizes the axis must divide
  // evenly among them.
  int64_t count = static_cast<int64_t>(out.size());
  if (parts.empty()) {
    if (total % count != 0) fail("axis of size " + std::to_string(total) + " does not split into " + std::to_string(count));
    parts.assign(static_cast<size_t>(count), total / count);
  }
  if (static_cast<int64_t>(parts.size()) != count) fail("split must give one size per output");
  int64_t sum = 0;
  for (int64_t p : parts) {
    if (p < 0) fail("split sizes must not be negative");
    sum += p;
  }
  // The parts must cover the axis exactly: a larger sum would make the copy below read past a row,
  // and a smaller one would drop elements.
  if (sum != total) fail("split sizes add up to " + std::to_string(sum) + ", not " + std::to_string(total));
  size_t w = widthOf(x.type());
  int64_t outer = product(x.shape(), 0, static_cast<size_t>(axis)), inner = product(x.shape(), static_cast<size_t>(axis) + 1);
  const std::byte* src = bytesOf(x);
  int64_t at = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    std::vector<int64_t> shape = x.shape();
    shape[static_cast<size_t>(axis)] = parts[k];
    Tensor y(x.type(), shape);
    std::byte* dst = bytesOf(y);
    int64_t row = parts[k] * inner;
    // Each outer block gives one run per part. An axis of 5 split into {2, 3} with inner 1 makes
    // the second part read 3 elements from o * 5 + 2.
    for (int64_t o = 0; o < outer && row > 0; ++o)
      std::memcpy(dst + o * row * w, src + (o * total * inner + at) * w, static_cast<size_t>(row) * w);
    at += row;
    out[k] = std::move(y);
  }
}

// Copies a strided selection: out index i along dim d reads input index start[d] + i * step[d].
Tensor strided(const Tensor& x, const std::vector<int64_t>& shape, const std::vector<int64_t>& start,
               const std::vector<int64_t>& step) {
  // Steps may be negative, as Slice allows, or 0, which repeats an element for Expand. Nothing is
  // checked here, so the caller must make sure that the selected indices lie inside x.
  Tensor y(x.type(), shape);
  size_t w = widthOf(x.type());
  size_t rank = shape.size();
  if (y.size() == 0) return y;
  std::vector<int64_t> str = stridesOf(x.shape());
  int64_t base = 0;
  for (size_t d = 0; d < rank; ++d) base += start[d] * str[d];
  const std::byte* src = bytesOf(x);
  std::byte* dst = bytesOf(y);
  // A scalar has no last axis, which the code below takes for its inner loop.
  if (rank == 0) {
    std::memcpy(dst, src, w);
    return y;
  }
  std::vector<int64_t> idx(rank, 0);
  int64_t off = base;
  int64_t inner = shape[rank - 1], innerStep = step[rank - 1] * str[rank - 1];
  for (int64_t o = 0; o < y.size(); o += inner) {
    // Only neighbouring elements can go in one copy; repeated, skipped or reversed ones go one at
    // a time.
    if (innerStep == 1) std::memcpy(dst + o * w, src + off * w, static_cast<size_t>(inner) * w);
    else
      for (int64_t k = 0; k < inner; ++k) std::memcpy(dst + (o + k) * w, src + (off + k * innerStep) * w, w);
    for (size_t d = rank - 1; d-- > 0;) {
      if (++idx[d] < shape[d]) {
        off += step[d] * str[d];
        break;
      }
      off -= step[d] * str[d] * (shape[d] - 1);
      idx[d] = 0;
    }
  }
  return y;
}

void slice(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  size_t rank = x.shape().size();
  std::vector<int64_t> starts = node.opset >= 10 ? toInts(need(in, 1)) : node.getInts("starts");
  std::vector<int64_t> ends = node.opset >= 10 ? toInts(need(in, 2)) : node.getInts("ends");
  std::vector<int64_t> axes = has(in, 3) ? toInts(*in[3]) : std::vector<int64_t>{};
  std::vector<int64_t> steps = has(in, 4) ? toInts(*in[4]) : std::vector<int64_t>{};
  if (axes.empty())
    for (size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<int64_t>(i));
  if (steps.empty()) steps.assign(starts.size(), 1);
  if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
    fail("starts, ends, axes and steps differ in length");
  std::vector<int64_t> shape = x.shape(), start(rank, 0), step(rank, 1);
  std::vector<bool> seen(rank, false);
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t a = static_cast<size_t>(normAxis(axes[i], static_cast<int64_t>(rank)));
    // A second entry for the same axis would overwrite the shape, start and step set by the first.
    if (seen[a]) fail("an axis is sliced twice");
    seen[a] = true;
    int64_t dim = x.shape()[a], st = steps[i];
    if (st == 0) fail("slice step must not be 0");
    int64_t s = starts[i], e = ends[i];
    if (s < 0) s = std::max<int64_t>(s, std::numeric_limits<int64_t>::min() / 2) + dim;
    if (e < 0) e = std::max<int64_t>(e, std::numeric_limits<int64_t>::min() / 2) + dim;
    if (st > 0) {
      s = std::clamp<int64_t>(s, 0, dim);
      e = std::clamp<int64_t>(e, 0, dim);
      // The count rounds up so that a last partial step still yields an element: start 2, end 9
      // and step 3 on an axis of 10 give (7 + 2) / 3 = 3 elements, at 2, 5 and 8.
      shape[a] = e > s ? (e - s + st - 1) / st : 0;
    } else {
      s = std::clamp<int64_t>(s, -1, dim - 1);
      // Going backwards the end is still excluded, so -1 is needed to include element 0. On an
      // axis of 5, start 4, a clamped end of -1 and step -2 give (5 + 2 - 1) / 2 = 3 elements: 4,
      // 2, 0.
      e = std::clamp<int64_t>(e, -1, dim - 1);
      shape[a] = s > e ? (s - e + (-st) - 1) / (-st) : 0;
    }
    start[a] = shape[a] ? s : 0;
    step[a] = st;
  }
  out[0] = strided(x, shape, start, step);
}

// Reads the indices as a flat list and turns negative ones into positions from the end, so -1 on
// an axis of 5 becomes 4. The callers build copy offsets from the results and rely on this range
// test; with dim 0 any index fails.
std::vector<int64_t> indicesIn(const Tensor& t, int64_t dim) {
  std::vector<int64_t> v = toInts(t);
  for (int64_t& i : v) {
    if (i < -dim || i >= dim) fail("index " + std::to_string(i) + " is out of range for size " + std::to_string(dim));
    if (i < 0) i += dim;
  }
  return v;
}

void gather(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  const Tensor& ind = need(in, 1);
  int64_t axis = normAxis(node.getInt("axis", 0), x.rank());
  int64_t dim = x.shape()[static_cast<size_t>(axis)];
  std::vector<int64_t> idx = indicesIn(ind, dim);
  // The whole shape of the indices replaces the axis: data [5, 4] with indices [2, 3] on axis 0
  // gives [2, 3, 4]. A scalar index removes the axis.
  std::vector<int64_t> shape(x.shape().begin(), x.shape().begin() + axis);
  shape.insert(shape.end(), ind.shape().begin(), ind.shape().end());
  shape.insert(shape.end(), x.shape().begin() + axis + 1, x.shape().end());
  Tensor y(x.type(), shape);
  size_t w = widthOf(x.type());
  int64_t outer = product(x.shape(), 0, static_cast<size_t>(axis)), inner = product(x.shape(), static_cast<size_t>(axis) + 1);
  const std::byte* src = bytesOf(x);
  std::byte* dst = bytesOf(y);
  size_t block = static_cast<size_t>(inner) * w;
  // Everything behind the axis is contiguous, so each index copies one block. An empty block skips
  // the loops.
  for (int64_t o = 0; o < outer && block > 0; ++o)
    for (size_t k = 0; k < idx.size(); ++k)
      std::memcpy(dst + (o * static_cast<int64_t>(idx.size()) + static_cast<int64_t>(k)) * inner * w,
                  src + (o * dim + idx[k]) * inner * w, block);
  out[0] = std::move(y);
}

void gatherElements(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  const Tensor& ind = need(in, 1);
  if (ind.rank() != x.rank()) fail("indices must have the data's rank");
  int64_t axis = normAxis(node.getInt("axis", 0), x.rank());
  int64_t dim = x.shape()[static_cast<size_t>(axis)];
  // Away from the axis, positions in the indices are used directly as positions in the data, so
  // they must not reach further. Along the axis any length is fine, since the index values
  // themselves are checked.
  for (size_t d = 0; d < ind.shape().size(); ++d)
    if (static_cast<int64_t>(d) != axis && ind.shape()[d] > x.shape()[d]) fail("indices exceed the data's shape");
  std::vector<int64_t> idx = indicesIn(ind, dim);
  Tensor y(x.type(), ind.shape());
  size_t w = widthOf(x.type());
  std::vector<int64_t> xs = stridesOf(x.shape());
  std::vector<int64_t> pos(ind.shape().size(), 0);
  const std::byte* src = bytesOf(x);
  std::byte* dst = bytesOf(y);
  for (int64_t e = 0; e < y.size(); ++e) {
    int64_t off = 0;
    // The index takes the place of the position on the axis and the other positions stay. For data
    // {{1, 2}, {3, 4}}, axis 0 and indices {{1, 0}}, the result is {{3, 2}}.
    for (size_t d = 0; d < pos.size(); ++d) off += (static_cast<int64_t>(d) == axis ? idx[static_cast<size_t>(e)] : pos[d]) * xs[d];
    std::memcpy(dst + e * w, src + off * w, w);
    for (size_t d = pos.size(); d-- > 0;) {
      if (++pos[d] < ind.shape()[d]) break;
      pos[d] = 0;
    }
  }
  out[0] = std::move(y);
}

// Broadcast copy of x into `shape` (x's shape must broadcast to it).
Tensor broadcastTo(const Tensor& x, const std::vector<int64_t>& shape) {
  // Shapes are matched from the last axis, so a shorter one gets leading 1s.
  std::vector<int64_t> xs = x.shape();
  while (xs.size() < shape.size()) xs.insert(xs.begin(), 1);
  std::vector<int64_t> start(shape.size(), 0), step(shape.size(), 1);
  // Step 0 makes strided read the single element of such an axis again for each position of the
  // result.
  for (size_t d = 0; d < shape.size(); ++d)
    if (xs[d] == 1) step[d] = 0;
  return strided(x.reshaped(xs), shape, start, step);
}

void expand(const Node&, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  std::vector<int64_t> target = toInts(need(in, 1));
  for (int64_t d : target)
    if (d < 0) fail("Expand shape " + formatDims(target) + " has a negative size");
  // The result is the common broadcast shape, not always the target itself: [3, 1] expanded to {2,
  // 1, 4} gives [2, 3, 4], since a 1 in the target keeps the input's length.
  out[0] = broadcastTo(x, broadcastShapes(x.shape(), target));
}

void tile(const Node&, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  std::vector<int64_t> reps = toInts(need(in, 1));
  if (static_cast<int64_t>(reps.size()) != x.rank()) fail("repeats must have one value per axis");
  std::vector<int64_t> shape = x.shape();
  for (size_t d = 0; d < shape.size(); ++d) {
    if (reps[d] < 0) fail("repeats must not be negative");
    // Bounds each axis to the 32-bit range before the multiplication, so the product cannot wrap
    // around. A repeat of 0 skips the test and leaves the axis empty.
    if (reps[d] && shape[d] > std::numeric_limits<int32_t>::max() / std::max<int64_t>(reps[d], 1)) fail("Tile result is too large");
    shape[d] *= reps[d];
  }
  Tensor y(x.type(), shape);
  size_t w = widthOf(x.type());
  std::vector<int64_t> xs = stridesOf(x.shape());
  std::vector<int64_t> pos(shape.size(), 0);
  const std::byte* src = bytesOf(x);
  std::byte* dst = bytesOf(y);
  for (int64_t e = 0; e < y.size(); ++e) {
    int64_t off = 0;
    // Positions wrap at the input's length: an axis of 3 repeated twice reads 0, 1, 2, 0, 1, 2.
    // The remainder never divides by 0, because an empty input axis also leaves y without
    // elements.
    for (size_t d = 0; d < pos.size(); ++d) off += (pos[d] % x.shape()[d]) * xs[d];
    std::memcpy(dst + e * w, src + off * w, w);
    for (size_t d = pos.size(); d-- > 0;) {
      if (++pos[d] < shape[d]) break;
      pos[d] = 0;
    }
  }
  out[0] = std::move(y);
}

void pad(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  size_t rank = x.shape().size();
  // All leading amounts come first and then all trailing ones, so axis d uses pads[d] and pads[d +
  // rank]. Negative amounts crop.
  std::vector<int64_t> pads = has(in, 1) ? toInts(*in[1]) : node.getInts("pads");
  if (pads.size() != 2 * rank) fail("pads must have " + std::to_string(2 * rank) + " values");
  std::string mode = node.getString("mode", "constant");
  if (mode != "constant" && mode != "reflect" && mode != "edge") fail("pad mode " + mode + " is not supported");
  std::vector<int64_t> shape(rank);
  for (size_t d = 0; d < rank; ++d) {
    shape[d] = x.shape()[d] + pads[d] + pads[d + rank];
    if (shape[d] < 0) fail("pads remove more than the input holds");
    // The other two modes take their values from the axis itself, so it needs an element to take.
    if (mode != "constant" && x.shape()[d] == 0 && shape[d] > 0) fail("cannot " + mode + "-pad an empty axis");
    // Mirroring does not repeat the edge element, so an axis of n has n - 1 elements to offer on
    // each side.
    if (mode == "reflect" && (pads[d] >= x.shape()[d] || pads[d + rank] >= x.shape()[d]) && (pads[d] > 0 || pads[d + rank] > 0))
      fail("reflect pads must be smaller than the axis");
  }
  Tensor y(x.type(), shape);
  size_t w = widthOf(x.type());
  // One element of the input's type, which stays zero unless the node supplies a value.
  Tensor fill(x.type(), {1});
  if (has(in, 2) && in[2]->size() > 0) {
    if (in[2]->type() != x.type()) fail("constant_value must have the input's element type");
    std::memcpy(bytesOf(fill), bytesOf(*in[2]), w);
  } else if (x.type() == ElementType::f32) {
    fill.f32()[0] = node.getFloat("value", 0.0f);
  }
  std::vector<int64_t> xs = stridesOf(x.shape());
  std::vector<int64_t> pos(rank, 0);
  const std::byte* src = bytesOf(x);
  std::byte* dst = bytesOf(y);
  for (int64_t e = 0; e < y.size(); ++e) {
    int64_t off = 0;
    bool outside = false;
    for (size_t d = 0; d < rank; ++d) {
      // i is the matching position in the input; it is negative in the leading pad and n or more
      // in the trailing one.
      int64_t i = pos[d] - pads[d], n = x.shape()[d];
      if (i < 0 || i >= n) {
        if (mode == "constant") outside = true;
        else if (mode == "edge") i = i < 0 ? 0 : n - 1;
        else {
          int64_t period = 2 * (n - 1);
          // An axis with one element has nothing to mirror, and a period of 0 would be a division
          // by zero below.
          if (period == 0) i = 0;
          else {
            // The remainder is taken twice because % keeps the sign. With n = 4 and period 6,
            // position -2 becomes 4 and then 6 - 4 = 2, and position 5 becomes 6 - 5 = 1.
            i = ((i % period) + period) % period;
            if (i >= n) i = period - i;
          }
        }
      }
      off += i * xs[d];
    }
    // For an outside position off is not a real input offset, so the fill element is read instead.
    std::memcpy(dst + e * w, outside ? bytesOf(fill) : src + off * w, w);
    for (size_t d = rank; d-- > 0;) {
      if (++pos[d] < shape[d]) break;
      pos[d] = 0;
    }
  }
  out[0] = std::move(y);
}

void shapeOf(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  int64_t rank = x.rank();
  int64_t start = node.getInt("start", 0), end = node.getInt("end", rank);
  if (start < 0) start += rank;
  if (end < 0) end += rank;
  start = std::clamp<int64_t>(start, 0, rank);
  end = std::clamp<int64_t>(end, 0, rank);
  // An end before the start gives an empty list; without the max the iterators would be out of
  // order.
  std::vector<int64_t> dims(x.shape().begin() + start, x.shape().begin() + std::max(start, end));
  out[0] = Tensor::i64({static_cast<int64_t>(dims.size())}, dims);
}

void sizeOf(const Node&, Inputs in, std::vector<Tensor>& out) { out[0] = Tensor::scalarI64(need(in, 0).size()); }

void constantOfShape(const Node& node, Inputs in, std::vector<Tensor>& out) {
  std::vector<int64_t> shape = toInts(need(in, 0));
  const Attribute* value = node.find("value");
  // Without the attribute the result is f32 and keeps the zeros it is created with.
  ElementType type = value ? value->tensorValue.type() : ElementType::f32;
  if (value && value->tensorValue.size() != 1) fail("value must hold one element");
  Tensor y(type, shape);
  if (value) {
    size_t w = widthOf(type);
    std::byte* dst = bytesOf(y);
    for (int64_t e = 0; e < y.size(); ++e) std::memcpy(dst + e * w, value->tensorValue.raw(), w);
  }
  out[0] = std::move(y);
}

void range(const Node&, Inputs in, std::vector<Tensor>& out) {
  const Tensor& s = need(in, 0);
  const Tensor& l = need(in, 1);
  const Tensor& d = need(in, 2);
  if (s.size() != 1 || l.size() != 1 || d.size() != 1) fail("start, limit and delta must be scalars");
  if (s.type() != l.type() || s.type() != d.type()) fail("start, limit and delta differ in element type");
  if (s.type() == ElementType::f32) {
    float a = s.f32()[0], b = l.f32()[0], step = d.f32()[0];
    if (step == 0) fail("delta must not be 0");
    // The limit is excluded and a partial step counts: 0 to 10 by 3 gives ceil(3.33) = 4 values,
    // 0, 3, 6 and 9. A delta pointing away from the limit gives a negative count, which becomes 0
    // below.
    double n = std::ceil((static_cast<double>(b) - a) / step);
    if (!(n < 1e9)) n = std::isnan(n) ? 0 : 1e9;  // Tensor checks the real limit
    Tensor y(ElementType::f32, {std::max<int64_t>(0, static_cast<int64_t>(n))});
    auto v = y.f32();
    // Multiplying from the start value keeps rounding errors from piling up, as they would with
    // repeated addition.
    for (size_t i = 0; i < v.size(); ++i) v[i] = a + static_cast<float>(i) * step;
    out[0] = std::move(y);
    return;
  }
  std::vector<int64_t> a = toInts(s), b = toInts(l), st = toInts(d);
  if (st[0] == 0) fail("delta must not be 0");
  // The difference is taken in floating point because two distant 64-bit values could overflow an
  // integer subtraction.
  long double n = std::ceil((static_cast<long double>(b[0]) - a[0]) / st[0]);
  int64_t count = n <= 0 ? 0 : n > 1e12L ? int64_t{1} << 40 : static_cast<int64_t>(n);
  Tensor y(s.type(), {count});
  for (int64_t i = 0; i < count; ++i) {
    int64_t v = a[0] + i * st[0];
    if (s.type() == ElementType::i64) y.i64()[static_cast<size_t>(i)] = v;
    else y.i32()[static_cast<size_t>(i)] = static_cast<int32_t>(v);
  }
  out[0] = std::move(y);
}

// The first attribute found in this order supplies the value; a node with none of them fails.
void constant(const Node& node, Inputs, std::vector<Tensor>& out) {
  if (const Attribute* a = node.find("value")) {
    if (a->kind != Attribute::t) fail("value must be a tensor");
    out[0] = a->tensorValue;
  } else if (const Attribute* f = node.find("value_float")) {
    out[0] = Tensor::scalarF32(f->floatValue);
  } else if (const Attribute* fs = node.find("value_floats")) {
    out[0] = Tensor::f32({static_cast<int64_t>(fs->floatList.size())}, fs->floatList);
  } else if (const Attribute* i = node.find("value_int")) {
    out[0] = Tensor::scalarI64(i->intValue);
  } else if (const Attribute* is = node.find("value_ints")) {
    out[0] = Tensor::i64({static_cast<int64_t>(is->intList.size())}, is->intList);
  } else {
    fail("Constant has no supported value attribute");
  }
}

// One output position of a 1-D resampling: input taps and their weights.
struct Taps {
  // Only the first count entries are filled: 1 for nearest, 2 for linear and 4 for cubic.
  int64_t index[4];
  float weight[4];
  int count;
};

// Maps each output position to a coordinate x on the input axis and turns it into taps. Indices
// are clamped to the axis, so resize can read them without tests. inSize must be at least 1, which
// resize makes sure of.
std::vector<Taps> resampleTaps(const Node& node, int64_t inSize, int64_t outSize, float scale, const std::string& mode) {
  std::string ct = node.getString("coordinate_transformation_mode", "half_pixel");
  std::string nearest = node.getString("nearest_mode", "round_prefer_floor");
  float a = node.getFloat("cubic_coeff_a", -0.75f);
  bool exclude = node.getInt("exclude_outside", 0) != 0;
  checkScratch(outSize, sizeof(Taps));
  std::vector<Taps> taps(static_cast<size_t>(outSize));
  for (int64_t o = 0; o < outSize; ++o) {
    double x;
    // Pixel centres lie at half positions. Growing 2 elements to 4 (scale 2) puts the outputs at
    // -0.25, 0.25, 0.75 and 1.25.
    if (ct == "half_pixel") x = (o + 0.5) / scale - 0.5;
    else if (ct == "pytorch_half_pixel") x = outSize > 1 ? (o + 0.5) / scale - 0.5 : 0.0;
    else if (ct == "align_corners") x = outSize == 1 ? 0.0 : static_cast<double>(o) * (inSize - 1) / (outSize - 1);
    else if (ct == "asymmetric") x = o / static_cast<double>(scale);
    else if (ct == "tf_half_pixel_for_nearest") x = (o + 0.5) / scale;
    else fail("coordinate_transformation_mode " + ct + " is not supported");
    Taps& t = taps[static_cast<size_t>(o)];
    if (mode == "nearest") {
      double r;
      // std::round sends halves away from zero, so an exact half needs its own case to go down:
      // 2.5 gives 2 here and 3 with round_prefer_ceil.
      if (nearest == "round_prefer_floor") r = (x - std::floor(x) == 0.5) ? std::floor(x) : std::round(x);
      else if (nearest == "round_prefer_ceil") r = std::round(x);
      else if (nearest == "floor") r = std::floor(x);
      else if (nearest == "ceil") r = std::ceil(x);
      else fail("nearest_mode " + nearest + " is not supported");
      t.count = 1;
      t.index[0] = std::clamp<int64_t>(static_cast<int64_t>(r), 0, inSize - 1);
      t.weight[0] = 1.0f;
    } else if (mode == "linear") {
      // Clamping first gives the edge element the full weight beyond the ends: with 2 elements, x
      // = 1.25 becomes 1 and both taps point at element 1 with weights 1 and 0.
      x = std::clamp(x, 0.0, static_cast<double>(inSize - 1));
      int64_t i0 = static_cast<int64_t>(std::floor(x));
      int64_t i1 = std::min(i0 + 1, inSize - 1);
      float f = static_cast<float>(x - static_cast<double>(i0));
      t.count = 2;
      t.index[0] = i0;
      t.index[1] = i1;
      t.weight[0] = 1.0f - f;
      t.weight[1] = f;
    } else if (mode == "cubic") {
      int64_t i = static_cast<int64_t>(std::floor(x));
      double f = x - static_cast<double>(i);
      // Weight of a tap at distance d. It is 1 at distance 0 and falls to 0 at 1 and from 2 on, so
      // a coordinate that meets an element exactly returns that element.
      auto k = [&](double d) {
        d = std::abs(d);
        if (d <= 1) return ((a + 2) * d - (a + 3)) * d * d + 1;
        if (d < 2) return ((a * d - 5 * a) * d + 8 * a) * d - 4 * a;
        return 0.0;
      };
      t.count = 4;
      double sum = 0;
      for (int j = 0; j < 4; ++j) {
        int64_t idx = i - 1 + j;
        // The taps sit at i - 1 to i + 2, so their distances are f + 1, f, 1 - f and 2 - f. With a
        // = -0.75 and f = 0.5 the weights are -0.09375, 0.59375, 0.59375 and -0.09375, which add
        // up to 1.
        double wgt = k(f - (j - 1));
        if (exclude && (idx < 0 || idx >= inSize)) wgt = 0;
        // An excluded tap also needs a valid index, because resize reads all four and multiplies
        // by the weight.
        t.index[j] = std::clamp<int64_t>(idx, 0, inSize - 1);
        t.weight[j] = static_cast<float>(wgt);
        sum += wgt;
      }
      // Dropping taps lowers or raises the sum, so the rest are scaled back to a total of 1.
      if (exclude && sum != 0)
        for (float& wv : t.weight) wv = static_cast<float>(wv / sum);
    } else {
      fail("Resize mode " + mode + " is not supported");
    }
  }
  return taps;
}

// Resamples one axis after the other, each pass working on the result of the one before, so the
// cost per element grows with the sum of the taps per axis and not with their product.
void resize(const Node& node, Inputs in, std::vector<Tensor>& out) {
  Tensor x = need(in, 0);
  if (x.type() != ElementType::f32) fail("Resize needs f32 data");
  size_t rank = x.shape().size();
  std::string mode = node.getString("mode", "nearest");
  if (node.getString("coordinate_transformation_mode", "half_pixel") == "tf_crop_and_resize")
    fail("tf_crop_and_resize is not supported");
  std::vector<float> scales = has(in, 2) ? toFloats(*in[2]) : std::vector<float>{};
  std::vector<int64_t> sizes = has(in, 3) ? toInts(*in[3]) : std::vector<int64_t>{};
  if (!sizes.empty() && !scales.empty()) fail("give scales or sizes, not both");
  if (sizes.empty() && scales.empty()) fail("Resize needs scales or sizes");
  if ((!sizes.empty() && sizes.size() != rank) || (!scales.empty() && scales.size() != rank))
    fail("scales or sizes must have one value per axis");
  for (size_t d = 0; d < rank; ++d) {
    int64_t inSize = x.shape()[d];
    int64_t outSize;
    float scale;
    if (!sizes.empty()) {
      outSize = sizes[d];
      if (outSize < 0) fail("sizes must not be negative");
      scale = inSize ? static_cast<float>(outSize) / static_cast<float>(inSize) : 1.0f;
    } else {
      scale = scales[d];
      if (!(scale > 0) || scale > 1e6f) fail("scales must be positive");
      // The size rounds down, but the taps still use the given scale, not the ratio of the sizes.
      outSize = static_cast<int64_t>(std::floor(static_cast<double>(inSize) * scale));
    }
    // Equal sizes alone are not enough to skip an axis: 3 elements at scale 1.2 give floor(3.6) =
    // 3, yet the coordinates differ.
    if (outSize == inSize && scale == 1.0f) continue;
    // The taps would have no element to clamp to.
    if (inSize == 0) fail("cannot resize an empty axis");
    std::vector<int64_t> shape = x.shape();
    shape[d] = outSize;
    Tensor y(ElementType::f32, shape);
    std::vector<Taps> taps = resampleTaps(node, inSize, outSize, scale, mode);
    // Taken from the current x, whose earlier axes already have their new sizes.
    int64_t outer = product(x.shape(), 0, d), inner = product(x.shape(), d + 1);
    const float* src = x.f32().data();
    float* dst = y.f32().data();
    for (int64_t o = 0; o < outer; ++o)
      for (int64_t k = 0; k < outSize; ++k) {
        const Taps& t = taps[static_cast<size_t>(k)];
        float* row = dst + (o * outSize + k) * inner;
        std::fill(row, row + inner, 0.0f);
        // Each tap adds a whole weighted row of inner values, so the innermost loop runs over
        // contiguous memory.
        for (int j = 0; j < t.count; ++j) {
          const float* s = src + (o * inSize + t.index[j]) * inner;
          float wgt = t.weight[j];
          for (int64_t i = 0; i < inner; ++i) row[i] += wgt * s[i];
        }
      }
    x = std::move(y);
  }
  out[0] = std::move(x);
}

}  // namespace

void registerShaping(std::map<std::string, Kernel>& t) {
  t["Identity"] = identity;
  t["Dropout"] = identity;
  t["Reshape"] = reshape;
  t["Flatten"] = flatten;
  t["Squeeze"] = squeeze;
  t["Unsqueeze"] = unsqueeze;
  t["Transpose"] = transpose;
  t["Concat"] = concat;
  t["Split"] = split;
  t["Slice"] = slice;
  t["Gather"] = gather;
  t["GatherElements"] = gatherElements;
  t["Expand"] = expand;
  t["Tile"] = tile;
  t["Pad"] = pad;
  t["Resize"] = resize;
  t["Shape"] = shapeOf;
  t["Size"] = sizeOf;
  t["ConstantOfShape"] = constantOfShape;
  t["Range"] = range;
  t["Constant"] = constant;
}

}  // namespace plumo::onnx::detail
