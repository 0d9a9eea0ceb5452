// MatMul and Gemm on OpenBLAS.
#include <cblas.h>

#include <algorithm>

#include "engine/onnx/kernel.h"
#include "engine/onnx/linalg.h"
#include "engine/onnx/parallel.h"

namespace plumo::onnx::detail {

// Multiplies matrices for the MatMul and Gemm operators, with single-precision work going to
// OpenBLAS and integer work to a plain triple loop. Both kernels check their operands, build a
// fresh output tensor, fill it and move it into out[0] last. For floats they go through sgemm,
// which picks a matrix-vector call, one GEMM call or a split over the engine's pool, by the shape
// and the amount of work. Leading dimensions describe the matrices as stored, whether or not they
// are transposed.
void sgemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
           const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
  static const bool singleThreaded = (openblas_set_num_threads(1), true);
  (void)singleThreaded;
  if (m == 0 || n == 0) return;
  // An empty inner dimension makes the product zero, so only beta * C is left. Beta 0 writes zeros
  // instead of multiplying, since C may hold NaN and NaN * 0 is NaN.
  if (k == 0) {
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0 ? 0.0f : c[i * ldc + j] * beta;
    return;
  }
  const int64_t limit = 0x7fffffff;
  // The BLAS calls below take int, so this check must come before the casts.
  if (m > limit || n > limit || k > limit || lda > limit || ldb > limit || ldc > limit)
    fail("matrix too large");
  if (m == 1 && !transA) {
    // A single row (a recurrent step, a batch of one): a matrix-vector product skips GEMM's packing.
    if (transB)
      cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(k), alpha, b,
                  static_cast<int>(ldb), a, 1, beta, c, 1);
    else
      cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(k), static_cast<int>(n), alpha, b,
                  static_cast<int>(ldb), a, 1, beta, c, 1);
    return;
  }
  // OpenBLAS runs single-threaded (its own threads fight the engine's pool); large products are
  // split into column blocks of C over our pool instead.
  auto block = [&](int64_t j0, int64_t cols) {
    // Column j0 of op(B) is row j0 of a transposed B, hence the step of whole rows.
    const float* bj = transB ? b + j0 * ldb : b + j0;
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans,
                static_cast<int>(m), static_cast<int>(cols), static_cast<int>(k), alpha, a, static_cast<int>(lda), bj,
                static_cast<int>(ldb), beta, c + j0, static_cast<int>(ldc));
  };
  constexpr double kParallelWork = 1 << 25;  // multiply-adds below which one thread is faster
  const int64_t width = parallelWidth();
  const double work = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
  if (width == 1 || work < kParallelWork || n < 64) {
    block(0, n);
    return;
  }
  // As n is at least 64 here, n / 32 is at least 2. With n = 2050 and 64 chunks, per is 33: chunk
  // 62 starts at 2046 and takes 4 columns, while chunk 63 would start at 2079, so the test on j0
  // skips it.
  const int64_t chunks = std::min<int64_t>(width, n / 32);
  const int64_t per = (n + chunks - 1) / chunks;
  parallelFor(chunks, [&](int64_t i) {
    int64_t j0 = i * per;
    if (j0 < n) block(j0, std::min(per, n - j0));
  });
}

namespace {

template <class T>
void naiveMatMul(const T* a, const T* b, T* c, int64_t m, int64_t n, int64_t k) {
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) {
      T s = 0;
      for (int64_t p = 0; p < k; ++p) s = static_cast<T>(s + a[i * k + p] * b[p * n + j]);
      c[i * n + j] = s;
    }
}

