// Tensor storage, element types and shape printing.
#include <cstring>
#include <limits>

#include "engine/onnx/onnx_model.h"

namespace plumo::onnx {

namespace {

// Largest tensor this layer builds; sizes come from untrusted files and inputs.
#ifndef PLUMO_ONNX_MAX_TENSOR_BYTES
#define PLUMO_ONNX_MAX_TENSOR_BYTES (uint64_t{1} << 31)
#endif
// Applies to one tensor's bytes, so the element limit depends on the type. With the default, f32
// stops at 536870912 elements and i64 at 268435456.
constexpr uint64_t kMaxTensorBytes = PLUMO_ONNX_MAX_TENSOR_BYTES;

// Throwing for other here is enough to stop such tensors being built, because both shape-taking
// constructors reach this through checkedCount.
size_t elementBytes(ElementType type) {
  switch (type) {
    case ElementType::f32: return 4;
    case ElementType::i64: return 8;
    case ElementType::i32: return 4;
    case ElementType::boolean: return 1;
    case ElementType::other: break;
  }
  throw Error("tensors of element type other cannot be built");
}

// Returns the element count of a shape, or throws before anything is allocated. An empty shape is
// a scalar and gives 1.
int64_t checkedCount(const std::vector<int64_t>& shape, ElementType type) {
  uint64_t count = 1;
  const uint64_t limit = kMaxTensorBytes / elementBytes(type);
  bool empty = false;
  // Negative dimensions are looked for over the whole shape first, so {0, -1} throws instead of
  // counting as empty.
  for (int64_t d : shape) {
    if (d < 0) throw Error("negative dimension in shape " + formatDims(shape));
    if (d == 0) empty = true;
  }
  // Leaving here keeps a zero dimension out of the division below, and lets a shape such as {0,
  // 1099511627776} pass as empty.
  if (empty) return 0;
  for (int64_t d : shape) {
    // Dividing the limit instead of multiplying the count means the product can't wrap. For f32
    // {65536, 65536} under the default limit, the second pass compares 65536 with 536870912 /
    // 65536 = 8192 and throws.
    if (static_cast<uint64_t>(d) > limit || count > limit / static_cast<uint64_t>(d))
      throw Error("tensor of shape " + formatDims(shape) + " is too large");
    count *= static_cast<uint64_t>(d);
  }
  return static_cast<int64_t>(count);
}

}  // namespace

namespace detail {
// Holds temporary buffers to the same byte limit as tensors. The width is a divisor, so it must
// not be zero.
void checkScratch(int64_t count, size_t width) {
  if (count < 0 || static_cast<uint64_t>(count) > kMaxTensorBytes / width) throw Error("scratch buffer is too large");
}
}  // namespace detail

std::string_view typeName(ElementType type) {
  switch (type) {
    case ElementType::f32: return "f32";
    case ElementType::i64: return "i64";
    case ElementType::i32: return "i32";
    case ElementType::boolean: return "bool";
    case ElementType::other: break;
  }
  return "other";
}

// A known shape with no dimensions is concrete, while an unknown shape is not.
bool ValueInfo::isConcrete() const {
  if (!hasShape) return false;
  for (const Dim& d : shape)
    if (!d.isFixed()) return false;
  return true;
}

std::vector<int64_t> ValueInfo::dims() const {
  if (!isConcrete()) throw Error("'" + name + "' has the shape " + formatShape(*this) + ", not a concrete one");
  std::vector<int64_t> out;
  for (const Dim& d : shape) out.push_back(d.value);
  return out;
}

// A fixed value wins over a symbol, and a dimension with neither prints as a question mark, for
// example [1, "n", ?].
std::string formatShape(const std::vector<Dim>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    if (shape[i].isFixed()) s += std::to_string(shape[i].value);
    else if (!shape[i].symbol.empty()) s += "\"" + shape[i].symbol + "\"";
    else s += "?";
  }
  return s + "]";
}

// An unknown shape prints as a bare ?, which keeps it apart from [] for a scalar.
std::string formatShape(const ValueInfo& info) { return info.hasShape ? formatShape(info.shape) : "?"; }

std::string formatDims(std::span<const int64_t> dims) {
  std::string s = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(dims[i]);
  }
  return s + "]";
}

// The shape is {0} and not {}, since {} would hold one element. data_ still points to an empty
// buffer, so raw() and byteSize() can dereference it.
Tensor::Tensor() : Tensor(ElementType::f32, {0}) {}

