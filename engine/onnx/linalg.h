// Internal: row-major single-precision GEMM (C = alpha op(A) op(B) + beta C) for every kernel that needs one.
#pragma once

#include <cstdint>

namespace plumo::onnx::detail {

void sgemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
           const float* b, int64_t ldb, float beta, float* c, int64_t ldc);

}  // namespace plumo::onnx::detail
