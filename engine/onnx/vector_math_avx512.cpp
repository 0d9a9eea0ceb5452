// The row kernels built for AVX-512 (with AVX2 and FMA); only called once the processor and the
// system report it. Only the LSTM step is taken from here: the other rows gain nothing over AVX2.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "engine/onnx/vector_math.h"

#define PLUMO_ROWS_NS plumo::onnx::detail::avx512
#include "engine/onnx/vector_math_rows.inc"
