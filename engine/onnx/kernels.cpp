// The operator table and small helpers every kernel file uses.
#include <algorithm>

#include "engine/onnx/kernel.h"

namespace plumo::onnx::detail {

// Looks up the function that runs an ONNX operator and supplies the kernels with shared tools for
// reading attributes, checking inputs, resolving axes and shapes, and reusing work memory. The
// table is filled once, on the first lookup, by the register functions and is only read
// afterwards; an unknown name gives null, which model loading turns into an error. The helpers
// report problems through fail, which throws, so nothing after a failed check runs. Scratch memory
// is kept per thread: scratchOf records a buffer when it grows it, and releaseThreadScratch
// empties the recorded ones.
Kernel findKernel(const std::string& op) {
  static const std::map<std::string, Kernel> table = [] {
    std::map<std::string, Kernel> t;
    registerElementwise(t);
    registerLinear(t);
    registerConvolution(t);
    registerNormalisation(t);
    registerRecurrent(t);
    registerShaping(t);
    return t;
  }();
  auto it = table.find(op);
  return it == table.end() ? nullptr : it->second;
}

void fail(const std::string& message) { throw Error(message); }

const Attribute* Node::find(const std::string& key) const {
  auto it = attributes.find(key);
  return it == attributes.end() ? nullptr : &it->second;
}

// An absent attribute gives the fallback, but one of the wrong kind is an error, so a malformed
// node is not mistaken for one that relies on the default.
int64_t Node::getInt(const std::string& key, int64_t fallback) const {
  const Attribute* a = find(key);
  if (!a) return fallback;
  if (a->kind != Attribute::i) fail("attribute '" + key + "' must be an integer");
  return a->intValue;
}

float Node::getFloat(const std::string& key, float fallback) const {
  const Attribute* a = find(key);
  if (!a) return fallback;
  if (a->kind != Attribute::f) fail("attribute '" + key + "' must be a float");
  return a->floatValue;
}

std::string Node::getString(const std::string& key, const std::string& fallback) const {
  const Attribute* a = find(key);
  if (!a) return fallback;
  if (a->kind != Attribute::s) fail("attribute '" + key + "' must be a string");
  return a->stringValue;
}

std::vector<int64_t> Node::getInts(const std::string& key) const {
  const Attribute* a = find(key);
  if (!a) return {};
  if (a->kind != Attribute::ints) fail("attribute '" + key + "' must be a list of integers");
  return a->intList;
}

std::vector<float> Node::getFloats(const std::string& key) const {
  const Attribute* a = find(key);
  if (!a) return {};
  if (a->kind != Attribute::floats) fail("attribute '" + key + "' must be a list of floats");
  return a->floatList;
}

std::vector<std::string> Node::getStrings(const std::string& key) const {
  const Attribute* a = find(key);
  if (!a) return {};
  if (a->kind != Attribute::strings) fail("attribute '" + key + "' must be a list of strings");
  return a->stringList;
}

// A null entry marks an optional input that was left out, so the inputs after it keep their
// positions.
bool has(Inputs in, size_t i) { return i < in.size() && in[i] != nullptr; }

const Tensor& need(Inputs in, size_t i) {
  if (!has(in, i)) fail("input " + std::to_string(i) + " is missing");
  return *in[i];
}

// With rank 4, axis -1 becomes 3, while 4 and -5 fail. Rank 0 has no valid axis, so a scalar fails
// for every value.
int64_t normAxis(int64_t axis, int64_t rank) {
  if (axis < -rank || axis >= rank)
    fail("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
  return axis < 0 ? axis + rank : axis;
}

std::vector<int64_t> toInts(const Tensor& t) {
  switch (t.type()) {
    case ElementType::i64: return {t.i64().begin(), t.i64().end()};
    case ElementType::i32: return {t.i32().begin(), t.i32().end()};
    default: fail("expected an integer tensor, got " + std::string(typeName(t.type())));
  }
}

std::vector<float> toFloats(const Tensor& t) {
  switch (t.type()) {
    case ElementType::f32: return {t.f32().begin(), t.f32().end()};
    case ElementType::i64: return {t.i64().begin(), t.i64().end()};
    case ElementType::i32: return {t.i32().begin(), t.i32().end()};
    default: fail("expected a numeric tensor, got " + std::string(typeName(t.type())));
  }
}

// Shapes are lined up at their last dimension and the shorter one is padded with ones in front:
// [8, 1, 5] and [3, 1] give [8, 3, 5]. A 1 also stretches to 0, so an empty operand can give an
// empty result.
std::vector<int64_t> broadcastShapes(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  size_t rank = std::max(a.size(), b.size());
  std::vector<int64_t> out(rank);
  for (size_t i = 0; i < rank; ++i) {
    int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1)
      fail("shapes " + formatDims(a) + " and " + formatDims(b) + " cannot be broadcast");
    out[i] = da == 1 ? db : da;
  }
  return out;
}

// Filled from the back, because each stride needs the one after it: [2, 3, 4] gives [12, 4, 1].
std::vector<int64_t> stridesOf(const std::vector<int64_t>& shape) {
  std::vector<int64_t> s(shape.size(), 1);
  for (size_t i = shape.size(); i-- > 1;) s[i - 1] = s[i] * shape[i];
  return s;
}

// The range stops before to and is cut off at the end of dims. An empty range gives 1.
int64_t product(std::span<const int64_t> dims, size_t from, size_t to) {
  int64_t p = 1;
  for (size_t i = from; i < std::min(to, dims.size()); ++i)
    if (__builtin_mul_overflow(p, dims[i], &p)) fail("shape " + formatDims(dims) + " is too large");
  return p;
}

namespace {
// This thread's working buffers, so that they can all be given back at once.
thread_local std::vector<std::vector<float>*> threadScratch;
}  // namespace

// Old contents are not cleared, and growing or releasing the buffer invalidates earlier pointers.
// The buffer's address stays in this thread's list, so the buffer must still exist whenever
// releaseThreadScratch runs.
float* scratchOf(std::vector<float>& buffer, int64_t count) {
  checkScratch(count);
  if (buffer.size() < static_cast<size_t>(count)) {
    if (std::find(threadScratch.begin(), threadScratch.end(), &buffer) == threadScratch.end())
      threadScratch.push_back(&buffer);
    buffer.resize(static_cast<size_t>(count));
  }
  return buffer.data();
}

void releaseScratch(std::vector<float>& buffer) {
  constexpr size_t kKeep = size_t{4} << 20;  // floats: 16 MiB
  // Swapping with an empty vector gives the memory back, which clear would not do.
  if (buffer.capacity() > kKeep) std::vector<float>().swap(buffer);
}

}  // namespace plumo::onnx::detail

namespace plumo::onnx {

void releaseThreadScratch() {
  for (auto* buffer : detail::threadScratch) std::vector<float>().swap(*buffer);
}

}  // namespace plumo::onnx