// The count is taken from shape_ because the parameter has already been moved from. Members are
// initialised in declaration order, so shape_ must be declared before count_, and count_ before
// data_.
Tensor::Tensor(ElementType type, std::vector<int64_t> shape)
    : type_(type), shape_(std::move(shape)), count_(checkedCount(shape_, type)),
      data_(std::make_shared<Bytes>(static_cast<size_t>(count_) * elementBytes(type), std::byte{0})) {}

// No fill value is passed here, so callers must write each element before reading it.
Tensor::Tensor(ElementType type, std::vector<int64_t> shape, NoFill)
    : type_(type), shape_(std::move(shape)), count_(checkedCount(shape_, type)),
      data_(std::make_shared<Bytes>(static_cast<size_t>(count_) * elementBytes(type))) {}

Tensor Tensor::uninitialised(ElementType type, std::vector<int64_t> shape) {
  return Tensor(type, std::move(shape), NoFill{});
}

namespace {
// T must be as wide as elementBytes(type), because the copy length comes from the span and only
// the element counts are compared.
template <class T>
Tensor filled(ElementType type, std::vector<int64_t> shape, std::span<const T> values) {
  Tensor t = Tensor::uninitialised(type, std::move(shape));
  if (static_cast<int64_t>(values.size()) != t.size())
    throw Error("tensor of shape " + formatDims(t.shape()) + " needs " + std::to_string(t.size()) +
                " values, got " + std::to_string(values.size()));
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(t.mutableRaw(), values.data(), values.size_bytes());
  return t;
}
}  // namespace

Tensor Tensor::f32(std::vector<int64_t> shape, std::span<const float> v) {
  return filled(ElementType::f32, std::move(shape), v);
}
Tensor Tensor::i64(std::vector<int64_t> shape, std::span<const int64_t> v) {
  return filled(ElementType::i64, std::move(shape), v);
}
Tensor Tensor::i32(std::vector<int64_t> shape, std::span<const int32_t> v) {
  return filled(ElementType::i32, std::move(shape), v);
}
Tensor Tensor::boolean(std::vector<int64_t> shape, std::span<const uint8_t> v) {
  Tensor t = filled(ElementType::boolean, std::move(shape), v);
  // Any non-zero byte becomes 1, so an input of 7 is stored as 1.
  for (uint8_t& b : t.boolean()) b = b ? 1 : 0;
  return t;
}

size_t Tensor::byteSize() const { return data_->size(); }
const void* Tensor::raw() const { return data_->data(); }
// Detaching comes first so that writes through the pointer don't show up in other tensors holding
// the same buffer.
void* Tensor::mutableRaw() {
  detach();
  return data_->data();
}

void Tensor::detach() {
  // Copy on write: a sole owner keeps its buffer, otherwise this tensor takes a private copy and
  // the other holders keep the old one.
  if (data_.use_count() > 1) data_ = std::make_shared<Bytes>(*data_);
}

namespace {
void expectType(ElementType have, ElementType want) {
  if (have != want)
    throw Error("tensor holds " + std::string(typeName(have)) + ", not " + std::string(typeName(want)));
}
}  // namespace

// The const view reads the buffer in place. The other goes through mutableRaw(), so calling it on
// a non-const tensor may copy a shared buffer even if the caller only reads.
#define PLUMO_TENSOR_VIEW(NAME, TYPE, ENUM)                                                  \
  std::span<const TYPE> Tensor::NAME() const {                                               \
    expectType(type_, ElementType::ENUM);                                                    \
    return {reinterpret_cast<const TYPE*>(data_->data()), static_cast<size_t>(count_)};      \
  }                                                                                          \
  std::span<TYPE> Tensor::NAME() {                                                           \
    expectType(type_, ElementType::ENUM);                                                    \
    return {reinterpret_cast<TYPE*>(mutableRaw()), static_cast<size_t>(count_)};            \
  }
// Each TYPE must have the width elementBytes gives for its ENUM, or the span would not match the
// buffer.
PLUMO_TENSOR_VIEW(f32, float, f32)
PLUMO_TENSOR_VIEW(i64, int64_t, i64)
PLUMO_TENSOR_VIEW(i32, int32_t, i32)
PLUMO_TENSOR_VIEW(boolean, uint8_t, boolean)
#undef PLUMO_TENSOR_VIEW

Tensor Tensor::reshaped(std::vector<int64_t> shape) const {
  // Only the element counts must agree: {2, 3} can become {6} or {3, 2}. A dimension of -1 is not
  // inferred but throws.
  if (checkedCount(shape, type_) != count_)
    throw Error("cannot reshape " + formatDims(shape_) + " to " + formatDims(shape));
  Tensor t = *this;
  t.shape_ = std::move(shape);
  return t;
}

}  // namespace plumo::onnx
