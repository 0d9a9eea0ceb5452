/*
 * Picks, for each row function, the build that suits the processor and forwards the arguments
 * unchanged. Two flags set during static initialisation drive the choice, so a call costs only a
 * branch or two more. Baseline is the fallback throughout, and the LSTM step alone has a third,
 * AVX-512 build.
 */
#include "engine/onnx/vector_math.h"

#include <algorithm>
#include <cstring>

// Must be defined before the include, since the dispatchers below call these functions under the
// baseline namespace.
#define PLUMO_ROWS_NS plumo::onnx::detail::baseline
#include "engine/onnx/vector_math_rows.inc"

namespace plumo::onnx::detail {

namespace avx2 {
// These signatures must stay identical to the definitions, as a changed parameter type names a
// different overload and fails at link time. Call them only behind hasAvx2.
void sigmoidRow(float* v, int64_t n);
void tanhRow(float* v, int64_t n);
void expRow(const float* v, float shift, float* d, int64_t n);
void lstmCellRow(const float* gates, float* c, float* h, int64_t H);
void lstmStepPacked(const float* r, const float* xw, const float* bias, const float* hPrev, float* c, float* hNext,
                    int64_t H);
void maxPool2x2Row(const float* r0, const float* r1, float* d, int64_t count);
void conv3x3Row(const float* in, int64_t channels, int64_t planeStride, int64_t rowStride, const float* w,
                int64_t filters, int64_t width, const float* bias, bool relu, float* out);
}  // namespace avx2

namespace avx512 {
void lstmStepPacked(const float* r, const float* xw, const float* bias, const float* hPrev, float* c, float* hNext,
                    int64_t H);
}  // namespace avx512

namespace {
// Both features are required for the avx2 build. The order of the two flags matters because
// hasAvx512 reads hasAvx2. Until they are initialised both are false, so an earlier call from
// another static initialiser takes the baseline.
const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
// The compiler's check includes the system saving the AVX-512 registers.
const bool hasAvx512 = hasAvx2 && __builtin_cpu_supports("avx512f");
}  // namespace

void sigmoidRow(float* v, int64_t n) { hasAvx2 ? avx2::sigmoidRow(v, n) : baseline::sigmoidRow(v, n); }
void tanhRow(float* v, int64_t n) { hasAvx2 ? avx2::tanhRow(v, n) : baseline::tanhRow(v, n); }
void expRow(const float* v, float shift, float* d, int64_t n) {
  hasAvx2 ? avx2::expRow(v, shift, d, n) : baseline::expRow(v, shift, d, n);
}
void lstmCellRow(const float* gates, float* c, float* h, int64_t H) {
  hasAvx2 ? avx2::lstmCellRow(gates, c, h, H) : baseline::lstmCellRow(gates, c, h, H);
}

void lstmStepPacked(const float* r, const float* xw, const float* bias, const float* hPrev, float* c, float* hNext,
                    int64_t H) {
  // The widest build is tested first: hasAvx512 implies hasAvx2, so the reverse order would never
  // reach it.
  hasAvx512 ? avx512::lstmStepPacked(r, xw, bias, hPrev, c, hNext, H)
  : hasAvx2 ? avx2::lstmStepPacked(r, xw, bias, hPrev, c, hNext, H)
            : baseline::lstmStepPacked(r, xw, bias, hPrev, c, hNext, H);
}

// The entries are positional and must follow the field order of LstmStepBuilds. They use the
// dispatcher's own flags, so a non-null entry can run on this processor.
LstmStepBuilds lstmStepBuilds() {
  return {baseline::lstmStepPacked, hasAvx2 ? avx2::lstmStepPacked : nullptr,
          hasAvx512 ? avx512::lstmStepPacked : nullptr};
}

// Here count is the number of outputs, so 3 outputs read 6 floats from each input row.
void maxPool2x2Row(const float* r0, const float* r1, float* d, int64_t count) {
  hasAvx2 ? avx2::maxPool2x2Row(r0, r1, d, count) : baseline::maxPool2x2Row(r0, r1, d, count);
}

void conv3x3Row(const float* in, int64_t channels, int64_t planeStride, int64_t rowStride, const float* w,
                int64_t filters, int64_t width, const float* bias, bool relu, float* out) {
  hasAvx2 ? avx2::conv3x3Row(in, channels, planeStride, rowStride, w, filters, width, bias, relu, out)
          : baseline::conv3x3Row(in, channels, planeStride, rowStride, w, filters, width, bias, relu, out);
}

}  // namespace plumo::onnx::detail
