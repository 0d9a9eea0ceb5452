// The row kernels built for AVX2 and FMA; only called once the processor reports both.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "engine/onnx/vector_math.h"

#define PLUMO_ROWS_NS plumo::onnx::detail::avx2
#include "engine/onnx/vector_math_rows.inc"
