// Reductions over the last axis (a pooling over time) give the same bits as over any other axis:
// each output is accumulated in double, element after element, however the rows are laid out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/onnx/kernel.h"

namespace plumo::onnx::detail {
namespace {

Tensor reduced(const std::string& op, const Tensor& x, int64_t axis) {
  Node node;
  node.op = op;
  node.opset = 11;  // axes as an attribute for every reduction
  node.inputs = {"x"};
  node.outputs = {"y"};
  Attribute axes;
  axes.kind = Attribute::ints;
  axes.intList = {axis};
  node.attributes["axes"] = axes;
  const Kernel kernel = findKernel(op);
  EXPECT_NE(kernel, nullptr) << op;
  const Tensor* const in[] = {&x};
  std::vector<Tensor> out(1);
  if (kernel) kernel(node, Inputs(in), out);
  return out[0];
}

TEST(Reductions, LastAxisGivesTheBitsOfAnyOtherLayout) {
  // Six rows of seven: a whole group of rows summed side by side and two left over. The values are
  // such that another order of additions (pairs, strided partial sums) gives other bits.
  constexpr int64_t rows = 6, len = 7;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<float> v(rows * len);
  for (float& e : v) e = u(rng);
  const float spikes[len] = {1e30f, 1.0f, -1e30f, 1.0f, 0.5f, 3e-8f, 1.0f};
  for (int64_t i = 0; i < len; ++i) v[static_cast<size_t>(len + i)] = spikes[i];
  v[4 * len + 2] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> t(v.size());
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t i = 0; i < len; ++i) t[static_cast<size_t>(i * rows + r)] = v[static_cast<size_t>(r * len + i)];
  const Tensor x = Tensor::f32({rows, len}, v), xt = Tensor::f32({len, rows}, t);
  for (const char* op : {"ReduceSum", "ReduceMean", "ReduceMax", "ReduceMin", "ReduceProd", "ReduceSumSquare", "ReduceL2"}) {
    SCOPED_TRACE(op);
    const Tensor last = reduced(op, x, 1), first = reduced(op, xt, 0);
    ASSERT_EQ(last.size(), rows);
    ASSERT_EQ(first.size(), rows);
    EXPECT_EQ(std::memcmp(last.f32().data(), first.f32().data(), rows * sizeof(float)), 0);
  }
  // The spiked row in order: the first 1 is lost against 1e30, the rest is kept (in pairs or in
  // strided partial sums all of it would cancel with the 1e30s).
  EXPECT_EQ(reduced("ReduceMean", x, 1).f32()[1], static_cast<float>((((1.0 + 0.5) + double(3e-8f)) + 1.0) / 7));
}

}  // namespace
}  // namespace plumo::onnx::detail
