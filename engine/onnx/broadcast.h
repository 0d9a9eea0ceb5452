// Internal: iteration over broadcast operands, with the innermost run handed to a tight loop.
#pragma once

#include <array>

#include "engine/onnx/kernel.h"

namespace plumo::onnx::detail {

// Calls body(outOffset, inOffsets, inSteps, count) for runs of `count` output elements; inSteps[k]
// is 1 when operand k advances along the run and 0 when it is broadcast.
template <size_t N, class Body>
void forEachRun(const std::vector<int64_t>& outShape, const std::array<const std::vector<int64_t>*, N>& inShapes,
                Body&& body) {
  const size_t rank = outShape.size();
  int64_t total = product(outShape);
  if (total == 0) return;
  // Per-operand strides aligned to the output rank, 0 along broadcast dimensions.
  std::array<std::vector<int64_t>, N> strides;
  for (size_t k = 0; k < N; ++k) {
    const auto& s = *inShapes[k];
    std::vector<int64_t> own = stridesOf(s);
    strides[k].assign(rank, 0);
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] != 1) strides[k][rank - s.size() + i] = own[i];
  }
  // Merge dimensions that every operand walks contiguously (or all skip).
  std::vector<int64_t> dims;
  std::array<std::vector<int64_t>, N> st;
  for (size_t i = 0; i < rank; ++i) {
    if (outShape[i] == 1) continue;
    bool merge = !dims.empty();
    for (size_t k = 0; merge && k < N; ++k) merge = st[k].back() == strides[k][i] * outShape[i];
    if (merge) {
      dims.back() *= outShape[i];
      for (size_t k = 0; k < N; ++k) st[k].back() = strides[k][i];
    } else {
      dims.push_back(outShape[i]);
      for (size_t k = 0; k < N; ++k) st[k].push_back(strides[k][i]);
    }
  }
  if (dims.empty()) {
    dims.push_back(1);
    for (size_t k = 0; k < N; ++k) st[k].push_back(0);
  }
  const size_t r = dims.size();
  const int64_t inner = dims[r - 1];
  std::array<int64_t, N> step{};
  for (size_t k = 0; k < N; ++k) step[k] = st[k][r - 1];
  bool unitSteps = true;
  for (size_t k = 0; k < N; ++k) unitSteps = unitSteps && (step[k] == 0 || step[k] == 1);
  if (!unitSteps) {
    // The innermost dimension is broadcast in a way that breaks runs; walk element by element.
    dims.push_back(1);
    for (size_t k = 0; k < N; ++k) st[k].push_back(0);
    step.fill(0);
  }
  const size_t rr = dims.size();
  const int64_t run = dims[rr - 1];
  std::vector<int64_t> idx(rr, 0);
  std::array<int64_t, N> off{};
  for (int64_t out = 0; out < total; out += run) {
    body(out, off, step, run);
    for (size_t d = rr - 1; d-- > 0;) {
      if (++idx[d] < dims[d]) {
        for (size_t k = 0; k < N; ++k) off[k] += st[k][d];
        break;
      }
      for (size_t k = 0; k < N; ++k) off[k] -= st[k][d] * (dims[d] - 1);
      idx[d] = 0;
    }
  }
  (void)inner;
}

}  // namespace plumo::onnx::detail
