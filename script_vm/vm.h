// The script VM: built-in classes, modules, method symbols, the running fiber and the foreign
// slot window, plus the heap (tracing collector with a per-Vm cap) and the host-entry limits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "script_vm/value.h"

namespace plumo::script {

// An internal failure: the bytecode broke an instruction's preconditions or the VM was misused.
class VmStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class InterpretResult { success, runtimeError };

using ForeignFn = std::function<void(Vm&)>;
using ForeignBinder =
    std::function<ForeignFn(const std::string& module, const std::string& className, bool isStatic,
                            const std::string& signature)>;
using ErrorCallback = std::function<void(const std::string& module, int line, const std::string& message)>;
using WriteCallback = std::function<void(const std::string& text)>;
using ModuleLoader = std::function<ObjClosure*(Vm&)>;

class Handle;

struct CallResult;

class Vm {
 public:
  Vm(ForeignBinder binder, ErrorCallback onError, WriteCallback onWrite);
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  WriteCallback writeCallback;
  ErrorCallback errorCallback;
  ForeignBinder foreignBinder;

  ObjClass* boolClass = nullptr;
  ObjClass* classClass = nullptr;
  ObjClass* fiberClass = nullptr;
  ObjClass* fnClass = nullptr;
  ObjClass* listClass = nullptr;
  ObjClass* mapClass = nullptr;
  ObjClass* nullClass = nullptr;
  ObjClass* numClass = nullptr;
  ObjClass* objectClass = nullptr;
  ObjClass* rangeClass = nullptr;
  ObjClass* stringClass = nullptr;

  ObjModule* lastModule = nullptr;
  ObjFiber* fiber = nullptr;
  ObjFiber* apiStack = nullptr;
  size_t apiBase = 0;
  size_t apiCount = 0;

  // Symbols: dense ids for method signatures. More than 65536 cannot be encoded in operands.
  static constexpr size_t kMaxSymbols = 65536;
  int symbol(const std::string& signature);
  std::optional<int> findSymbol(const std::string& signature) const;
  const std::string& signatureOf(size_t symbol) const { return symbols_[symbol]; }
  size_t symbolCount() const { return symbols_.size(); }

  // Modules: the core module has no name (nullopt key).
  ObjModule* getModule(const std::optional<std::string>& name) const;
  ObjModule* newModule(const std::optional<std::string>& name);
  std::map<std::string, ModuleLoader> pendingModules;

  bool runtimeError(const std::string& message);
  void write(const std::string& text) {
    if (writeCallback) writeCallback(text);
  }

  // Slot window of a foreign call (slot 0 is the receiver and the result).
  size_t slotCount() const { return apiCount; }
  Value slot(size_t i) const;
  void setSlot(size_t i, Value v);
  void setSlotNull() { setSlot(0, Value()); }
  ObjList* setSlotNewList();

  uint32_t addForeign(ForeignFn fn);
  const ForeignFn& foreignAt(uint32_t index) const { return foreigns_[index]; }

  ObjClass* classOf(const Value& v) const {
    if (v.type == Value::Type::obj) [[likely]] {
      if (v.obj->kind != ObjKind::string) [[likely]]
        return v.obj->classObj;
      return stringClass;
    }
    switch (v.type) {
      case Value::Type::null: return nullClass;
      case Value::Type::boolean: return boolClass;
      case Value::Type::num: return numClass;
      case Value::Type::obj: break;
    }
    return v.obj->kind == ObjKind::string ? stringClass : v.obj->classObj;
  }

  // Allocation. Objects are reclaimed by collectGarbage; anything held only by C++ code across
  // an allocation must be pinned (TempRoot) or held through a Handle.
  template <class T, class... A>
  T* allocate(size_t extraBytes, A&&... args) {
    charge(sizeof(T) + extraBytes);
    T* o = new T(std::forward<A>(args)...);
    o->next = objects_;
    objects_ = o;
    return o;
  }
  ObjString* newString(std::string bytes);
  Value stringValue(std::string bytes) { return Value::object(newString(std::move(bytes))); }
  ObjList* newList(size_t reserve = 0);
  ObjMap* newMap();
  ObjRange* newRange(double from, double to, bool inclusive);
  ObjClosure* newClosure(ObjFn* fn);
  ObjFiber* newFiber(ObjClosure* closure);
  // Counts bytes a container is about to grow by; raises "Out of memory." past the cap.
  void charge(size_t bytes);
  void collectGarbage();
  size_t heapBytes() const { return bytesAllocated_; }

