// Preparing a model into a plan (value slots, constant folding, release points) and running it.
#include <set>
#include <unordered_map>

#include "engine/onnx/graph.h"

namespace plumo::onnx {

using detail::fail;
using detail::product;

namespace {

std::string nodeLabel(const detail::Node& n) { return n.op + (n.name.empty() ? "" : " '" + n.name + "'"); }

// Runs one step: slot numbers become tensor pointers, and whatever the kernel throws leaves as an
// Error that names the node. Folding in prepare() and Plan::run share it.
void runStep(const PlanStep& step, std::vector<const Tensor*>& ptrs, std::vector<Tensor>& outs) {
  std::vector<const Tensor*> in;
  in.reserve(step.inputs.size());
  for (int s : step.inputs) {
    // Slot -1 stands for an omitted input and reaches the kernel as a null pointer; a null behind
    // a real slot means the value is not there and is an error.
    const Tensor* t = s < 0 ? nullptr : ptrs[static_cast<size_t>(s)];
    if (s >= 0 && !t) fail(nodeLabel(step.node) + ": an input was not computed");
    in.push_back(t);
  }
  // The vector is reused from step to step, so it is reset to empty tensors and nothing of the
  // previous step shows through.
  outs.assign(step.outputs.size(), Tensor());
  try {
    step.kernel(step.node, in, outs);
  } catch (const Error& e) {
    throw Error(nodeLabel(step.node) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw Error(nodeLabel(step.node) + ": out of memory");
  } catch (const std::exception& e) {
    throw Error(nodeLabel(step.node) + ": " + e.what());
  }
}

// Checks a fed tensor against its declaration; symbols must agree across all inputs of one run.
void checkInput(const ValueInfo& info, size_t index, const Tensor& t, std::map<std::string, int64_t>& symbols) {
  std::string what = "input " + std::to_string(index) + " '" + info.name + "'";
  if (info.type != ElementType::other && t.type() != info.type)
    fail(what + " must be " + std::string(typeName(info.type)) + ", got " + std::string(typeName(t.type())));
  if (!info.hasShape) return;
  // A rank mismatch skips the loop and fails below. The first input to use a symbol sets its size:
  // if "N" is 4 in input 0, a 5 for "N" in input 1 is refused. A dimension without size or symbol
  // accepts any value.
  bool fits = info.shape.size() == t.shape().size();
  for (size_t i = 0; fits && i < info.shape.size(); ++i) {
    const Dim& d = info.shape[i];
    int64_t v = t.shape()[i];
    if (d.isFixed()) fits = d.value == v;
    else if (!d.symbol.empty()) {
      auto [it, fresh] = symbols.emplace(d.symbol, v);
      fits = fresh || it->second == v;
    }
  }
  if (!fits) fail(what + " has the shape " + formatDims(t.shape()) + ", expected " + formatShape(info));
}

}  // namespace

// Gives every named value a slot, folds nodes whose inputs are all constants, and turns the rest
// into steps in the order of the node list. The plan is cached only at the end, so a call that
// throws leaves none behind and the next one starts afresh.
std::shared_ptr<const Plan> Model::prepare() const {
  if (data_->plan) return data_->plan;
  auto plan = std::make_unique<PlanData>();
  const ModelData& m = *data_;
  std::unordered_map<std::string, int> slotOf;
  // Adds an empty constants entry with each slot, so a slot number always indexes both; an entry
  // that stays empty marks a value known only at run time.
  auto newSlot = [&](const std::string& name) {
    int s = static_cast<int>(plan->slotCount++);
    slotOf[name] = s;
    plan->constants.emplace_back();
    return s;
  };
  for (const ValueInfo& in : m.inputs) {
    if (slotOf.count(in.name)) fail("input '" + in.name + "' is declared twice");
    plan->inputSlots.push_back(newSlot(in.name));
  }
  for (const auto& [name, t] : m.initializers) {
    int s = newSlot(name);
    plan->constants[static_cast<size_t>(s)] = t;
  }
  plan->inputs = m.inputs;
  plan->outputs = m.declaredOutputs;

  std::vector<Tensor> outs;
  std::vector<const Tensor*> ptrs;
  for (const detail::Node& n : m.nodes) {
    PlanStep step;
    step.node = n;
    step.kernel = detail::findKernel(n.op);
    if (!step.kernel) fail("unsupported operator " + n.op);
    // Stays true for a node with no inputs or only omitted ones, so such a node is folded as well.
    bool constant = true;
    for (const std::string& name : n.inputs) {
      if (name.empty()) {
        step.inputs.push_back(-1);
        continue;
      }
      auto it = slotOf.find(name);
      // Nodes must be listed after the producers of their inputs; nothing here sorts them.
      if (it == slotOf.end()) fail(nodeLabel(n) + ": input '" + name + "' is not produced before use");
      step.inputs.push_back(it->second);
      if (!plan->constants[static_cast<size_t>(it->second)]) constant = false;
    }
    for (const std::string& name : n.outputs) {
      if (name.empty()) {
        step.outputs.push_back(-1);
        continue;
      }
      if (slotOf.count(name)) fail(nodeLabel(n) + ": value '" + name + "' is produced twice");
      step.outputs.push_back(newSlot(name));
    }
    // The outputs already have slots, so no entry is added while the pointers below are in use.
    // They are rebuilt for each folded node because constants has grown since the last one.
    if (constant) {
      // Fold: run once now, keep the results as constants.
      ptrs.assign(plan->slotCount, nullptr);
      for (size_t s = 0; s < plan->slotCount; ++s)
        if (plan->constants[s]) ptrs[s] = &*plan->constants[s];
      runStep(step, ptrs, outs);
      for (size_t k = 0; k < step.outputs.size(); ++k)
        if (step.outputs[k] >= 0) plan->constants[static_cast<size_t>(step.outputs[k])] = std::move(outs[k]);
      continue;
    }
    plan->steps.push_back(std::move(step));
  }
  // An output may also name an input or a constant, since those have slots too.
  for (const ValueInfo& out : m.declaredOutputs) {
    auto it = slotOf.find(out.name);
    if (it == slotOf.end()) fail("output '" + out.name + "' is never produced");
    plan->outputSlots.push_back(it->second);
  }
  // Must come before the release lists, which are derived from the step inputs as this call leaves
  // them.
  rewritePlanSteps(*plan);
  // Release each computed value after its last reader, unless it is a graph output.
  std::set<int> kept(plan->outputSlots.begin(), plan->outputSlots.end());
  // Walking backwards, the first step that mentions a slot is its last reader: a value read by
  // steps 2 and 4 is released after step 4. The set also keeps a slot that one step reads twice
  // from being listed twice.
  std::set<int> seen;
  for (auto step = plan->steps.rbegin(); step != plan->steps.rend(); ++step)
    for (int s : step->inputs)
      if (s >= 0 && !plan->constants[static_cast<size_t>(s)] && !kept.count(s) && seen.insert(s).second)
        step->release.push_back(s);
  // The trial run needs a finished Plan, so the declared outputs stand in until the probe replaces
  // them, before anyone else holds the plan.
  auto ready = std::make_shared<Plan>(std::move(plan));
  ready->data_->outputs = probeOutputs(*ready, m.declaredOutputs);
  data_->plan = ready;
  return ready;
}

// Learns output types and shapes by running the plan on zero inputs, twice with different symbol
// sizes when there are symbols. Falls back to the declared outputs when an input cannot be built
// or a run fails.
std::vector<ValueInfo> probeOutputs(const Plan& plan, const std::vector<ValueInfo>& declared) {
  constexpr int64_t kProbeBase = 11;              // symbol i probes as 11 + 2i, then 12 + 2i
  constexpr int64_t kMaxProbeElements = 1 << 24;  // larger inputs are not worth a trial run
  std::map<std::string, int64_t> symbols;
  for (const ValueInfo& in : plan.inputs()) {
    if (!in.hasShape || in.type == ElementType::other) return declared;
    for (const Dim& d : in.shape) {
      if (d.isFixed()) continue;
      if (d.symbol.empty()) return declared;
      // Numbers symbols by first appearance; a repeated one keeps its number. Symbol 0 is tried as
      // 11 then 12, symbol 1 as 13 then 14.
      symbols.emplace(d.symbol, static_cast<int64_t>(symbols.size()));
    }
  }
  const int probes = symbols.empty() ? 1 : 2;
  std::vector<std::vector<Tensor>> results;
  try {
    for (int p = 0; p < probes; ++p) {
      std::vector<Tensor> feeds;
      for (const ValueInfo& in : plan.inputs()) {
        std::vector<int64_t> dims;
        for (const Dim& d : in.shape) dims.push_back(d.isFixed() ? d.value : kProbeBase + 2 * symbols[d.symbol] + p);
        // The limit is 16777216 elements per input: [1, 3, 2048, 2048] is tried, [1, 3, 4096,
        // 4096] is not.
        if (product(dims) > kMaxProbeElements) return declared;
        feeds.emplace_back(in.type, dims);
      }
      results.push_back(plan.run(feeds));
    }
  } catch (const Error&) {
    return declared;
  } catch (const std::bad_alloc&) {
    return declared;
  }
  std::vector<ValueInfo> out = declared;
  for (size_t k = 0; k < out.size(); ++k) {
    ValueInfo& v = out[k];
    const Tensor& first = results[0][k];
    v.type = first.type();
    bool sameRank = true;
    for (const auto& r : results) sameRank = sameRank && r[k].rank() == first.rank();
    if (!sameRank) {
      v.hasShape = false;
      v.shape.clear();
      continue;
    }
    std::vector<Dim> shape;
    for (size_t d = 0; d < first.shape().size(); ++d) {
      // With a single trial, back() is the first result, so the two sizes agree and the dimension
      // is fixed.
      int64_t a = first.shape()[d], b = results.back()[k].shape()[d];
      Dim dim;
      if (a == b) {
        dim = Dim::fixed(a);
      } else {
        // A symbol must match in both trials: 13 then 14 gives symbol 1. A doubled symbol 0 gives
        // 22 then 24, matches none and takes the declared dimension, or unknown if that was a
        // fixed size, which the trials have disproved.
        for (const auto& [name, index] : symbols)
          if (a == kProbeBase + 2 * index && b == kProbeBase + 2 * index + 1) dim = Dim::named(name);
        // A size derived from a symbol keeps the name the file gave it, if any.
        if (dim.symbol.empty() && declared[k].hasShape && declared[k].shape.size() == first.shape().size())
          dim = declared[k].shape[d].isFixed() ? Dim{} : declared[k].shape[d];
      }
      shape.push_back(dim);
    }
    v.hasShape = true;
    v.shape = std::move(shape);
  }
  return out;
}

Plan::Plan(std::unique_ptr<PlanData> data) : data_(std::move(data)) {}
// Defined here because the header only forward-declares PlanData, and unique_ptr needs the full
// type to delete it.
Plan::~Plan() = default;
const std::vector<ValueInfo>& Plan::inputs() const { return data_->inputs; }
const std::vector<ValueInfo>& Plan::outputs() const { return data_->outputs; }

// Slots, pointers and symbol sizes are local to the call; the shared plan data is only read.
std::vector<Tensor> Plan::run(const std::vector<Tensor>& inputs) const {
  const PlanData& p = *data_;
  if (inputs.size() != p.inputs.size())
    fail("the model takes " + std::to_string(p.inputs.size()) + " inputs, got " + std::to_string(inputs.size()));
  std::map<std::string, int64_t> symbols;
  for (size_t i = 0; i < inputs.size(); ++i) checkInput(p.inputs[i], i, inputs[i], symbols);

  // Sized once and never grown, so the pointers kept in ptrs to its elements stay valid through
  // the run.
  std::vector<std::optional<Tensor>> local(p.slotCount);
  std::vector<const Tensor*> ptrs(p.slotCount, nullptr);
  for (size_t s = 0; s < p.slotCount; ++s)
    if (p.constants[s]) ptrs[s] = &*p.constants[s];
  for (size_t i = 0; i < inputs.size(); ++i) ptrs[static_cast<size_t>(p.inputSlots[i])] = &inputs[i];

  std::vector<Tensor> outs;
  for (const PlanStep& step : p.steps) {
    runStep(step, ptrs, outs);
    for (size_t k = 0; k < step.outputs.size(); ++k) {
      int s = step.outputs[k];
      if (s < 0) continue;
      // Moved out of outs, which the next step overwrites.
      local[static_cast<size_t>(s)] = std::move(outs[k]);
      ptrs[static_cast<size_t>(s)] = &*local[static_cast<size_t>(s)];
    }
    // Clearing the pointer as well makes a read after release fail in runStep instead of touching
    // a dropped tensor.
    for (int s : step.release) {
      // Inputs fed by the caller are not ours to drop.
      if (local[static_cast<size_t>(s)]) local[static_cast<size_t>(s)].reset();
      ptrs[static_cast<size_t>(s)] = nullptr;
    }
  }
  std::vector<Tensor> result;
  for (size_t k = 0; k < p.outputSlots.size(); ++k) {
    const Tensor* t = ptrs[static_cast<size_t>(p.outputSlots[k])];
    if (!t) fail("output '" + p.outputs[k].name + "' was not computed");
    // Copied, not moved: the slot may hold a constant of the plan or a caller's input, or be
    // listed as an output twice. The copy shares the buffer.
    result.push_back(*t);
  }
  return result;
}

// Puts the feeds into declared order and calls the positional run. A missing or unknown input name
// fails before any step runs.
std::map<std::string, Tensor> Plan::run(const std::map<std::string, Tensor>& feeds,
                                        const std::vector<std::string>& wanted) const {
  std::vector<Tensor> inputs;
  for (const ValueInfo& in : data_->inputs) {
    auto it = feeds.find(in.name);
    if (it == feeds.end()) fail("input '" + in.name + "' is missing");
    inputs.push_back(it->second);
  }
  for (const auto& [name, t] : feeds) {
    bool known = false;
    for (const ValueInfo& in : data_->inputs) known = known || in.name == name;
    if (!known) fail("the model has no input '" + name + "'");
  }
  std::vector<Tensor> outs = run(inputs);
  std::map<std::string, Tensor> result;
  // `wanted` narrows the result, not the work: every step has run by now, and an unknown name is
  // reported only afterwards.
  for (size_t k = 0; k < outs.size(); ++k)
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), data_->outputs[k].name) != wanted.end())
      result.emplace(data_->outputs[k].name, std::move(outs[k]));
  for (const std::string& w : wanted)
    if (!result.count(w)) fail("the model has no output '" + w + "'");
  return result;
}

}  // namespace plumo::onnx
