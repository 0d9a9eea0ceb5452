// Internal: the operator interface shared by the plan and the kernel files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/onnx/onnx_model.h"

namespace plumo::onnx::detail {

struct Attribute {
  enum Kind { none, i, f, s, t, ints, floats, strings } kind = none;
  int64_t intValue = 0;
  float floatValue = 0;
  std::string stringValue;
  Tensor tensorValue;
  std::vector<int64_t> intList;
  std::vector<float> floatList;
  std::vector<std::string> stringList;
};

// One graph node with its attributes already converted and checked.
struct Node {
  std::string op;
  std::string name;
  int opset = 17;
  std::vector<std::string> inputs;   // "" for an omitted optional input
  std::vector<std::string> outputs;  // "" for an unused optional output
  std::map<std::string, Attribute> attributes;

  const Attribute* find(const std::string& key) const;
  int64_t getInt(const std::string& key, int64_t fallback) const;
  float getFloat(const std::string& key, float fallback) const;
  std::string getString(const std::string& key, const std::string& fallback) const;
  std::vector<int64_t> getInts(const std::string& key) const;  // empty when absent
  std::vector<float> getFloats(const std::string& key) const;
  std::vector<std::string> getStrings(const std::string& key) const;
};

// Inputs by position; nullptr for an omitted optional input.
using Inputs = std::span<const Tensor* const>;
// The kernel fills `outputs`, which has one slot per declared node output.
using Kernel = void (*)(const Node& node, Inputs inputs, std::vector<Tensor>& outputs);

// The kernel for an operator of the default domain, or nullptr.
Kernel findKernel(const std::string& op);

// A step rewritten when the plan is prepared: the kernel to run instead and the constants it made
// (packed or transformed weights), which become the step's inputs from `at` on (the inputs before
// that which the node omits are left omitted).
struct PreparedStep {
  Kernel kernel = nullptr;
  std::vector<Tensor> constants;
  size_t at = 0;
};
// Each takes the node and those of its inputs that are constants (nullptr for the others); nullopt
// when the node does not suit.
std::optional<PreparedStep> prepareLstmStep(const Node& node, Inputs constants);

// What a convolution takes in from the steps after it.
struct ConvFusion {
  bool relu = false;
  bool pool = false;                   // 2x2 stride-2 max pooling without pads
  std::optional<Tensor> weights, bias;  // a BatchNormalization folded into the filters
};
// Whether the convolution's filters (and bias, if any) are constants: then it can take in what follows.
bool convFuses(const Node& node, Inputs constants);
// Whether a MaxPool node is the 2x2 stride-2 pooling a 2-D convolution can take in.
bool poolFuses(const Node& pool);
// Folds an inference BatchNormalization with constant parameters into `fusion`; false when it does not suit.
bool foldBatchNorm(Inputs convConstants, const Node& bn, Inputs bnConstants, ConvFusion& fusion);
// For a node that convFuses; the Winograd filter transform is done here when the filters suit it.
PreparedStep prepareConvStep(const Node& node, Inputs constants, ConvFusion fusion);

// Registration hooks, one per kernel file.
void registerElementwise(std::map<std::string, Kernel>& table);
void registerLinear(std::map<std::string, Kernel>& table);
void registerConvolution(std::map<std::string, Kernel>& table);
void registerNormalisation(std::map<std::string, Kernel>& table);
void registerRecurrent(std::map<std::string, Kernel>& table);
void registerShaping(std::map<std::string, Kernel>& table);

// Helpers for kernels.
ElementType elementTypeOf(int32_t onnxType);  // ONNX data type code
const Tensor& need(Inputs in, size_t i);            // throws when input i is missing
bool has(Inputs in, size_t i);
int64_t normAxis(int64_t axis, int64_t rank);       // negative axes counted from the end; checked
std::vector<int64_t> toInts(const Tensor& t);       // i64 or i32 tensor values
std::vector<float> toFloats(const Tensor& t);       // f32/i64/i32 values as float
std::vector<int64_t> broadcastShapes(const std::vector<int64_t>& a, const std::vector<int64_t>& b);
std::vector<int64_t> stridesOf(const std::vector<int64_t>& shape);
int64_t product(std::span<const int64_t> dims, size_t from = 0, size_t to = SIZE_MAX);
[[noreturn]] void fail(const std::string& message);
// A per-thread working buffer of at least `count` floats whose contents are not cleared: for kernels that
// write every element before reading it. releaseScratch gives back buffers over a few MiB, so one
// large model does not keep its peak on every thread.
float* scratchOf(std::vector<float>& buffer, int64_t count);
void releaseScratch(std::vector<float>& buffer);
// Throws Error when a working buffer of `count` elements would pass the tensor size limit.
void checkScratch(int64_t count, size_t width = 4);

}  // namespace plumo::onnx::detail
