// The host's entries into the interpreter beside running a fiber: making classes and closures,
// running a closure, calling a method by signature and reading a module variable.
#include "script_vm/core.h"
#include "script_vm/vm.h"

namespace plumo::script {

ObjClass* newClass(Vm& vm, ObjClass* superclass, int numFields, ObjString* name) {
  // Name and superclass are pinned before the first allocation, since a collection during the
  // steps below could otherwise free them; the metaclass is pinned in turn before its name and the
  // class are made.
  TempRoot pinName(vm, name);
  TempRoot pinSuper(vm, superclass);
  ObjClass* meta = vm.allocate<ObjClass>(0);
  TempRoot pinMeta(vm, meta);
  meta->classObj = vm.classClass;
  meta->name = vm.newString(name->bytes + " metaclass");
  // classClass may still be null here; the metaclass then gets no superclass.
  if (vm.classClass) meta->bindSuperclass(vm.classClass);
  ObjClass* cls = vm.allocate<ObjClass>(0);
  cls->classObj = meta;
  cls->numFields = numFields;
  cls->name = name;
  if (superclass) cls->bindSuperclass(superclass);
  return cls;
}

ObjClosure* newClosure(Vm& vm, ObjFn* fn) { return vm.newClosure(fn); }

InterpretResult runClosure(Vm& vm, ObjClosure* closure) {
  ObjFiber* f;
  try {
    f = vm.newFiber(closure);
  } catch (const ScriptLimit& limit) {
    if (vm.errorCallback) vm.errorCallback("", -1, limit.message);
    return InterpretResult::runtimeError;
  }
  vm.apiStack = nullptr;
  return runInterpreter(vm, f);
}

CallResult callMethod(Vm& vm, Value receiver, const std::string& signature, std::span<const Value> args) {
  // Sixteen is also the widest call the interpreter has an opcode for.
  if (args.size() > 16) throw VmStateError("callMethod takes at most 16 arguments");
  if (!vm.getModule(std::nullopt)) throw VmStateError("core is not initialised");
  CallResult out;
  ObjFiber* f;
  // The receiver and arguments are the caller's; keep them alive until they sit on the stack.
  vm.pushRoot(receiver.isObj() ? receiver.obj : nullptr);
  // Non-objects push a null root, so the pushes number args.size() + 1, the count Unpin pops on
  // return or throw.
  for (const Value& a : args) vm.pushRoot(a.isObj() ? a.obj : nullptr);
  struct Unpin {
    Vm& vm;
    size_t n;
    ~Unpin() {
      for (size_t i = 0; i < n; ++i) vm.popRoot();
    }
  } unpin{vm, args.size() + 1};
  try {
    int s = vm.symbol(signature);
    ObjClosure* stub = vm.callStub(s, args.size());
    f = vm.newFiber(stub);
    TempRoot pin(vm, f);
    // Slot 0 is left alone, the receiver goes in slot 1 and arguments from slot 2: three arguments
    // give need = 5, so top is 5 and the stack has at least 13 slots.
    size_t need = 2 + args.size();
    if (f->stack.size() < need + 8) {
      vm.charge(need * sizeof(Value));
      f->stack.resize(need + 8);
    }
    f->stack[1] = receiver;
    for (size_t i = 0; i < args.size(); ++i) f->stack[2 + i] = args[i];
    f->top = need;
  } catch (const ScriptLimit& limit) {
    if (vm.errorCallback) vm.errorCallback("", -1, limit.message);
    out.result = InterpretResult::runtimeError;
    return out;
  }
  out.result = runInterpreter(vm, f);
  // The outermost return writes its result to slot 0, so the slot is read only after success.
  if (out.result == InterpretResult::success) out.value = Handle(vm, f->stack[0]);
  return out;
}

// A missing module, a missing variable and a variable holding null all give the null value;
// callers cannot tell them apart.
Value findVariable(Vm& vm, const std::string& module, const std::string& variable) {
  ObjModule* m = vm.getModule(module);
  if (!m) return Value();
  auto slot = m->findVariable(variable);
  return slot ? m->variables[*slot] : Value();
}

}  // namespace plumo::script