  void pushRoot(Obj* o) { tempRoots_.push_back(o); }
  void popRoot() { tempRoots_.pop_back(); }

  // Limits of one host entry (callMethod, a chunk, a bundle root). A budget of 0 is unlimited.
  void setInstructionBudget(uint64_t instructions) { instructionBudget_ = instructions; }
  uint64_t instructionBudget() const { return instructionBudget_; }
  void setMaxCallDepth(size_t frames) { maxCallDepth_ = frames; }
  size_t maxCallDepth() const { return maxCallDepth_; }
  void setHeapLimit(size_t bytes) { heapLimit_ = bytes; }
  size_t heapLimit() const { return heapLimit_; }
  // Collect at every allocation (stress testing of root handling).
  void setCollectEveryAllocation(bool on) { stress_ = on; }

  // Closure of the host-call stub for (symbol, argument count), cached across calls.
  ObjClosure* callStub(int symbol, size_t argc);

 private:
  friend class Handle;
  void markRoots();
  void markValue(const Value& v);
  void markObj(Obj* o);
  void trace(Obj* o);
  size_t sizeOf(const Obj* o) const;

  std::vector<std::string> symbols_;
  std::unordered_map<std::string, int> symbolIndex_;
  ObjModule* coreModule_ = nullptr;
  std::map<std::string, ObjModule*> modules_;
  std::vector<ForeignFn> foreigns_;
  std::unordered_map<uint64_t, ObjClosure*> stubs_;

  Obj* objects_ = nullptr;
  std::vector<Obj*> gray_;
  std::vector<Obj*> tempRoots_;
  Handle* handles_ = nullptr;
  size_t bytesAllocated_ = 0;
  size_t nextCollection_ = 1 << 20;
  size_t heapLimit_ = size_t(256) << 20;
  uint64_t instructionBudget_ = 500'000'000;
  size_t maxCallDepth_ = 4000;
  bool stress_ = false;
  bool exempt_ = false;  // error texts are created even past the heap cap
  bool collecting_ = false;

 public:
  std::vector<ObjModule*> modulesInOrder() const;
};

// Keeps one value alive across collections for as long as the host holds it.
class Handle {
 public:
  Handle() = default;
  Handle(Vm& vm, Value v);
  Handle(const Handle& o) : Handle() { *this = o; }
  Handle& operator=(const Handle& o);
  ~Handle() { unlink(); }
  Value get() const { return value_; }
  void set(Value v) { value_ = v; }

 private:
  friend class Vm;
  void link(Vm* vm);
  void unlink();
  Vm* vm_ = nullptr;
  Value value_;
  Handle* prev_ = nullptr;
  Handle* next_ = nullptr;
};

struct CallResult {
  InterpretResult result = InterpretResult::success;
  Handle value;
};

// Pins an object against collection for the lifetime of the scope.
class TempRoot {
 public:
  TempRoot(Vm& vm, Obj* o) : vm_(vm) { vm_.pushRoot(o); }
  ~TempRoot() { vm_.popRoot(); }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

 private:
  Vm& vm_;
};

// Raised inside a run when a limit ends it; the interpreter reports it as a runtime error.
struct ScriptLimit {
  std::string message;
};

// Interpreter entry points.
ObjClosure* newClosure(Vm& vm, ObjFn* fn);
InterpretResult runClosure(Vm& vm, ObjClosure* closure);
InterpretResult runInterpreter(Vm& vm, ObjFiber* fiber);
CallResult callMethod(Vm& vm, Value receiver, const std::string& signature, std::span<const Value> args);
Value findVariable(Vm& vm, const std::string& module, const std::string& variable);
ObjClass* newClass(Vm& vm, ObjClass* superclass, int numFields, ObjString* name);
void bindMethodCode(ObjClass* target, ObjFn* fn);
// Length of the instruction at offset (0 for an unknown opcode; CODE_CLOSURE counts its upvalues).
size_t fnInstructionLength(const ObjFn* fn, size_t offset);

}  // namespace plumo::script
