// Internal: a small worker pool that splits large operators into chunks. The caller works on
// chunks too and returns when all are done, so a busy pool never blocks a run.
#pragma once

#include <cstdint>
#include <functional>

namespace plumo::onnx::detail {

// Runs body(i) for i in [0, count), spread over the pool's threads and the caller.
void parallelFor(int64_t count, const std::function<void(int64_t)>& body);
// Threads that parallelFor may use, the caller included (at least 1).
int64_t parallelWidth();

}  // namespace plumo::onnx::detail
