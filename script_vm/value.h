// Script values and heap objects. Every object is owned by its Vm's heap (a tracing collector);
// nothing is freed explicitly while it is reachable from the Vm's roots.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plumo::script {

class Vm;
struct Obj;
struct ObjClass;
struct ObjString;
struct ObjClosure;
struct ObjFiber;
struct ObjModule;

enum class ObjKind : uint8_t { string, klass, instance, foreign, fn, closure, upvalue, fiber, list, map, range, module };

struct Value {
  // The kind fills a whole word and a value moves as two words, so reading a slot right after
  // its two halves were stored is forwarded from those stores instead of waiting for them.
  enum class Type : uint64_t { null, boolean, num, obj };
  Type type = Type::null;
  union {
    bool b;
    double num;
    Obj* obj;
    uint64_t bits;
  };

  constexpr Value() : bits(0) {}
  Value(const Value& o) : type(o.type), bits(o.bits) {}
  Value& operator=(const Value& o) {
    type = o.type;
    bits = o.bits;
    return *this;
  }
  static constexpr Value null() { return Value(); }
  static Value boolean(bool v) {
    Value r;
    r.type = Type::boolean;
    r.b = v;
    return r;
  }
  static Value number(double v) {
    Value r;
    r.type = Type::num;
    r.num = v;
    return r;
  }
  static Value object(Obj* o) {
    Value r;
    r.type = Type::obj;
    r.obj = o;
    return r;
  }

  bool isNull() const { return type == Type::null; }
  bool isBool() const { return type == Type::boolean; }
  bool isNum() const { return type == Type::num; }
  bool isObj() const { return type == Type::obj; }
  bool isFalsy() const { return type == Type::null || (type == Type::boolean && !b); }
  inline bool is(ObjKind k) const;
  bool isString() const { return is(ObjKind::string); }
  bool isClass() const { return is(ObjKind::klass); }
  bool isClosure() const { return is(ObjKind::closure); }
  template <class T>
  T* as() const { return static_cast<T*>(obj); }
};

struct Obj {
  ObjKind kind;
  bool marked = false;
  Obj* next = nullptr;
  ObjClass* classObj = nullptr;
  explicit Obj(ObjKind k) : kind(k) {}
  virtual ~Obj() = default;
};

inline bool Value::is(ObjKind k) const { return type == Type::obj && obj->kind == k; }

// Bytes define the string; the decoded text and the hash are derived on demand.
struct ObjString : Obj {
  std::string bytes;
  explicit ObjString(std::string b) : Obj(ObjKind::string), bytes(std::move(b)) {}
  const std::string& text() const;
  uint32_t hashCode() const;

 private:
  mutable std::optional<std::string> text_;
  mutable std::optional<uint32_t> hash_;
};

using PrimitiveFn = bool (*)(Vm& vm, Value* args);

enum class MethodType : uint8_t { primitive, functionCall, foreign, block, none };

// Num operators the interpreter evaluates inline when both operands are numbers; a method bound
// over one of them (a plain Method) has `none` and takes the ordinary call path.
enum class NumOp : uint8_t { none, add, sub, mul, div, lt, gt, le, ge, eq, ne };

struct Method {
  MethodType type = MethodType::none;
  NumOp numOp = NumOp::none;
  union {
    PrimitiveFn primitive;
    uint32_t foreign;  // index into the Vm's foreign function table
    ObjClosure* closure;
  };
  Method() : primitive(nullptr) {}
};

struct ObjClass : Obj {
  ObjClass* superclass = nullptr;
  int numFields = 0;  // -1 marks a foreign class
  std::vector<Method> methods;
  ObjString* name = nullptr;
  Value attributes;
  ObjClass() : Obj(ObjKind::klass) {}
  void bindSuperclass(ObjClass* super);
  void setMethod(size_t symbol, const Method& m) {
    if (methods.size() <= symbol) methods.resize(symbol + 1);
    methods[symbol] = m;
  }
};

struct ObjInstance : Obj {
  std::vector<Value> fields;
  ObjInstance(ObjClass* cls, size_t n) : Obj(ObjKind::instance), fields(n) { classObj = cls; }
};

struct ObjForeign : Obj {
  explicit ObjForeign(ObjClass* cls) : Obj(ObjKind::foreign) { classObj = cls; }
};

struct ObjFn : Obj {
  int arity = 0;
  int numUpvalues = 0;
  std::vector<uint8_t> code;
  std::vector<Value> constants;
  ObjModule* module = nullptr;
  std::optional<std::string> debugName;
  std::optional<std::vector<uint32_t>> lines;
  // An instruction starting before this offset fits in the code whatever its bytes, so dispatch
  // checks lengths only from here on. 0 (check everywhere) until codeChanged has run.
  size_t checkedFrom = 0;
  ObjFn() : Obj(ObjKind::fn) {}
  // Must follow every change of the code bytes.
  void codeChanged();
};

struct ObjUpvalue : Obj {
  static constexpr size_t kClosed = SIZE_MAX;
  size_t stackIndex = kClosed;
  Value closed;
  ObjUpvalue() : Obj(ObjKind::upvalue) {}
};