void matMul(const Node&, Inputs in, std::vector<Tensor>& out) {
  const Tensor& a = need(in, 0);
  const Tensor& b = need(in, 1);
  if (a.type() != b.type()) fail("operands hold different element types");
  if (a.rank() == 0 || b.rank() == 0) fail("MatMul needs operands of rank 1 or more");
  std::vector<int64_t> as = a.shape(), bs = b.shape();
  bool aVector = as.size() == 1, bVector = bs.size() == 1;
  // A rank-1 left operand counts as one row and a rank-1 right operand as one column. The added
  // dimension is left out of the result again, so [4] times [4] gives a scalar.
  if (aVector) as.insert(as.begin(), 1);
  if (bVector) bs.push_back(1);
  int64_t m = as[as.size() - 2], k = as.back(), k2 = bs[bs.size() - 2], n = bs.back();
  if (k != k2) fail("shapes " + formatDims(a.shape()) + " and " + formatDims(b.shape()) + " do not multiply");
  std::vector<int64_t> aBatch(as.begin(), as.end() - 2), bBatch(bs.begin(), bs.end() - 2);
  std::vector<int64_t> batch = broadcastShapes(aBatch, bBatch);
  std::vector<int64_t> shape = batch;
  if (!aVector) shape.push_back(m);
  if (!bVector) shape.push_back(n);
  Tensor y(a.type(), shape);
  int64_t batches = product(batch);
  // Leaving here also keeps offsetOf from taking a remainder by a zero batch dimension.
  if (y.size() == 0) {
    out[0] = std::move(y);
    return;
  }
  // A batched left operand against one right matrix is a single tall product.
  bool foldRows = product(bBatch) == 1 && batch == aBatch;
  std::vector<int64_t> aStr = stridesOf(aBatch), bStr = stridesOf(bBatch);
  // Turns a position in the broadcast batch into a matrix index within one operand. Dimensions
  // that are 1 or missing in front add nothing, so their matrix is reused: with batch [2, 3] and
  // own [3], index 4 has coordinates (1, 1) and gives matrix 1.
  auto offsetOf = [&](int64_t index, const std::vector<int64_t>& own, const std::vector<int64_t>& str) {
    int64_t off = 0, rest = index;
    for (size_t d = batch.size(); d-- > 0;) {
      int64_t coord = rest % batch[d];
      rest /= batch[d];
      size_t lead = batch.size() - own.size();
      if (d >= lead && own[d - lead] != 1) off += coord * str[d - lead];
    }
    return off;
  };
  if (a.type() == ElementType::f32) {
    const float* pa = a.f32().data();
    const float* pb = b.f32().data();
    float* py = y.f32().data();
    if (foldRows) {
      // For example, [8, 5, 4] times [4, 3] runs as a single product with 40 rows.
      sgemm(false, false, batches * m, n, k, 1.0f, pa, k, pb, n, 0.0f, py, n);
    } else {
      for (int64_t i = 0; i < batches; ++i)
        sgemm(false, false, m, n, k, 1.0f, pa + offsetOf(i, aBatch, aStr) * m * k, k,
              pb + offsetOf(i, bBatch, bStr) * k * n, n, 0.0f, py + i * m * n, n);
    }
  } else {
    auto run = [&](const auto* pa, const auto* pb, auto* py) {
      for (int64_t i = 0; i < batches; ++i)
        naiveMatMul(pa + offsetOf(i, aBatch, aStr) * m * k, pb + offsetOf(i, bBatch, bStr) * k * n,
                    py + i * m * n, m, n, k);
    };
    if (a.type() == ElementType::i64) run(a.i64().data(), b.i64().data(), y.i64().data());
    else if (a.type() == ElementType::i32) run(a.i32().data(), b.i32().data(), y.i32().data());
    else fail("MatMul needs numeric operands");
  }
  out[0] = std::move(y);
}

void gemm(const Node& node, Inputs in, std::vector<Tensor>& out) {
  const Tensor& a = need(in, 0);
  const Tensor& b = need(in, 1);
  if (a.rank() != 2 || b.rank() != 2) fail("Gemm needs two matrices");
  bool ta = node.getInt("transA", 0) != 0, tb = node.getInt("transB", 0) != 0;
  float alpha = node.getFloat("alpha", 1.0f), beta = node.getFloat("beta", 1.0f);
  int64_t m = ta ? a.shape()[1] : a.shape()[0], k = ta ? a.shape()[0] : a.shape()[1];
  int64_t kb = tb ? b.shape()[1] : b.shape()[0], n = tb ? b.shape()[0] : b.shape()[1];
  if (k != kb) fail("shapes " + formatDims(a.shape()) + " and " + formatDims(b.shape()) + " do not multiply");
  Tensor y(ElementType::f32, {m, n});
  float* py = y.f32().data();
  // Without C, or with beta 0, this stays 0 and sgemm overwrites y instead of adding to it.
  float cBeta = 0.0f;
  if (has(in, 2) && beta != 0.0f) {
    const Tensor& c = *in[2];
    std::vector<int64_t> target{m, n};
    // C may stretch but the output may not: C of [2, 3] with a 1 x 3 product broadcasts to [2, 3]
    // and is refused.
    if (broadcastShapes(c.shape(), target) != target)
      fail("C of shape " + formatDims(c.shape()) + " does not broadcast to " + formatDims(target));
    std::vector<int64_t> cs = c.shape();
    while (cs.size() < 2) cs.insert(cs.begin(), 1);
    auto pc = c.f32();
    // sgemm adds into its output, so C is first spread over y. With C of [3] and a 2 x 3 output,
    // cs is [1, 3] and both rows read pc[0] to pc[2].
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j)
        py[i * n + j] = pc[static_cast<size_t>((cs[0] == 1 ? 0 : i) * cs[1] + (cs[1] == 1 ? 0 : j))];
    cBeta = beta;
  }
  sgemm(ta, tb, m, n, k, alpha, a.f32().data(), a.shape()[1], b.f32().data(), b.shape()[1], cBeta, py, n);
  out[0] = std::move(y);
}

}  // namespace

void registerLinear(std::map<std::string, Kernel>& t) {
  t["MatMul"] = matMul;
  t["Gemm"] = gemm;
}

}  // namespace plumo::onnx::detail
