// Internal: activations over whole rows, written as plain loops the compiler turns into SIMD code
// (the file is built for AVX2 with a baseline fallback chosen at load time). Used where a scalar
// libm call per element would dominate: LSTM cells and the elementwise activations.
#pragma once

#include <cstdint>

namespace plumo::onnx::detail {

// v[i] = sigmoid(v[i]) and v[i] = tanh(v[i]); absolute error below 3e-7, no inf or NaN for finite input.
void sigmoidRow(float* v, int64_t n);
void tanhRow(float* v, int64_t n);
// d[i] = e^(v[i] - shift), relative error about 2e-7; below e^-87 (and for -inf) it is 0.
void expRow(const float* v, float shift, float* d, int64_t n);

// One LSTM cell update for H units from the summed gate inputs (order: input, output, forget, cell):
// c = sigmoid(f) c + sigmoid(i) tanh(g); h = sigmoid(o) tanh(c).
void lstmCellRow(const float* gates, float* c, float* h, int64_t H);

// One step of that cell with the recurrent product done here: gates = xw + bias + R hPrev, then the
// cell, writing c in place and the new state to hNext (apart from hPrev). R, xw and bias are in the
// blocked order of lstmStepPacked (see vector_math_rows.inc): R as ceil(H / kLstmBlock) blocks of
// [H][4 * kLstmBlock], xw and bias as rows of ceil(H / kLstmBlock) * 4 * kLstmBlock, zero for padding
// units.
constexpr int64_t kLstmBlock = 16;
void lstmStepPacked(const float* r, const float* xw, const float* bias, const float* hPrev, float* c, float* hNext,
                    int64_t H);

// The step's builds, for tests that hold them to one another; null where this processor lacks the
// instructions. lstmStepPacked above uses the widest present.
using LstmStepFn = void (*)(const float*, const float*, const float*, const float*, float*, float*, int64_t);
struct LstmStepBuilds {
  LstmStepFn baseline, avx2, avx512;
};
LstmStepBuilds lstmStepBuilds();

// d[i] = the largest of r0[2i], r0[2i + 1], r1[2i], r1[2i + 1] (a 2x2 stride-2 max pooling row);
// NaN wins.
void maxPool2x2Row(const float* r0, const float* r1, float* d, int64_t count);

// One output row of a 3x3 convolution over zero-padded input planes, plus the bias (null for none)
// and Relu, for the few input channels where im2col and a GEMM cost more than the products (see
// vector_math_rows.inc): kConvRowFilters filters at a time, up to kConvRowChannels input channels.
constexpr int64_t kConvRowFilters = 4, kConvRowChannels = 4;
void conv3x3Row(const float* in, int64_t channels, int64_t planeStride, int64_t rowStride, const float* w,
                int64_t filters, int64_t width, const float* bias, bool relu, float* out);

}  // namespace plumo::onnx::detail