struct ObjClosure : Obj {
  ObjFn* fn;
  std::vector<ObjUpvalue*> upvalues;
  explicit ObjClosure(ObjFn* f) : Obj(ObjKind::closure), fn(f), upvalues(static_cast<size_t>(f->numUpvalues), nullptr) {}
};

struct CallFrame {
  const uint8_t* ip = nullptr;  // next instruction
  ObjClosure* closure = nullptr;
  // Slot 0 in the fiber's stack: the interpreter keeps `base` current and brings stackStart up
  // to date from it before the stack moves.
  size_t stackStart = 0;
  Value* base = nullptr;
  // Taken from the closure once, so a return reloads only ip and the stack base.
  ObjFn* fn = nullptr;
  const uint8_t* code = nullptr;
  const uint8_t* fastEnd = nullptr;  // from here on, dispatch checks instruction lengths
  const uint8_t* end = nullptr;
  CallFrame() = default;
  CallFrame(ObjClosure* c, size_t start)
      : ip(c->fn->code.data()),
        closure(c),
        stackStart(start),
        fn(c->fn),
        code(c->fn->code.data()),
        fastEnd(code + c->fn->checkedFrom),
        end(code + c->fn->code.size()) {}
  size_t offset() const { return static_cast<size_t>(ip - code); }
  size_t codeLength() const { return static_cast<size_t>(end - code); }
};

// The frame list of a fiber: a vector whose push stays inline in the dispatch loop.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  CallFrame& back() { return data_[size_ - 1]; }
  void pop_back() { --size_; }
  void push_back(const CallFrame& f) {
    if (size_ == cap_) [[unlikely]]
      grow();
    data_[size_++] = f;
  }
  // The dispatch loop keeps the top frame in a register: it writes the frame above it itself
  // while that lies below `limit`, then counts it with `pushed`.
  CallFrame* limit(size_t maxDepth) const { return data_.get() + (cap_ < maxDepth ? cap_ : maxDepth); }
  void pushed() { ++size_; }
  void makeRoom() {
    if (size_ == cap_) grow();
  }
  CallFrame* begin() { return data_.get(); }
  CallFrame* end() { return data_.get() + size_; }
  const CallFrame* begin() const { return data_.get(); }
  const CallFrame* end() const { return data_.get() + size_; }
  std::reverse_iterator<CallFrame*> rbegin() { return std::reverse_iterator<CallFrame*>(end()); }
  std::reverse_iterator<CallFrame*> rend() { return std::reverse_iterator<CallFrame*>(begin()); }

 private:
  void grow() {
    size_t cap = cap_ ? cap_ * 2 : 8;
    auto bigger = std::make_unique<CallFrame[]>(cap);
    for (size_t i = 0; i < size_; ++i) bigger[i] = data_[i];
    data_ = std::move(bigger);
    cap_ = cap;
  }
  std::unique_ptr<CallFrame[]> data_;
  size_t size_ = 0, cap_ = 0;
};

enum class FiberState : uint8_t { root, other, tryCall };

struct ObjFiber : Obj {
  std::vector<Value> stack;  // capacity; values at [top, size) are stale but kept reachable
  size_t top = 0;
  FrameStack frames;
  std::vector<ObjUpvalue*> openUpvalues;
  ObjFiber* caller = nullptr;
  Value error;
  FiberState state = FiberState::other;
  explicit ObjFiber(ObjClosure* closure) : Obj(ObjKind::fiber), stack(16) {
    stack[0] = Value::object(closure);
    top = 1;
    frames.push_back(CallFrame(closure, 0));
  }
};

struct ObjList : Obj {
  std::vector<Value> elements;
  ObjList() : Obj(ObjKind::list) {}
};

// Key rules of maps: strings by bytes, numbers by value (0 and -0 alike), booleans by value,
// null as itself, every object (ranges and classes included) by identity.
struct MapKeyHash {
  size_t operator()(const Value& v) const;
};
struct MapKeyEq {
  bool operator()(const Value& a, const Value& b) const;
};

struct ObjMap : Obj {
  std::vector<std::pair<Value, Value>> entries;  // insertion order
  std::unordered_map<Value, size_t, MapKeyHash, MapKeyEq> index;
  ObjMap() : Obj(ObjKind::map) {}
  std::optional<size_t> find(const Value& key) const;
  void set(const Value& key, const Value& value);
  std::optional<Value> remove(const Value& key);
  void clear() {
    std::vector<std::pair<Value, Value>>().swap(entries);
    index = {};
  }
};

struct ObjRange : Obj {
  double from, to;
  bool isInclusive;
  ObjRange(double f, double t, bool inc) : Obj(ObjKind::range), from(f), to(t), isInclusive(inc) {}
};

struct ObjModule : Obj {
  ObjString* name = nullptr;  // null for the core module
  std::vector<Value> variables;
  std::vector<std::string> variableNames;
  std::unordered_map<std::string, size_t> slotOf;  // first slot of each name
  ObjModule() : Obj(ObjKind::module) {}
  std::optional<size_t> findVariable(std::string_view name) const;
  size_t defineVariable(const std::string& name, Value value);
  size_t appendVariable(const std::string& name, Value value);
};

// Text of a number the way every part of the system shows one (%.14g, locale-free).
std::string wrenNumToString(double value);

}  // namespace plumo::script
