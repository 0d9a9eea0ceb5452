// CPU inference for ONNX models: load, fix input shapes, prepare a plan, run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumo::onnx {

// Every failure of this layer (bad file, unsupported operator, shape mismatch, failed run).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ElementType { f32, i64, i32, boolean, other };

// "f32", "i64", "i32", "bool", "other".
std::string_view typeName(ElementType type);

// One dimension of a declared shape: a fixed size, else a symbolic name, else unknown.
struct Dim {
  int64_t value = -1;
  std::string symbol;

  static Dim fixed(int64_t v) { return Dim{v, {}}; }
  static Dim named(std::string name) { return Dim{-1, std::move(name)}; }
  bool isFixed() const { return value >= 0; }
  bool operator==(const Dim&) const = default;
};

// A declared input or output. `hasShape` is false when not even the rank is known.
struct ValueInfo {
  std::string name;
  ElementType type = ElementType::other;
  bool hasShape = false;
  std::vector<Dim> shape;

  // True when the rank is known and every dimension is fixed.
  bool isConcrete() const;
  // The fixed sizes; throws Error unless isConcrete().
  std::vector<int64_t> dims() const;
};

// `[1, "S", 10]`; an unknown dimension prints as `?`, an unknown rank as `?`.
std::string formatShape(const ValueInfo& info);
std::string formatShape(const std::vector<Dim>& shape);
// `[1, 3, 64, 64]`.
std::string formatDims(std::span<const int64_t> dims);

// A dense row-major tensor. Copies share the buffer until one side writes (copy on write).
class Tensor {
 public:
  Tensor();  // an empty f32 tensor of shape [0]
  // Zero-filled tensor of the given type and shape; throws Error on a negative or too large shape.
  Tensor(ElementType type, std::vector<int64_t> shape);
  // The same without the zero fill, for kernels that write every element before anyone reads one.
  static Tensor uninitialised(ElementType type, std::vector<int64_t> shape);

  static Tensor f32(std::vector<int64_t> shape, std::span<const float> values);
  static Tensor i64(std::vector<int64_t> shape, std::span<const int64_t> values);
  static Tensor i32(std::vector<int64_t> shape, std::span<const int32_t> values);
  static Tensor boolean(std::vector<int64_t> shape, std::span<const uint8_t> values);  // 0 or 1
  static Tensor scalarF32(float v) { return f32({}, std::span<const float>(&v, 1)); }
  static Tensor scalarI64(int64_t v) { return i64({}, std::span<const int64_t>(&v, 1)); }

  ElementType type() const { return type_; }
  const std::vector<int64_t>& shape() const { return shape_; }
  int64_t rank() const { return static_cast<int64_t>(shape_.size()); }
  int64_t size() const { return count_; }  // element count
  size_t byteSize() const;

  // Typed views; throw Error naming both types when the element type differs.
  std::span<const float> f32() const;
  std::span<float> f32();
  std::span<const int64_t> i64() const;
  std::span<int64_t> i64();
  std::span<const int32_t> i32() const;
  std::span<int32_t> i32();
  std::span<const uint8_t> boolean() const;
  std::span<uint8_t> boolean();

  const void* raw() const;
  void* mutableRaw();

  // Same data, new shape of the same element count; throws Error otherwise.
  Tensor reshaped(std::vector<int64_t> shape) const;

 private:
  void detach();
  ElementType type_ = ElementType::f32;
  std::vector<int64_t> shape_;
  int64_t count_ = 0;
  // Bytes are not zeroed by the allocator; the public constructor fills them explicitly. They start on
  // a cache line, so the kernels' vector loads over packed weights never straddle two lines.
  template <class T>
  struct NoFillAllocator : std::allocator<T> {
    static constexpr std::align_val_t kAlignment{64};
    template <class U>
    struct rebind {
      using other = NoFillAllocator<U>;
    };
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) { ::operator delete(p, kAlignment); }
    template <class U>
    void construct(U* p) {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  };
  using Bytes = std::vector<std::byte, NoFillAllocator<std::byte>>;
  struct NoFill {};
  Tensor(ElementType type, std::vector<int64_t> shape, NoFill);
  std::shared_ptr<Bytes> data_;
};

class Plan;
struct ModelData;

// Gives back the working buffers that runs on this thread keep between runs. A pool thread that
// ran a model keeps them otherwise, and every pool thread may run one in turn.
void releaseThreadScratch();

// A parsed model. Inputs are reported as declared (and as fixed by fixInput); outputs as found by a
// trial run of the prepared plan on zero inputs, else as declared. Unsupported operators and unsafe
// content are refused when the model is loaded. Not for use from several threads at once; the plans
// it prepares are.
class Model {
 public:
  static Model fromFile(const std::string& path);
  static Model fromBytes(std::span<const uint8_t> bytes);

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  const std::vector<ValueInfo>& inputs() const;
  // Prepares the plan when needed (see prepare()); the reference holds until the next fixInput.
  const std::vector<ValueInfo>& outputs() const;

  // Declares input `index` (by position, or by name) to have this shape (symbols by name) and,
  // when given, this element type. Throws Error when the declaration contradicts the model (rank,
  // a fixed size, the element type).
  void fixInput(size_t index, const std::vector<Dim>& shape,
                std::optional<ElementType> type = std::nullopt);
  void fixInput(const std::string& name, const std::vector<Dim>& shape,
                std::optional<ElementType> type = std::nullopt);

  // Checks and optimises the graph into a runnable plan, shared and safe to run from many threads.
  // The plan is kept until the next fixInput, so asking again is cheap.
  std::shared_ptr<const Plan> prepare() const;

 private:
  explicit Model(std::unique_ptr<ModelData> data);
  std::unique_ptr<ModelData> data_;
};

struct PlanData;

class Plan {
 public:
  explicit Plan(std::unique_ptr<PlanData> data);
  ~Plan();

  const std::vector<ValueInfo>& inputs() const;
  const std::vector<ValueInfo>& outputs() const;

  // Runs with the inputs by position; returns every output by position.
  std::vector<Tensor> run(const std::vector<Tensor>& inputs) const;
  // Runs with named inputs; returns the wanted outputs (all when `wanted` is empty).
  std::map<std::string, Tensor> run(const std::map<std::string, Tensor>& feeds,
                                    const std::vector<std::string>& wanted = {}) const;

 private:
  friend class Model;  // fills in the probed output shapes once the plan is built
  std::unique_ptr<PlanData> data_;
};

}  // namespace plumo::onnx
