// Plan-time rewrites of the prepared steps: a convolution takes in the BatchNormalization, Relu and
// 2x2 max pooling that only it feeds, and kernels with constant weights get them packed once.
// A merged step's other inputs are constants, so running it where its producer ran keeps the order.
#include <algorithm>
#include <unordered_map>

#include "engine/onnx/graph.h"

namespace plumo::onnx {

namespace {

using detail::PreparedStep;

const Tensor* constantAt(const PlanData& plan, int slot) {
  return slot >= 0 && plan.constants[static_cast<size_t>(slot)] ? &*plan.constants[static_cast<size_t>(slot)] : nullptr;
}

int addConstant(PlanData& plan, Tensor t) {
  plan.constants.emplace_back(std::move(t));
  return static_cast<int>(plan.slotCount++);
}

}  // namespace

void rewritePlanSteps(PlanData& plan) {
  std::vector<PlanStep>& steps = plan.steps;
  // Readers of each computed value; graph outputs count as one more.
  std::unordered_map<int, int> readers;
  std::unordered_map<int, size_t> readBy;  // the step that reads a value, when only one does
  for (size_t i = 0; i < steps.size(); ++i)
    for (int s : steps[i].inputs)
      if (s >= 0) {
        ++readers[s];
        readBy[s] = i;
      }
  for (int s : plan.outputSlots) ++readers[s];
  std::vector<bool> dropped(steps.size(), false);
  // The one step that reads this step's only output, if its other inputs are all constants.
  auto soleFollower = [&](size_t i, const char* op) -> PlanStep* {
    const PlanStep& st = steps[i];
    if (st.outputs.empty() || st.outputs[0] < 0 || readers[st.outputs[0]] != 1) return nullptr;
    for (size_t k = 1; k < st.outputs.size(); ++k)
      if (st.outputs[k] >= 0) return nullptr;
    PlanStep& next = steps[readBy[st.outputs[0]]];
    if (next.node.op != op || next.inputs.empty() || next.inputs[0] != st.outputs[0]) return nullptr;
    for (size_t k = 1; k < next.inputs.size(); ++k)
      if (next.inputs[k] >= 0 && !constantAt(plan, next.inputs[k])) return nullptr;
    return &next;
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    if (dropped[i]) continue;
    PlanStep& st = steps[i];
    std::vector<const Tensor*> constants;
    for (int s : st.inputs) constants.push_back(constantAt(plan, s));
    std::optional<PreparedStep> done;
    if (st.node.op == "LSTM") {
      done = detail::prepareLstmStep(st.node, constants);
    } else if (st.node.op == "Conv" && detail::convFuses(st.node, constants)) {
      detail::ConvFusion fusion;
      auto absorb = [&](PlanStep* next) {
        dropped[static_cast<size_t>(next - steps.data())] = true;
        st.outputs = next->outputs;
      };
      if (PlanStep* bn = soleFollower(i, "BatchNormalization")) {
        std::vector<const Tensor*> bnConstants;
        for (int s : bn->inputs) bnConstants.push_back(constantAt(plan, s));
        if (detail::foldBatchNorm(constants, bn->node, bnConstants, fusion)) absorb(bn);
      }
      if (PlanStep* relu = soleFollower(i, "Relu")) {
        fusion.relu = true;
        absorb(relu);
      }
      PlanStep* pool = soleFollower(i, "MaxPool");
      if (pool && constants[1]->rank() == 4 && detail::poolFuses(pool->node)) {
        fusion.pool = true;
        absorb(pool);
      }
      done = detail::prepareConvStep(st.node, constants, fusion);
    }
    if (!done) continue;
    st.kernel = done->kernel;
    st.inputs.resize(std::max(st.inputs.size(), done->at), -1);
    for (Tensor& t : done->constants) st.inputs.push_back(addConstant(plan, std::move(t)));
  }
  std::vector<PlanStep> kept;
  for (size_t i = 0; i < steps.size(); ++i)
    if (!dropped[i]) kept.push_back(std::move(steps[i]));
  steps = std::move(kept);
}

}  // namespace plumo::onnx
