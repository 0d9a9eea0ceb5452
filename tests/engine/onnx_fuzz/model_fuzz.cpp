// libFuzzer target: arbitrary bytes through the model loader, the plan and a probe run must fail
// with Error, never crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/onnx/onnx_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    plumo::onnx::Model m = plumo::onnx::Model::fromBytes(std::span<const uint8_t>(data, size));
    for (const auto& v : m.inputs()) (void)plumo::onnx::formatShape(v);
    for (const auto& v : m.outputs()) (void)plumo::onnx::formatShape(v);  // runs the kernels on a probe
    (void)m.prepare();
  } catch (const plumo::onnx::Error&) {
  }
  return 0;
}
