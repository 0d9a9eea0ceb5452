// Internal: the checked model and the prepared plan behind the public classes.
#pragma once

#include <optional>

#include <onnx/onnx_pb.h>

#include "engine/onnx/kernel.h"
#include "engine/onnx/onnx_model.h"

namespace plumo::onnx {

struct ModelData {
  ::onnx::ModelProto proto;  // as parsed; emptied once converted
  int opset = 0;
  std::vector<ValueInfo> inputs;   // graph inputs that are not initializers
  std::vector<ValueInfo> declaredOutputs;      // as the file declares them
  mutable std::shared_ptr<const Plan> plan;   // prepared on demand; dropped by fixInput
  std::map<std::string, Tensor> initializers;
  std::vector<detail::Node> nodes;
};

struct PlanStep {
  detail::Kernel kernel = nullptr;
  detail::Node node;
  std::vector<int> inputs;   // value slots, -1 for an omitted input
  std::vector<int> outputs;  // value slots, -1 for an unused output
  std::vector<int> release;  // slots whose last reader is this step
};

struct PlanData {
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
  std::vector<int> inputSlots;
  std::vector<int> outputSlots;
  size_t slotCount = 0;
  std::vector<std::optional<Tensor>> constants;  // by slot
  std::vector<PlanStep> steps;
};

// Plan-time rewrites once constants are folded and the outputs are known (see plan_rewrites.cpp).
void rewritePlanSteps(PlanData& plan);

// Output shapes found by running the plan on zero inputs: once when every input is concrete, else
// twice with different sizes for the symbols, so that a dimension following a symbol keeps its name.
// Falls back to `declared` when the inputs cannot be probed or a probe fails.
std::vector<ValueInfo> probeOutputs(const Plan& plan, const std::vector<ValueInfo>& declared);

namespace detail {
// Converts a tensor of the model file, checking its declared size against its data.
Tensor tensorFromProto(const ::onnx::TensorProto& proto);
ElementType elementTypeOf(int32_t onnxType);
}  // namespace detail

}  // namespace plumo::onnx
