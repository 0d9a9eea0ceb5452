// Convolution (im2col + GEMM), transposed convolution (GEMM + col2im) and pooling, for 1-D and 2-D inputs.
// A 1-D operator is run as 2-D with a height of one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "engine/onnx/kernel.h"
#include "engine/onnx/linalg.h"
#include "engine/onnx/vector_math.h"
#include "engine/onnx/winograd.h"

namespace plumo::onnx::detail {

namespace {

// Runs the windowed kernels on float tensors by first reducing a node's attributes to a Window,
// where index 0 is the height and index 1 the width. Plain and prepared convolutions meet in
// convolve, which tries a direct 3x3 path, then Winograd, then im2col with GEMM, and applies Relu
// and 2x2 pooling when ConvExtras asks. For a prepared step, convFuses has to accept the node
// before foldBatchNorm or prepareConvStep reads its constant weights; convFused later finds the
// prepared tensors by position. Scratch buffers in the convolution paths are thread_local, so
// threads do not share them.
struct Window {
  int64_t in[2] = {1, 1};
  int64_t kernel[2] = {1, 1};
  int64_t stride[2] = {1, 1};
  int64_t dilation[2] = {1, 1};
  int64_t padBegin[2] = {0, 0};
  int64_t padEnd[2] = {0, 0};
  int64_t out[2] = {1, 1};
  size_t spatial = 2;
};

// Reads the window attributes for `spatial` (1 or 2) dimensions; dimension 0 is the unit height for 1-D.
Window windowOf(const Node& node, const std::vector<int64_t>& xShape, std::vector<int64_t> kernel, bool pooling) {
  size_t sp = xShape.size() - 2;
  // For a rank below 2 the unsigned subtraction above wraps to a huge value, which the sp > 2 test
  // also refuses.
  if (sp < 1 || sp > 2) fail("only 1-D and 2-D inputs are supported, got shape " + formatDims(xShape));
  if (kernel.size() != sp) fail("kernel_shape must have " + std::to_string(sp) + " values");
  auto listOf = [&](const char* key, int64_t fallback, size_t count) {
    std::vector<int64_t> v = node.getInts(key);
    if (v.empty()) v.assign(count, fallback);
    if (v.size() != count) fail(std::string("attribute '") + key + "' must have " + std::to_string(count) + " values");
    return v;
  };
  // Pads list all the begins and then all the ends: for 2-D that is top, left, bottom, right, so
  // pads[i] pairs with pads[i + sp].
  std::vector<int64_t> strides = listOf("strides", 1, sp), dil = listOf("dilations", 1, sp), pads = listOf("pads", 0, 2 * sp);
  std::string autoPad = node.getString("auto_pad", "NOTSET");
  bool ceilMode = pooling && node.getInt("ceil_mode", 0) != 0;
  Window w;
  w.spatial = sp;
  // For 1-D this is 1, so the single dimension lands in the width slot and the height slot keeps
  // its defaults.
  size_t base = 2 - sp;
  for (size_t i = 0; i < sp; ++i) {
    size_t d = base + i;
    w.in[d] = xShape[2 + i];
    w.kernel[d] = kernel[i];
    w.stride[d] = strides[i];
    w.dilation[d] = dil[i];
    if (w.kernel[d] < 1 || w.stride[d] < 1 || w.dilation[d] < 1) fail("kernel, strides and dilations must be positive");
    if (pads[i] < 0 || pads[i + sp] < 0) fail("pads must not be negative");
    // The extent of the dilated kernel: 3 cells with dilation 2 span 5 inputs.
    int64_t eff = (w.kernel[d] - 1) * w.dilation[d] + 1;
    if (autoPad == "SAME_UPPER" || autoPad == "SAME_LOWER") {
      // SAME makes the output ceil(in / stride) and pads to fit. Input 6, kernel 3, stride 2 gives
      // 3 outputs and a total pad of 4 + 3 - 6 = 1; SAME_UPPER puts that odd cell at the end,
      // SAME_LOWER at the beginning.
      int64_t outSize = (w.in[d] + w.stride[d] - 1) / w.stride[d];
      int64_t total = std::max<int64_t>(0, (outSize - 1) * w.stride[d] + eff - w.in[d]);
      w.padBegin[d] = autoPad == "SAME_UPPER" ? total / 2 : total - total / 2;
      w.padEnd[d] = total - w.padBegin[d];
    } else if (autoPad == "VALID") {
      w.padBegin[d] = w.padEnd[d] = 0;
    } else if (autoPad == "NOTSET") {
      w.padBegin[d] = pads[i];
      w.padEnd[d] = pads[i + sp];
    } else {
      fail("auto_pad " + autoPad + " is not supported");
    }
    int64_t span = w.in[d] + w.padBegin[d] + w.padEnd[d] - eff;
    if (span < 0) fail("the kernel is larger than the padded input " + formatDims(xShape));
    // Input 6, kernel 3, stride 2 without pads leaves a span of 3: 2 outputs rounding down, 3 with
    // ceil_mode. With kernel 1 and input 4, ceil_mode also gives 3, but the last window would
    // start at 4, outside the input, so it is dropped below.
    w.out[d] = (ceilMode ? (span + w.stride[d] - 1) / w.stride[d] : span / w.stride[d]) + 1;
    // A ceil-mode window must still start inside the input or its leading pad.
    if (ceilMode && (w.out[d] - 1) * w.stride[d] >= w.in[d] + w.padBegin[d]) --w.out[d];
  }
  return w;
}

std::vector<int64_t> outShapeOf(int64_t n, int64_t c, const Window& w) {
  std::vector<int64_t> s{n, c};
  // A 1-D result has no height dimension, so its shape is {n, c, width}.
  if (w.spatial == 2) s.push_back(w.out[0]);
  s.push_back(w.out[1]);
  return s;
}

// Lays the input out as a matrix with one row per (channel, kernel row, kernel column) and one
// column per output pixel. Each row holds the input that this kernel cell sees at every output
// position, so filters times this matrix is the convolution.
void im2col(const float* x, int64_t channels, const Window& w, float* col) {
  const int64_t outPlane = w.out[0] * w.out[1];
  for (int64_t c = 0; c < channels; ++c)
    for (int64_t ki = 0; ki < w.kernel[0]; ++ki)
      for (int64_t kj = 0; kj < w.kernel[1]; ++kj) {
        // For a 3x3 kernel, channel 1, ki 0, kj 2 is row (3 + 0) * 3 + 2 = 11, the same order in
        // which a filter's weights lie in W.
        float* row = col + ((c * w.kernel[0] + ki) * w.kernel[1] + kj) * outPlane;
        const float* plane = x + c * w.in[0] * w.in[1];
        for (int64_t oh = 0; oh < w.out[0]; ++oh) {
          int64_t ih = oh * w.stride[0] - w.padBegin[0] + ki * w.dilation[0];
          float* dst = row + oh * w.out[1];
          if (ih < 0 || ih >= w.in[0]) {
            std::fill(dst, dst + w.out[1], 0.0f);
            continue;
          }
          const float* src = plane + ih * w.in[1];
          // The input column is ow * stride + off, so a negative `off` means the first outputs
          // look at the left pad.
          int64_t off = kj * w.dilation[1] - w.padBegin[1];
          if (w.stride[1] == 1) {
            // Zeros where the window hangs over a pad, one copy for the part inside the row.
            int64_t lo = std::clamp<int64_t>(-off, 0, w.out[1]);
            // With input and output width 5 and a left pad of 1, kj 0 has off -1, so lo is 1 and
            // hi 5: one zero, then four copied values. kj 2 has off 1, so lo is 0 and hi 4, and
            // the zero comes last. Clamping from `lo` keeps the copy from having a negative
            // length.
            int64_t hi = std::clamp<int64_t>(w.in[1] - off, lo, w.out[1]);
            std::fill(dst, dst + lo, 0.0f);
            std::copy(src + lo + off, src + hi + off, dst + lo);
            std::fill(dst + hi, dst + w.out[1], 0.0f);
          } else {
            for (int64_t ow = 0; ow < w.out[1]; ++ow) {
              int64_t iw = ow * w.stride[1] + off;
              dst[ow] = (iw >= 0 && iw < w.in[1]) ? src[iw] : 0.0f;
            }
          }
        }
      }
}

// The optional bias (input 2): one value per output channel, or null.
const float* biasOf(Inputs in, int64_t m) {
  if (!has(in, 2)) return nullptr;
  // Later code reads m values through the bare pointer, so the size has to be settled here. The
  // pointer is borrowed from the input tensor.
  if (in[2]->size() != m) fail("B must have " + std::to_string(m) + " values");
  return in[2]->f32().data();
}

// What a convolution step does besides the product itself.
struct ConvExtras {
  // One value per output channel across all groups, or null for none; not owned.
  const float* bias = nullptr;
  const float* winogradFilters = nullptr;  // from the plan, else transformed here when needed
  bool relu = false;
  bool pool = false;  // 2x2 stride-2 max pooling
};

void maxPoolInside(const float* px, float* py, int64_t planes, const Window& w);

void reluInPlace(std::span<float> v) {
  // The comparison is false for NaN, so NaN becomes 0 like the negative values.
  for (float& e : v) e = e > 0 ? e : 0.0f;
}

// The 2x2 stride-2 pooling window over a convolution's output.
Window poolWindowOver(const Window& conv) {
  Window p;
  for (int d = 0; d < 2; ++d) {
    p.in[d] = conv.out[d];
    p.kernel[d] = p.stride[d] = 2;
    if (p.in[d] < 2) fail("the pooling kernel is larger than the convolution's output");
    // Rounds down, so an odd last row or column is left out: 5 becomes 2. `spatial` keeps its
    // default of 2, so this window describes 4-D tensors only.
    p.out[d] = p.in[d] / 2;
  }
  return p;
}

// A 3x3 stride-1 convolution of one picture with few input channels (a network's first layer): a row
// at a time over a zero-padded copy, up to kConvRowFilters filters at once, the bias, Relu and pooling
// applied while the row is in cache. y is [filters][out] or, pooled, [filters][out / 2].
void directConv3x3(const float* x, int64_t channels, const Window& w, const float* filters, int64_t m,
                   const ConvExtras& extras, float* y) {
  constexpr int64_t F = kConvRowFilters;
  // Rows are computed in whole groups of 8 columns: an output width of 30 is computed as 32. A
  // 3-wide kernel at stride 1 reads two columns and two rows more than it yields, hence the + 2 on
  // both.
  const int64_t width = (w.out[1] + 7) / 8 * 8, rowStride = width + 2, rows = w.out[0] + 2;
  thread_local std::vector<float> paddedBuffer, rowBuffer;
  float* padded = scratchOf(paddedBuffer, channels * rows * rowStride);
  // The copy below fills only the picture, so the pads and the extra columns from rounding up must
  // be cleared first.
  std::fill(padded, padded + channels * rows * rowStride, 0.0f);
  for (int64_t c = 0; c < channels; ++c)
    for (int64_t r = 0; r < w.in[0]; ++r)
      std::copy_n(x + (c * w.in[0] + r) * w.in[1], w.in[1],
                  padded + (c * rows + r + w.padBegin[0]) * rowStride + w.padBegin[1]);
  float* rowsOut = scratchOf(rowBuffer, 2 * F * width);  // this row and, when pooling, the one before
  const int64_t outW = w.out[1], poolW = outW / 2, poolH = w.out[0] / 2;
  for (int64_t f0 = 0; f0 < m; f0 += F) {
    const int64_t count = std::min(F, m - f0);
    for (int64_t r = 0; r < w.out[0]; ++r) {
      // Even rows use the first half of the buffer and odd rows the second, so when an odd row is
      // done the even row above it is still there to pool with.
      float* cur = rowsOut + (r % 2) * F * width;
      // A filter is channels * 9 floats, and the rows of this block's filters come out `width`
      // apart, of which only the first outW values are results.
      conv3x3Row(padded + r * rowStride, channels, rows * rowStride, rowStride, filters + f0 * channels * 9, count,
                 width, extras.bias ? extras.bias + f0 : nullptr, extras.relu, cur);
      for (int64_t f = 0; f < count; ++f) {
        const float* row = cur + f * width;
        if (!extras.pool) {
          std::copy_n(row, outW, y + ((f0 + f) * w.out[0] + r) * outW);
          continue;
        }
        // Pools once per pair, after its odd row. With 5 output rows that happens after rows 1 and
        // 3; row 4 has no partner and is dropped, matching poolH = 2.
        if (r % 2 == 0 || r / 2 >= poolH) continue;
        maxPool2x2Row(rowsOut + f * width, row, y + ((f0 + f) * poolH + r / 2) * poolW, poolW);
      }
    }
  }
  releaseScratch(paddedBuffer);
  releaseScratch(rowBuffer);
}

Tensor convolve(const Node& node, const Tensor& x, const Tensor& wt, const ConvExtras& extras) {
  if (x.rank() < 3 || wt.rank() != x.rank()) fail("X " + formatDims(x.shape()) + " and W " + formatDims(wt.shape()) + " do not fit");
  int64_t n = x.shape()[0], c = x.shape()[1], m = wt.shape()[0];
  int64_t group = node.getInt("group", 1);
  // group < 1 is tested first so that the remainders never divide by zero. Each filter sees only
  // its own group's channels: with c 4 and group 2, W's second dimension must be 2.
  if (group < 1 || c % group != 0 || m % group != 0 || wt.shape()[1] != c / group)
    fail("X " + formatDims(x.shape()) + " and W " + formatDims(wt.shape()) + " do not fit group " + std::to_string(group));
  std::vector<int64_t> kernel(wt.shape().begin() + 2, wt.shape().end());
  std::vector<int64_t> declared = node.getInts("kernel_shape");
  // The kernel size is taken from W; kernel_shape is only compared with it.
  if (!declared.empty() && declared != kernel) fail("kernel_shape does not match W");
  Window w = windowOf(node, x.shape(), kernel, false);
  const float* bias = extras.bias;
  // Few input channels (a network's first layer): summed directly rather than through im2col.
  if (group == 1 && w.spatial == 2 && w.kernel[0] == 3 && w.kernel[1] == 3 && w.stride[0] == 1 && w.stride[1] == 1 &&
      w.dilation[0] == 1 && w.dilation[1] == 1 && c <= kConvRowChannels) {
    // `shown` is the size of what is returned, halved when pooling, while the convolution itself
    // still runs over `w`.
    Window shown = extras.pool ? poolWindowOver(w) : w;
    Tensor yd = Tensor::uninitialised(ElementType::f32, outShapeOf(n, m, shown));  // every output is written
    const int64_t outPlane = shown.out[0] * shown.out[1];
    for (int64_t b = 0; b < n; ++b)
      directConv3x3(x.f32().data() + b * c * w.in[0] * w.in[1], c, w, wt.f32().data(), m, extras,
                    yd.f32().data() + b * m * outPlane);
    return yd;
  }
  if (group == 1 && w.spatial == 2 && w.kernel[0] == 3 && w.kernel[1] == 3 && w.stride[0] == 1 && w.stride[1] == 1 &&
      w.dilation[0] == 1 && w.dilation[1] == 1) {
    WinogradShape ws{c, w.in[0], w.in[1], m, w.padBegin[0], w.padBegin[1], w.out[0], w.out[1]};
    // When Winograd does not suit this size, control falls through to im2col and GEMM, even if the
    // plan supplied transformed filters.
    if (winogradSuits(ws)) {
      const float* u = extras.winogradFilters;
      thread_local std::vector<float> uBuffer;  // every element is written
      // Without planned filters they are transformed once per call, before the batch loop, and
      // shared by all its pictures.
      if (!u) {
        float* made = scratchOf(uBuffer, winogradPlanes(c) * m * c);
        winogradFilters(wt.f32().data(), m, c, made);
        u = made;
      }
      // Every output is written.
      Window shown = extras.pool ? poolWindowOver(w) : w;
      Tensor yw = Tensor::uninitialised(ElementType::f32, outShapeOf(n, m, shown));
      const int64_t outPlane = shown.out[0] * shown.out[1];
      for (int64_t b = 0; b < n; ++b)
        winogradConv3x3(ws, x.f32().data() + b * c * w.in[0] * w.in[1], u, {bias, extras.relu, extras.pool},
                        yw.f32().data() + b * m * outPlane);
      releaseScratch(uBuffer);
      return yw;
    }
  }
  // With a bias every element is filled before the GEMM adds to it; without one the GEMM runs with
  // beta 0, and a matrix-vector product may still scale what is there, so that starts from zeros.
  Tensor y = bias ? Tensor::uninitialised(ElementType::f32, outShapeOf(n, m, w))
                  : Tensor(ElementType::f32, outShapeOf(n, m, w));
  const int64_t cg = c / group, mg = m / group;
  const int64_t inPlane = w.in[0] * w.in[1], outPlane = w.out[0] * w.out[1];
  // The weights of one filter, which is also the number of rows im2col produces and the inner
  // dimension of the GEMM.
  const int64_t kSize = cg * w.kernel[0] * w.kernel[1];
  // For an unpadded 1x1 kernel with stride 1, im2col would reproduce the input exactly, so the
  // GEMM reads the input in place. Dilation has no effect on a single cell.
  bool direct = w.kernel[0] == 1 && w.kernel[1] == 1 && w.stride[0] == 1 && w.stride[1] == 1 && w.padBegin[0] == 0 &&
                w.padBegin[1] == 0 && w.padEnd[0] == 0 && w.padEnd[1] == 0;
  thread_local std::vector<float> colBuffer;  // im2col writes every element it is read at
  float* col = direct ? nullptr : scratchOf(colBuffer, kSize * outPlane);
  const float* px = x.f32().data();
  const float* pw = wt.f32().data();
  float* py = y.f32().data();
  for (int64_t b = 0; b < n; ++b)
    for (int64_t g = 0; g < group; ++g) {
      // Group g reads input channels from g * cg and writes output channels from g * mg.
      const float* xg = px + (b * c + g * cg) * inPlane;
      float* yg = py + (b * m + g * mg) * outPlane;
      const float* src = xg;
      if (!direct) {
        im2col(xg, cg, w, col);
        src = col;
      }
      if (bias)
        for (int64_t o = 0; o < mg; ++o) std::fill(yg + o * outPlane, yg + (o + 1) * outPlane, bias[g * mg + o]);
      // Multiplies mg x kSize weights by kSize x outPlane pixels; beta 1 keeps the bias filled in
      // just above. With c 4, m 6, group 2 and a 3x3 kernel, mg is 3 and kSize 18, so the second
      // group's weights start at 54.
      sgemm(false, false, mg, outPlane, kSize, 1.0f, pw + g * mg * kSize, kSize, src, outPlane, bias ? 1.0f : 0.0f, yg,
            outPlane);
      if (extras.relu) reluInPlace({yg, static_cast<size_t>(mg * outPlane)});
    }
  releaseScratch(colBuffer);
  if (!extras.pool) return y;
  // Here the whole convolution output exists before pooling, unlike the direct path, which pools
  // row by row.
  Window p = poolWindowOver(w);
  Tensor pooled = Tensor::uninitialised(ElementType::f32, outShapeOf(n, m, p));  // every window writes its cell
  maxPoolInside(y.f32().data(), pooled.f32().data(), n * m, p);
  return pooled;
}

void conv(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& wt = need(in, 1);
  ConvExtras extras;
  // The rank test protects shape()[0]; convolve then refuses a W of too low a rank.
  if (wt.rank() >= 1) extras.bias = biasOf(in, wt.shape()[0]);
  out[0] = convolve(node, need(in, 0), wt, extras);
}

// A convolution prepared by the plan (see prepareConvStep): after the node's own inputs come the
// filters and bias to use (a folded BatchNormalization may have changed both; an empty bias is none)
// and the Winograd filters (empty when they do not apply).
template <bool relu, bool pool>
void convFused(const Node& node, Inputs in, std::vector<Tensor>& out) {
  // The prepared tensors start at this index in the order prepareConvStep stores them: weights,
  // bias, Winograd filters. The node's own input 1 is not used for the weights.
  const size_t own = node.inputs.size();
  const Tensor& wt = *in[own];
  const Tensor& bias = *in[own + 1];
  const Tensor& u = *in[own + 2];
  ConvExtras extras{bias.size() ? bias.f32().data() : nullptr, u.size() ? u.f32().data() : nullptr, relu, pool};
  out[0] = convolve(node, need(in, 0), wt, extras);
}

// Runs a convolution backwards: the GEMM expands each input pixel into its contribution to every
// kernel cell, and the loops after it add those to the output pixels they fall on.
void convTranspose(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& x = need(in, 0);
  const Tensor& wt = need(in, 1);
  if (x.rank() < 3 || x.rank() > 4 || wt.rank() != x.rank())
    fail("X " + formatDims(x.shape()) + " and W " + formatDims(wt.shape()) + " do not fit");
  int64_t n = x.shape()[0], c = x.shape()[1];
  int64_t group = node.getInt("group", 1);
  // W is laid out as [input channels, output channels per group, kernel], so its first dimension
  // must match c, the reverse of convolve.
  if (group < 1 || c % group != 0 || wt.shape()[0] != c) fail("W " + formatDims(wt.shape()) + " does not fit X");
  int64_t mg = wt.shape()[1], m = mg * group, cg = c / group;
  size_t sp = static_cast<size_t>(x.rank() - 2), base = 2 - sp;
  auto listOf = [&](const char* key, int64_t fallback, size_t count) {
    std::vector<int64_t> v = node.getInts(key);
    if (v.empty()) v.assign(count, fallback);
    if (v.size() != count) fail(std::string("attribute '") + key + "' has the wrong length");
    return v;
  };
  auto strides = listOf("strides", 1, sp), dil = listOf("dilations", 1, sp), pads = listOf("pads", 0, 2 * sp);
  auto outPad = listOf("output_padding", 0, sp);
  std::vector<int64_t> outShapeAttr = node.getInts("output_shape");
  std::string autoPad = node.getString("auto_pad", "NOTSET");
  Window w;  // in = convolution output side (X), out = the image we write (Y)
  w.spatial = sp;
  for (size_t i = 0; i < sp; ++i) {
    size_t d = base + i;
    w.in[d] = x.shape()[2 + i];
    w.kernel[d] = wt.shape()[2 + i];
    w.stride[d] = strides[i];
    w.dilation[d] = dil[i];
    if (w.stride[d] < 1 || w.dilation[d] < 1 || pads[i] < 0 || pads[i + sp] < 0 || outPad[i] < 0)
      fail("strides, dilations and pads must be positive");
    int64_t eff = (w.kernel[d] - 1) * w.dilation[d] + 1;
    // The output size before cropping. Input 3, stride 2, kernel 3 gives 4 + 3 = 7; pads of 1 on
    // both sides crop it to 5, and an output_padding of 1 would make that 6.
    int64_t full = w.stride[d] * (w.in[d] - 1) + outPad[i] + eff;
    if (!outShapeAttr.empty() || autoPad == "SAME_UPPER" || autoPad == "SAME_LOWER") {
      // Indexing from the end picks the spatial sizes whether or not output_shape also lists the
      // batch and channels: with 4 values and sp 2 it reads entries 2 and 3. A list shorter than
      // sp makes at() throw.
      int64_t target = !outShapeAttr.empty() ? outShapeAttr.at(outShapeAttr.size() - sp + i) : w.in[d] * w.stride[d];
      // What exceeds the target is cropped as padding. With full 7 and target 6, SAME_UPPER crops
      // the one cell at the end; the other cases crop it at the beginning.
      int64_t total = full - target;
      // A target larger than the full size crops nothing, and the cells beyond the reach of the
      // kernel hold just the bias.
      if (total < 0) total = 0;
      bool upper = autoPad == "SAME_UPPER";
      w.padBegin[d] = upper ? total / 2 : total - total / 2;
      w.padEnd[d] = total - w.padBegin[d];
      w.out[d] = target;
    } else {
      w.padBegin[d] = autoPad == "VALID" ? 0 : pads[i];
      w.padEnd[d] = autoPad == "VALID" ? 0 : pads[i + sp];
      w.out[d] = full - w.padBegin[d] - w.padEnd[d];
    }
    if (w.out[d] < 0) fail("the output would have a negative size");
  }
  Tensor y(ElementType::f32, outShapeOf(n, m, w));
  const int64_t inPlane = w.in[0] * w.in[1], outPlane = w.out[0] * w.out[1];
  const int64_t kArea = w.kernel[0] * w.kernel[1];
  checkScratch(mg * kArea * inPlane);
  std::vector<float> col(static_cast<size_t>(mg * kArea * inPlane));
  const float* px = x.f32().data();
  const float* pw = wt.f32().data();
  float* py = y.f32().data();
  const float* bias = biasOf(in, m);
  for (int64_t b = 0; b < n; ++b)
    for (int64_t g = 0; g < group; ++g) {
      // col[(o, ki, kj), pixel] = sum over input channels of W[c, o, ki, kj] * X[c, pixel]
      sgemm(true, false, mg * kArea, inPlane, cg, 1.0f, pw + g * cg * mg * kArea, mg * kArea,
            px + (b * c + g * cg) * inPlane, inPlane, 0.0f, col.data(), inPlane);
      float* yg = py + (b * m + g * mg) * outPlane;
      for (int64_t o = 0; o < mg; ++o) {
        float* plane = yg + o * outPlane;
        // The bias goes in once, before accumulating, because an output cell may receive several
        // contributions or none.
        std::fill(plane, plane + outPlane, bias ? bias[g * mg + o] : 0.0f);
        for (int64_t ki = 0; ki < w.kernel[0]; ++ki)
          for (int64_t kj = 0; kj < w.kernel[1]; ++kj) {
            const float* row = col.data() + ((o * w.kernel[0] + ki) * w.kernel[1] + kj) * inPlane;
            for (int64_t ih = 0; ih < w.in[0]; ++ih) {
              // The inverse of im2col's mapping: with stride 2 and pad 1, input row 1 and kernel
              // row 0 land on output row 1. Positions outside the output are the cropped part.
              int64_t oh = ih * w.stride[0] - w.padBegin[0] + ki * w.dilation[0];
              if (oh < 0 || oh >= w.out[0]) continue;
              for (int64_t iw = 0; iw < w.in[1]; ++iw) {
                int64_t ow = iw * w.stride[1] - w.padBegin[1] + kj * w.dilation[1];
                // Must add, not assign, since windows overlap: with stride 2, kernel 3 and no pad,
                // column 2 gets kernel cell 2 of input 0 and cell 0 of input 1.
                if (ow >= 0 && ow < w.out[1]) plane[oh * w.out[1] + ow] += row[ih * w.in[1] + iw];
              }
            }
          }
      }
    }
  out[0] = std::move(y);
}

// Max pooling whose windows all lie inside the input (no pads, no dilation, no indices): the usual
// 2x2 stride-2 case. NaN wins, as in the general loop.
void maxPoolInside(const float* px, float* py, int64_t planes, const Window& w) {
  const int64_t inPlane = w.in[0] * w.in[1], outPlane = w.out[0] * w.out[1];
  for (int64_t p = 0; p < planes; ++p) {
    const float* plane = px + p * inPlane;
    float* dst = py + p * outPlane;
    if (w.kernel[0] == 2 && w.kernel[1] == 2 && w.stride[0] == 2 && w.stride[1] == 2) {
      for (int64_t oh = 0; oh < w.out[0]; ++oh)
        maxPool2x2Row(plane + 2 * oh * w.in[1], plane + (2 * oh + 1) * w.in[1], dst + oh * w.out[1], w.out[1]);
      continue;
    }
    for (int64_t oh = 0; oh < w.out[0]; ++oh) {
      const float* top = plane + oh * w.stride[0] * w.in[1];
      for (int64_t ow = 0; ow < w.out[1]; ++ow) {
        const float* win = top + ow * w.stride[1];
        // Starting from the first cell needs no sentinel, because every window here lies inside
        // the input.
        float best = win[0];
        for (int64_t ki = 0; ki < w.kernel[0]; ++ki)
          for (int64_t kj = 0; kj < w.kernel[1]; ++kj) {
            float v = win[ki * w.in[1] + kj];
            // The second test lets NaN replace a number. Once `best` is NaN both tests fail, so it
            // stays.
            if (v > best || (std::isnan(v) && !std::isnan(best))) best = v;
          }
        dst[oh * w.out[1] + ow] = best;
      }
    }
  }
}

void pool(const Node& node, Inputs in, std::vector<Tensor>& out, bool isMax) {
  const Tensor& x = need(in, 0);
  if (x.rank() < 3) fail("pooling needs an input of rank 3 or 4");
  std::vector<int64_t> kernel = node.getInts("kernel_shape");
  Window w = windowOf(node, x.shape(), kernel, true);
  if (!isMax && (w.dilation[0] != 1 || w.dilation[1] != 1)) fail("AveragePool does not take dilations");
  int64_t n = x.shape()[0], c = x.shape()[1];
  Tensor y = Tensor::uninitialised(ElementType::f32, outShapeOf(n, c, w));  // every window writes its cell
  // An output with an empty name is not wanted, so its presence in the list is not enough.
  bool wantIndices = out.size() > 1 && !node.outputs[1].empty();
  Tensor idx(ElementType::i64, wantIndices ? y.shape() : std::vector<int64_t>{0});
  bool includePad = node.getInt("count_include_pad", 0) != 0;
  const float* px = x.f32().data();
  float* py = y.f32().data();
  int64_t* pi = wantIndices ? idx.i64().data() : nullptr;
  const int64_t inPlane = w.in[0] * w.in[1], outPlane = w.out[0] * w.out[1];
  // The last window's end is checked because end pads or ceil_mode can push it over the edge:
  // input 5, kernel 2, stride 2 in ceil_mode gives 3 outputs and an end of 6, which takes the
  // general loop.
  if (isMax && !pi && w.padBegin[0] == 0 && w.padBegin[1] == 0 && w.dilation[0] == 1 && w.dilation[1] == 1 &&
      (w.out[0] - 1) * w.stride[0] + w.kernel[0] <= w.in[0] && (w.out[1] - 1) * w.stride[1] + w.kernel[1] <= w.in[1]) {
    maxPoolInside(px, py, n * c, w);
    out[0] = std::move(y);
    return;
  }
  for (int64_t p = 0; p < n * c; ++p) {
    const float* plane = px + p * inPlane;
    for (int64_t oh = 0; oh < w.out[0]; ++oh)
      for (int64_t ow = 0; ow < w.out[1]; ++ow) {
        float best = -std::numeric_limits<float>::infinity();
        // -1 marks that no input cell has been seen, so the first one is taken even if it is minus
        // infinity and the index is right.
        int64_t bestAt = -1;
        double sum = 0;
        int64_t count = 0, padded = 0;
        for (int64_t ki = 0; ki < w.kernel[0]; ++ki) {
          int64_t ih = oh * w.stride[0] - w.padBegin[0] + ki * w.dilation[0];
          for (int64_t kj = 0; kj < w.kernel[1]; ++kj) {
            int64_t iw = ow * w.stride[1] - w.padBegin[1] + kj * w.dilation[1];
            // `padded` counts cells within the input and its pads, `count` below only real input.
            // A ceil_mode overhang past the end pad is in neither, so it never enlarges the
            // divisor.
            if (ih >= -w.padBegin[0] && ih < w.in[0] + w.padEnd[0] && iw >= -w.padBegin[1] && iw < w.in[1] + w.padEnd[1])
              ++padded;
            if (ih < 0 || ih >= w.in[0] || iw < 0 || iw >= w.in[1]) continue;
            float v = plane[ih * w.in[1] + iw];
            ++count;
            sum += v;
            if (bestAt < 0 || v > best || (std::isnan(v) && !std::isnan(best))) {
              best = v;
              bestAt = ih * w.in[1] + iw;
            }
          }
        }
        int64_t o = p * outPlane + oh * w.out[1] + ow;
        if (isMax) {
          py[o] = best;
          // Indices refer to the whole flattened input, hence the plane offset p * inPlane. A
          // window that met no input cell reports the start of its plane.
          if (pi) pi[o] = p * inPlane + std::max<int64_t>(bestAt, 0);
        } else {
          int64_t div = includePad ? padded : count;
          // A window without any counted cell has a divisor of 0 and yields 0 instead of NaN.
          py[o] = div ? static_cast<float>(sum / static_cast<double>(div)) : 0.0f;
        }
      }
  }
  out[0] = std::move(y);
  if (wantIndices) out[1] = std::move(idx);
}

void globalPool(Inputs in, std::vector<Tensor>& out, bool isMax) {
  const Tensor& x = need(in, 0);
  if (x.rank() < 2) fail("global pooling needs an input of rank 2 or more");
  std::vector<int64_t> shape = x.shape();
  int64_t planes = shape[0] * shape[1];
  int64_t area = product(shape, 2);
  // The spatial dimensions shrink to 1 but stay, so the output has the rank of the input.
  for (size_t i = 2; i < shape.size(); ++i) shape[i] = 1;
  Tensor y(ElementType::f32, shape);
  const float* px = x.f32().data();
  float* py = y.f32().data();
  for (int64_t p = 0; p < planes; ++p) {
    const float* s = px + p * area;
    if (isMax) {
      float best = -std::numeric_limits<float>::infinity();
      // NaN is taken as soon as it appears, and no later number compares greater than it, so it
      // remains. An empty plane gives minus infinity.
      for (int64_t i = 0; i < area; ++i) best = std::isnan(s[i]) || s[i] > best ? s[i] : best;
      py[p] = best;
    } else {
      // Four running sums, so the additions do not wait on each other.
      double part[4] = {0, 0, 0, 0};
      int64_t i = 0;
      for (; i + 4 <= area; i += 4)
        for (int k = 0; k < 4; ++k) part[k] += s[i + k];
      // The remainder joins the first sum: with area 10, two rounds cover 8 values and the last 2
      // go to part[0].
      for (; i < area; ++i) part[0] += s[i];
      const double sum = (part[0] + part[1]) + (part[2] + part[3]);
      py[p] = area ? static_cast<float>(sum / static_cast<double>(area)) : 0.0f;
    }
  }
  out[0] = std::move(y);
}

}  // namespace

// Accepts a node whose weights are a constant f32 tensor of rank 3 or 4, with a bias that is
// absent or constant and fits. `constants` runs parallel to the node's inputs, with null where a
// value is not constant.
bool convFuses(const Node& node, Inputs constants) {
  const Tensor* w = constants.size() > 1 ? constants[1] : nullptr;
  if (!w || w->type() != ElementType::f32 || w->rank() < 3 || w->rank() > 4) return false;
  if (node.inputs.size() < 3 || node.inputs[2].empty()) return true;
  const Tensor* b = constants[2];  // a bias that is computed when running stays with the plain kernel
  return b && b->type() == ElementType::f32 && b->size() == w->shape()[0];
}

// Accepts exactly the window that ConvExtras::pool stands for. Any other pooling has to remain a
// step of its own, since the fused kernels have no parameters for it.
bool poolFuses(const Node& p) {
  // An absent list passes, which suits pads and dilations because their defaults are the values
  // tested. Kernel and strides are compared as whole lists, so they must be given.
  auto all = [&](const char* key, int64_t v) {
    for (int64_t e : p.getInts(key))
      if (e != v) return false;
    return true;
  };
  std::string autoPad = p.getString("auto_pad", "NOTSET");
  return p.getInts("kernel_shape") == std::vector<int64_t>{2, 2} && p.getInts("strides") == std::vector<int64_t>{2, 2} &&
         all("pads", 0) && all("dilations", 1) && p.getInt("ceil_mode", 0) == 0 &&
         (autoPad == "NOTSET" || autoPad == "VALID") && (p.outputs.size() < 2 || p.outputs[1].empty());
}

// Works the normalisation into the weights and bias, which is possible because convolution is
// linear. On false, `fusion` is left unchanged.
bool foldBatchNorm(Inputs convConstants, const Node& bn, Inputs bnConstants, ConvFusion& fusion) {
  if (bn.getInt("training_mode", 0) != 0 || bnConstants.size() != 5) return false;
  // Any further output in use needs the normalisation to run as its own step.
  for (size_t k = 1; k < bn.outputs.size(); ++k)
    if (!bn.outputs[k].empty()) return false;
  // Dereferenced without a test, so convFuses must have accepted the convolution first.
  const Tensor& w = *convConstants[1];
  // The max avoids dividing by zero for a W without filters, which is turned down a few lines
  // below.
  const int64_t m = w.shape()[0], per = w.size() / std::max<int64_t>(m, 1);
  for (size_t i = 1; i < 5; ++i)
    if (!bnConstants[i] || bnConstants[i]->type() != ElementType::f32 || bnConstants[i]->size() != m) return false;
  if (m == 0) return false;
  auto scale = bnConstants[1]->f32(), shift = bnConstants[2]->f32(), mean = bnConstants[3]->f32(), var = bnConstants[4]->f32();
  const float eps = bn.getFloat("epsilon", 1e-5f);
  Tensor folded = Tensor::uninitialised(ElementType::f32, w.shape());
  Tensor bias = Tensor::uninitialised(ElementType::f32, {m});
  const Tensor* b = convConstants.size() > 2 ? convConstants[2] : nullptr;
  if (b && b->size() != m) return false;
  for (int64_t o = 0; o < m; ++o) {
    // The same factors as the BatchNormalization kernel uses.
    const float k = scale[o] / std::sqrt(var[o] + eps);
    // scale * (y - mean) / sqrt(var + eps) + shift becomes y * k + off. Leaving eps aside, scale
    // 2, var 4, mean 3 and shift 1 give k = 1 and off = -2, so y = 5 becomes 3, the same as 2 * (5
    // - 3) / 2 + 1.
    const float off = shift[o] - mean[o] * k;
    for (int64_t i = 0; i < per; ++i) folded.f32()[o * per + i] = w.f32()[o * per + i] * k;
    // The convolution's own bias is part of what gets normalised, so it is scaled by k as well.
    // The result always has a bias, even if the node had none.
    bias.f32()[o] = (b ? b->f32()[o] * k : 0.0f) + off;
  }
  fusion.weights = std::move(folded);
  fusion.bias = std::move(bias);
  return true;
}

PreparedStep prepareConvStep(const Node& node, Inputs constants, ConvFusion fusion) {
  // A folded BatchNormalization takes precedence over the node's constants; without one, they are
  // copied into the step.
  Tensor w = fusion.weights ? *fusion.weights : *constants[1];
  Tensor bias = fusion.bias ? *fusion.bias : constants.size() > 2 && constants[2] ? *constants[2] : Tensor();
  Tensor u;
  const auto& ws = w.shape();
  bool threeByThree = ws.size() == 4 && ws[2] == 3 && ws[3] == 3 && node.getInt("group", 1) == 1;
  // An absent list leaves the flag as it is, matching the default of 1 that windowOf uses.
  for (int64_t v : node.getInts("strides")) threeByThree = threeByThree && v == 1;
  for (int64_t v : node.getInts("dilations")) threeByThree = threeByThree && v == 1;
  // Whether the Winograd path is taken also depends on the picture's size, known only when running.
  if (threeByThree && winogradSuits({ws[1], 4, 4, ws[0], 0, 0, 4, 4})) {
    // Same number of elements as the scratch convolve fills when it has no planned filters. The
    // 4x4 picture above only probes the channel counts: convolve decides again with the real size,
    // and transforms the filters itself if it then needs them and this is empty.
    u = Tensor::uninitialised(ElementType::f32, {winogradPlanes(ws[1]), ws[0], ws[1]});
    winogradFilters(w.f32().data(), ws[0], ws[1], u.f32().data());
  }
  static constexpr Kernel kernels[2][2] = {{convFused<false, false>, convFused<false, true>},
                                           {convFused<true, false>, convFused<true, true>}};
  // The indices follow convFused's template order, relu and then pool. The tensors must stay in
  // this order after the node's own inputs, since convFused finds them by counting from
  // node.inputs.size().
  return PreparedStep{kernels[fusion.relu][fusion.pool], {std::move(w), std::move(bias), std::move(u)}, node.inputs.size()};
}

// Only the plain kernels are entered by name; the convFused variants are reached through the
// PreparedStep that prepareConvStep returns.
void registerConvolution(std::map<std::string, Kernel>& t) {
  t["Conv"] = conv;
  t["ConvTranspose"] = convTranspose;
  t["MaxPool"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { pool(n, in, out, true); };
  t["AveragePool"] = [](const Node& n, Inputs in, std::vector<Tensor>& out) { pool(n, in, out, false); };
  t["GlobalAveragePool"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { globalPool(in, out, false); };
  t["GlobalMaxPool"] = [](const Node&, Inputs in, std::vector<Tensor>& out) { globalPool(in, out, true); };
}

}  // namespace plumo::onnx::detail
