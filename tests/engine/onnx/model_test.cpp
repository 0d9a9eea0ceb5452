// Loading, declared shapes, input declarations, run-time checks and hostile files.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>

#include "tests/engine/onnx/cases.h"

namespace plumo::onnx::test {
namespace {

std::string path(const std::string& model) { return casesDir() + "/" + model + ".onnx"; }

std::vector<uint8_t> bytesOf(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Only the engine's Error is caught; another exception type escapes and fails the test. The
// fallback text contains none of the expected messages, so a missing error fails the check as
// well.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Model, ReportsSymbolicInputAndPrintsIt) {
  Model m = Model::fromFile(path("ctc"));
  ASSERT_EQ(m.inputs().size(), 1u);
  EXPECT_EQ(m.inputs()[0].type, ElementType::f32);
  EXPECT_EQ(formatShape(m.inputs()[0]), "[1, \"S\", 10]");
  EXPECT_FALSE(m.inputs()[0].isConcrete());
  ASSERT_EQ(m.outputs().size(), 1u);
  EXPECT_EQ(formatShape(m.outputs()[0]), "[1, \"S\", 12]");
}

// One plan serves lengths 1, 7 and 400, then 1 again, so anything kept from the long run that
// disturbed a shorter one would show in the last comparison.
TEST(Model, CtcModelRunsWithGrowingSequencesOnOnePlan) {
  Model m = Model::fromFile(path("ctc"));
  // Keeps the middle dimension symbolic; a fixed size here would tie the plan to one length.
  m.fixInput(0, {Dim::fixed(1), Dim::named("S"), Dim::fixed(10)}, ElementType::f32);
  auto plan = m.prepare();
  for (const char* name : {"ctc_S1", "ctc_S7", "ctc_S400", "ctc_S1"}) {
    SCOPED_TRACE(name);
    Case c = caseNamed(name);
    std::vector<Tensor> out = plan->run(c.inputs);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(compare(c.outputs[0], out[0], c.tolerance), "");
  }
}

TEST(Model, FixedInputMakesOutputShapesConcrete) {
  Model m = Model::fromFile(path("classifier"));
  EXPECT_FALSE(m.inputs()[0].isConcrete());
  EXPECT_EQ(formatShape(m.outputs()[0]), "[1, 3]");  // the file declares no output shape
  // Leaves out the type, so only the shape is narrowed.
  m.fixInput(0, {Dim::fixed(1), Dim::fixed(3), Dim::fixed(64), Dim::fixed(64)});
  EXPECT_EQ(formatShape(m.inputs()[0]), "[1, 3, 64, 64]");
  ASSERT_TRUE(m.outputs()[0].isConcrete());
  EXPECT_EQ(m.outputs()[0].dims(), (std::vector<int64_t>{1, 3}));
  auto plan = m.prepare();
  // Only the shape of the result is checked, so the tensor's contents do not matter.
  std::vector<Tensor> out = plan->run({Tensor(ElementType::f32, {1, 3, 64, 64})});
  EXPECT_EQ(out[0].shape(), (std::vector<int64_t>{1, 3}));
}

TEST(Model, ContradictoryDeclarationsAreRefused) {
  struct Row {
    std::vector<Dim> shape;
    std::optional<ElementType> type;
    std::string error;
  };
  // In turn: a last dimension of 12 against the declared 10, two dimensions against three, and the
  // right shape with the wrong element type.
  const std::vector<Row> rows = {
      {{Dim::fixed(1), Dim::named("S"), Dim::fixed(12)}, {}, "cannot be [1, \"S\", 12]"},
      {{Dim::fixed(1), Dim::named("S")}, {}, "cannot be [1, \"S\"]"},
      {{Dim::fixed(1), Dim::named("S"), Dim::fixed(10)}, ElementType::i64, "holds f32, not i64"},
  };
  for (const Row& r : rows) {
    // A fresh model for each row, so no row depends on what an earlier one did.
    Model m = Model::fromFile(path("ctc"));
    EXPECT_NE(errorOf([&] { m.fixInput(0, r.shape, r.type); }).find(r.error), std::string::npos) << r.error;
    EXPECT_EQ(formatShape(m.inputs()[0]), "[1, \"S\", 10]");  // unchanged after a refusal
  }
  Model m = Model::fromFile(path("ctc"));
  // The model has a single input, so index 3 and the name "nope" both miss; the message repeats
  // what was asked for.
  EXPECT_NE(errorOf([&] { m.fixInput(3, {}); }).find("no input 3"), std::string::npos);
  EXPECT_NE(errorOf([&] { m.fixInput("nope", {}); }).find("no input 'nope'"), std::string::npos);
}

TEST(Model, RunChecksInputsAgainstTheDeclaration) {
  Model m = Model::fromFile(path("ctc"));
  auto plan = m.prepare();
  struct Row {
    std::vector<Tensor> inputs;
    std::string error;
  };
  // The symbol S accepts any length, so the 4 in the middle is fine; the third row fails only
  // because its last dimension is 9, not 10.
  const std::vector<Row> rows = {
      {{}, "takes 1 inputs, got 0"},
      {{Tensor(ElementType::i64, {1, 4, 10})}, "must be f32, got i64"},
      {{Tensor(ElementType::f32, {1, 4, 9})}, "has the shape [1, 4, 9], expected [1, \"S\", 10]"},
      {{Tensor(ElementType::f32, {4, 10})}, "has the shape [4, 10]"},
  };
  for (const Row& r : rows)
    EXPECT_NE(errorOf([&] { plan->run(r.inputs); }).find(r.error), std::string::npos) << r.error;
}

TEST(Model, NamedRunReturnsWantedOutputs) {
  Model m = Model::fromFile(path("ctc"));
  auto plan = m.prepare();
  Case c = caseNamed("ctc_S7");
  // This form takes inputs by name and returns a map holding the outputs asked for.
  auto out = plan->run({{"x0", c.inputs[0]}}, {"y0"});
  ASSERT_EQ(out.count("y0"), 1u);
  EXPECT_EQ(compare(c.outputs[0], out.at("y0"), c.tolerance), "");
  // The map type is spelled out because a bare {} could also mean an empty list of tensors, the
  // other form of run.
  EXPECT_NE(errorOf([&] { plan->run(std::map<std::string, Tensor>{}); }).find("input 'x0' is missing"), std::string::npos);
  EXPECT_NE(errorOf([&] { plan->run({{"x0", c.inputs[0]}}, {"zz"}); }).find("no output 'zz'"), std::string::npos);
}

TEST(Model, TruncatedAndGarbageFilesFailCleanly) {
  std::vector<uint8_t> good = bytesOf(path("classifier"));
  // Keeps the cuts distinct: with more than 100 bytes, a third of the file is at least 33, well
  // above the fixed cut of 7.
  ASSERT_GT(good.size(), 100u);
  // From an empty file to one that lacks just its last byte; every cut must be refused with an
  // Error.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, good.size() / 3, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(Model::fromBytes(part), Error);
  }
  std::vector<uint8_t> garbage(256);
  // A fixed pattern, starting 11, 48, 85, makes the garbage the same on every run.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_THROW(Model::fromBytes(garbage), Error);
  EXPECT_NE(errorOf([] { Model::fromFile("/nonexistent/model.onnx"); }).find("/nonexistent/model.onnx: No such file"),
            std::string::npos);
  // A folder can exist and still not be a model, so it gets its own message, compared in full
  // here.
  EXPECT_EQ(errorOf([] { Model::fromFile(casesDir()); }), casesDir() + ": Is a directory");
}

TEST(Model, PlansRunFromManyThreadsAtOnce) {
  // The large product also spreads over the worker pool while other runs use it.
  std::vector<std::pair<std::shared_ptr<const Plan>, Case>> work;
  for (const char* name : {"ctc_S7", "linear_MatMul_large_split_over_threads"}) {
    Case c = caseNamed(name);
    // The Model is a temporary that is gone after this line, so the plan must stay usable without
    // it.
    work.emplace_back(Model::fromFile(c.modelPath).prepare(), c);
  }
  std::vector<std::thread> threads;
  // Atomic because all four threads raise it; the check itself waits until they have been joined.
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // With two entries, threads 0 and 2 share the first plan and threads 1 and 3 the second, so
      // each plan is run by two threads at the same time.
      const auto& [plan, c] = work[static_cast<size_t>(t) % work.size()];
      for (int i = 0; i < 10; ++i)
        if (compare(c.outputs[0], plan->run(c.inputs)[0], c.tolerance).empty()) ++good;
    });
  for (auto& t : threads) t.join();
  // Four threads with ten runs each; a single wrong result leaves the count below 40.
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace plumo::onnx::test
