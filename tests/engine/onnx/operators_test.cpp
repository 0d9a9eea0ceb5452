// Every operator against NumPy expectations computed when the cases are generated, including
// broadcasting and the shape errors.
#include <gtest/gtest.h>

#include "tests/engine/onnx/cases.h"

namespace plumo::onnx::test {
namespace {

// Each case ends in one of three ways: the load throws, the run throws, or the outputs are
// compared. An expected error only has to contain c.error, so text around it may change. Failures
// recorded with ADD_FAILURE or EXPECT let the next case run.
void runCases(const std::string& prefix) {
  std::vector<Case> cases = casesWithPrefix(prefix);
  // Without this, a prefix that matches no case would skip the loop and pass.
  ASSERT_FALSE(cases.empty()) << prefix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == Case::loadError) {
      try {
        Model::fromFile(c.modelPath);
        ADD_FAILURE() << "loaded";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    std::shared_ptr<const Plan> plan;
    // Run-error cases must load and prepare cleanly too; only run() may throw for them. A throw
    // here leaves runCases, so later cases under the prefix are skipped.
    ASSERT_NO_THROW(plan = Model::fromFile(c.modelPath).prepare());
    if (c.kind == Case::runError) {
      try {
        plan->run(c.inputs);
        ADD_FAILURE() << "ran";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    std::vector<Tensor> outs;
    try {
      outs = plan->run(c.inputs);
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // Checked first because the loop indexes c.outputs by the position in outs.
    ASSERT_EQ(outs.size(), c.outputs.size());
    for (size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(compare(c.outputs[i], outs[i], c.tolerance), "") << "output " << i;
  }
}

TEST(Operators, ElementwiseMatchNumpy) { runCases("elementwise_"); }
TEST(Operators, LinearMatchNumpy) { runCases("linear_"); }
TEST(Operators, ConvolutionAndPoolingMatchNumpy) { runCases("conv_"); }
TEST(Operators, NormalisationAndSoftmaxMatchNumpy) { runCases("norm_"); }
TEST(Operators, ReductionsMatchNumpy) { runCases("reduce_"); }
TEST(Operators, RecurrentNetsMatchNumpy) { runCases("rnn_"); }
TEST(Operators, ShapingMatchNumpy) { runCases("shape_"); }
TEST(Operators, SmallGraphsMatchNumpy) { runCases("graph_"); }
TEST(Operators, BadModelsAreRefusedAtLoad) { runCases("load_"); }

}  // namespace
}  // namespace plumo::onnx::test
