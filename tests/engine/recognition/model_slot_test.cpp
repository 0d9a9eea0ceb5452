// A recogniser slot: swap under the lock, broken for good after an abnormal end under it, and a run
// leaves no working buffers behind on its thread.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/bridge/failure.h"
#include "engine/onnx/kernel.h"
#include "engine/recognition/model_slot.h"

using plumo::recognition::ModelSlot;

TEST(ModelSlot, ReplacesWholeAndBreaksAfterAnEscapedException) {
  ModelSlot<int> slot("test model");
  EXPECT_EQ(slot.run([](const int* m) { return m == nullptr; }), true);
  slot.replace(std::make_shared<const int>(4));
  slot.replace(std::make_shared<const int>(5));
  EXPECT_EQ(slot.run([](const int* m) { return *m; }), 5);

  EXPECT_THROW(slot.run([](const int*) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_THROW(slot.run([](const int* m) { return *m; }), plumo::bridge::Panic);
  EXPECT_THROW(slot.replace(std::make_shared<const int>(6)), plumo::bridge::Panic);
}

TEST(ModelSlot, ARunGivesBackItsThreadsWorkingBuffers) {
  static std::vector<float> buffer;
  ModelSlot<int> slot("test model");
  size_t during = slot.run([](const int*) {
    plumo::onnx::detail::scratchOf(buffer, 1 << 20);
    return buffer.capacity();
  });
  EXPECT_GE(during, size_t{1} << 20);
  EXPECT_EQ(buffer.capacity(), 0u);
}
