// The Winograd transforms built for AVX2 and FMA; only called once the processor reports both.
#include <algorithm>
#include <cstdint>

#include <immintrin.h>

#include "engine/onnx/winograd.h"

#define PLUMO_WINOGRAD_NS plumo::onnx::detail::avx2
#include "engine/onnx/winograd_transforms.inc"
