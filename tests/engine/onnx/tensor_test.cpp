/*
 * Checks that tensors share data by value semantics, refuse impossible shapes and mismatched
 * element types with Error, and print shapes for messages.
 */
#include <gtest/gtest.h>

#include "engine/onnx/onnx_model.h"

namespace plumo::onnx {
namespace {

TEST(Tensor, CopiesShareUntilWritten) {
  const float v[] = {1, 2, 3, 4};
  Tensor a = Tensor::f32({2, 2}, v);
  Tensor b = a;
  b.f32()[0] = 9;
  EXPECT_EQ(a.f32()[0], 1);
  EXPECT_EQ(b.f32()[0], 9);
  EXPECT_EQ(a.reshaped({4}).shape(), (std::vector<int64_t>{4}));
  EXPECT_THROW(a.reshaped({3}), Error);
}

TEST(Tensor, RefusesBadShapesAndWrongViews) {
  EXPECT_THROW(Tensor(ElementType::f32, {2, -1}), Error);
  // 2^40 * 2^40 is 2^80, past int64_t, so the element count must be checked for overflow.
  EXPECT_THROW(Tensor(ElementType::f32, {int64_t{1} << 40, int64_t{1} << 40}), Error);
  EXPECT_THROW(Tensor(ElementType::other, {1}), Error);
  const float v[] = {1, 2, 3};
  EXPECT_THROW(Tensor::f32({2, 2}, v), Error);
  // A zero dimension is valid, unlike -1 above: 0 * 5 gives an empty tensor.
  Tensor t(ElementType::i64, {0, 5});
  EXPECT_EQ(t.size(), 0);
  try {
    (void)t.f32();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "tensor holds i64, not f32");
  }
}

TEST(Tensor, ShapesPrintForErrorTexts) {
  EXPECT_EQ(formatShape({Dim::fixed(1), Dim::named("S"), Dim{}}), "[1, \"S\", ?]");
  const int64_t d[] = {1, 1, 64, 64};
  EXPECT_EQ(formatDims(d), "[1, 1, 64, 64]");
  // With no shape set, printing still works but dims() throws.
  ValueInfo unknown;
  EXPECT_EQ(formatShape(unknown), "?");
  EXPECT_THROW(unknown.dims(), Error);
}

}  // namespace
}  // namespace plumo::onnx
