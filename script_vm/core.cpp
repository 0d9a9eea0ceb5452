// Core bootstrap, the Object/Class/Bool/Null/Fn/Fiber/System primitives, value text and
// equality, and the argument checks shared by every primitive.
#include "script_vm/core.h"

#include <bit>
#include <chrono>
#include <cmath>

#include "script_vm/loader.h"
#include "script_vm/num_text.h"

namespace plumo::script {

// Builds the core module and supplies the value text, equality and argument checks that primitives
// rely on. initializeCore wires Object, Class and the Object metaclass by hand and loads the core
// bundle; bindCorePrimitives then looks up the remaining classes by name and attaches native
// functions. A primitive finds its receiver in a[0] and its arguments from a[1] on, leaves its
// result in a[0], usually through ret, and returns false when the call fails.
std::string wrenValueToString(const Value& v) {
  switch (v.type) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return v.b ? "true" : "false";
    case Value::Type::num: return wrenNumToString(v.num);
    case Value::Type::obj: break;
  }
  switch (v.obj->kind) {
    case ObjKind::range: {
      auto* r = v.as<ObjRange>();
      return wrenNumToString(r->from) + (r->isInclusive ? ".." : "...") + wrenNumToString(r->to);
    }
    case ObjKind::fiber: return "<fiber>";
    case ObjKind::closure:
    case ObjKind::fn: return "<fn>";
    case ObjKind::instance:
      return "instance of " + (v.obj->classObj && v.obj->classObj->name ? v.obj->classObj->name->text() : "");
    case ObjKind::klass: return v.as<ObjClass>()->name ? v.as<ObjClass>()->name->text() : "";
    case ObjKind::string: return v.as<ObjString>()->text();
    // Kinds without a case of their own get a fixed text. Nothing here visits elements or runs
    // script code, so a container that holds itself cannot cause endless recursion.
    default: return "<object>";
  }
}

bool wrenValuesEqual(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Value::Type::null: return true;
    case Value::Type::boolean: return a.b == b.b;
    case Value::Type::num:
      // The bit comparison makes a NaN equal to one with the same bits, which lets list searches
      // find it. The numeric comparison makes 0 and -0 equal although their bits differ.
      return std::bit_cast<uint64_t>(a.num) == std::bit_cast<uint64_t>(b.num) || a.num == b.num;
    case Value::Type::obj: break;
  }
  if (a.obj == b.obj) return true;
  if (a.obj->kind != b.obj->kind) return false;
  if (a.obj->kind == ObjKind::string) return a.as<ObjString>()->bytes == b.as<ObjString>()->bytes;
  if (a.obj->kind == ObjKind::range) {
    auto *x = a.as<ObjRange>(), *y = b.as<ObjRange>();
    return x->from == y->from && x->to == y->to && x->isInclusive == y->isInclusive;
  }
  return false;
}

// The signature becomes a symbol number that serves as the method's index in the class, so its
// text must match the call form exactly: "-" and "-(_)" are two different methods.
void bindPrimitive(Vm& vm, ObjClass* cls, const std::string& signature, PrimitiveFn fn) {
  Method m;
  m.type = MethodType::primitive;
  m.primitive = fn;
  cls->setMethod(static_cast<size_t>(vm.symbol(signature)), m);
}

bool failNotNum(Vm& vm, const char* name) { return vm.runtimeError(std::string(name) + " must be a number."); }
bool validateString(Vm& vm, const Value& v, const char* name) {
  if (v.isString()) return true;
  return vm.runtimeError(std::string(name) + " must be a string.");
}
bool validateIntValue(Vm& vm, double v, const char* name) {
  if (v == std::trunc(v)) return true;  // NaN fails, infinities pass
  return vm.runtimeError(std::string(name) + " must be an integer.");
}
// The type check comes first because validateIntValue takes the raw double. The && stops at the
// first failure, so only one error is raised.
bool validateInt(Vm& vm, const Value& v, const char* name) {
  return validateNum(vm, v, name) && validateIntValue(vm, v.num, name);
}
// Negative positions count from the end: with count 5, -1 becomes 4, while -6 becomes -1 and
// fails. With count 0 no value passes.
std::optional<size_t> validateIndexValue(Vm& vm, size_t count, double v, const char* name) {
  if (!validateIntValue(vm, v, name)) return std::nullopt;
  // Compared as doubles first: 1e300 and infinities never reach an integer conversion.
  double c = static_cast<double>(count);
  if (v < 0) v += c;
  if (v >= 0 && v < c) return static_cast<size_t>(v);
  vm.runtimeError(std::string(name) + " out of bounds.");
  return std::nullopt;
}
std::optional<size_t> validateIndex(Vm& vm, const Value& v, size_t count, const char* name) {
  if (!validateNum(vm, v, name)) return std::nullopt;
  return validateIndexValue(vm, count, v.num, name);
}
// Accepts values that wrenValuesEqual compares by content, plus classes, which it compares by
// identity.
bool validateKey(Vm& vm, const Value& v) {
  if (v.isNull() || v.isBool() || v.isNum() || v.isString() || v.is(ObjKind::range) || v.isClass()) return true;
  return vm.runtimeError("Key must be a value type.");
}
bool validateFn(Vm& vm, const Value& v) {
  if (v.isClosure()) return true;
  return vm.runtimeError("Argument must be a function.");
}

namespace {

ObjClass* classValueOf(Vm& vm, const Value& v) { return vm.classOf(v); }

bool objectNot(Vm&, Value* a) { return ret(a, Value::boolean(false)); }
bool objectEq(Vm&, Value* a) { return ret(a, Value::boolean(wrenValuesEqual(a[0], a[1]))); }
bool objectNe(Vm&, Value* a) { return ret(a, Value::boolean(!wrenValuesEqual(a[0], a[1]))); }
// Walks up from the receiver's class, so an instance matches its own class and its ancestors. The
// loop ends at the class that has no superclass.
bool objectIs(Vm& vm, Value* a) {
  if (!a[1].isClass()) return vm.runtimeError("Right operand must be a class.");
  ObjClass* want = a[1].as<ObjClass>();
  for (ObjClass* c = classValueOf(vm, a[0]); c; c = c->superclass)
    if (c == want) return ret(a, Value::boolean(true));
  return ret(a, Value::boolean(false));
}
bool objectToString(Vm& vm, Value* a) { return ret(a, vm.stringValue(wrenValueToString(a[0]))); }
bool objectType(Vm& vm, Value* a) {
  ObjClass* c = classValueOf(vm, a[0]);
  return ret(a, c ? Value::object(c) : Value());
}
// a[0] is the class the method is called on, so the two operands are a[1] and a[2].
bool objectSame(Vm&, Value* a) { return ret(a, Value::boolean(wrenValuesEqual(a[1], a[2]))); }

ObjClass* receiverClass(const Value& v) { return v.isClass() ? v.as<ObjClass>() : nullptr; }
// Serves as both name and toString of Class, so a class without a name gives null from either.
bool className(Vm& vm, Value* a) {
  ObjClass* c = receiverClass(a[0]);
  if (!c) return vm.runtimeError("Receiver must be a class.");
  return ret(a, c->name ? Value::object(c->name) : Value());
}
bool classSupertype(Vm& vm, Value* a) {
  ObjClass* c = receiverClass(a[0]);
  if (!c) return vm.runtimeError("Receiver must be a class.");
  return ret(a, c->superclass ? Value::object(c->superclass) : Value());
}
bool classAttributes(Vm& vm, Value* a) {
  ObjClass* c = receiverClass(a[0]);
  if (!c) return vm.runtimeError("Receiver must be a class.");
  return ret(a, c->attributes);
}

bool boolToString(Vm& vm, Value* a) { return ret(a, vm.stringValue(a[0].b ? "true" : "false")); }
bool boolNot(Vm&, Value* a) { return ret(a, Value::boolean(!a[0].b)); }
bool nullNot(Vm&, Value* a) { return ret(a, Value::boolean(true)); }
bool nullToString(Vm& vm, Value* a) { return ret(a, vm.stringValue("null")); }

// Wall-clock seconds, cut to whole milliseconds: 1500 ms gives 1.5. The system time can be set
// back, so a later reading may be smaller.
bool systemClock(Vm&, Value* a) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ret(a, Value::number(static_cast<double>(ms.count()) / 1000.0));
}
// Answers null without starting a collection.
bool systemGc(Vm&, Value* a) { return ret(a, Value()); }
bool systemWriteString(Vm& vm, Value* a) {
  std::string text = a[1].isString() ? a[1].as<ObjString>()->text() : wrenValueToString(a[1]);
  // Output stops at the first NUL byte, so a five-byte string with NUL in third place prints two
  // characters. The returned value is still the whole argument.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  vm.write(text);
  return ret(a, a[1]);
}

bool fiberAbort(Vm& vm, Value* a) {
  if (!vm.fiber) return ret(a, a[0]);
  // The error value is stored as given, whatever its type, so runtimeError and its text message
  // are not used. Null clears the stored error and the call succeeds; other values return false to
  // signal the failure.
  vm.fiber->error = a[1];
  if (a[1].isNull()) return ret(a, a[0]);
  return false;
}
bool fiberError(Vm&, Value* a) {
  if (!a[0].is(ObjKind::fiber)) return ret(a, Value());
  return ret(a, a[0].as<ObjFiber>()->error);
}
// A fiber is done when it has no call frames left. A receiver that is not a fiber also answers
// true.
bool fiberIsDone(Vm&, Value* a) {
  if (!a[0].is(ObjKind::fiber)) return ret(a, Value::boolean(true));
  return ret(a, Value::boolean(a[0].as<ObjFiber>()->frames.empty()));
}

// Hands back the same closure, with no wrapper or copy around it.
bool fnNew(Vm& vm, Value* a) {
  if (!validateFn(vm, a[1])) return false;
  return ret(a, a[1]);
}
bool fnArity(Vm&, Value* a) {
  if (!a[0].isClosure()) return ret(a, Value());
  return ret(a, Value::number(a[0].as<ObjClosure>()->fn->arity));
}
bool fnToString(Vm& vm, Value* a) { return ret(a, vm.stringValue("<fn>")); }

// Throws rather than returning null because the callers use the result at once. A variable that
// holds something other than a class counts as missing.
ObjClass* findClass(Vm& vm, ObjModule* core, const std::string& name) {
  auto slot = core->findVariable(name);
  if (!slot || !core->variables[*slot].isClass()) throw VmStateError("core is missing " + name);
  (void)vm;
  return core->variables[*slot].as<ObjClass>();
}

ObjClass* bootstrapClass(Vm& vm, ObjModule* core, const std::string& name) {
  ObjString* n = vm.newString(name);
  // Nothing else refers to the name yet, so it stays pinned while the class is allocated.
  TempRoot pin(vm, n);
  ObjClass* c = vm.allocate<ObjClass>(0);
  c->name = n;
  core->defineVariable(name, Value::object(c));
  return c;
}

// Must run after the bundle has loaded, since the classes are looked up among the core module's
// variables. Methods called on a class itself go on its classObj, the metaclass; instance methods
// go on the class.
void bindCorePrimitives(Vm& vm, ObjModule* core) {
  vm.boolClass = findClass(vm, core, "Bool");
  bindPrimitive(vm, vm.boolClass, "toString", boolToString);
  bindPrimitive(vm, vm.boolClass, "!", boolNot);

  vm.fiberClass = findClass(vm, core, "Fiber");
  ObjClass* fiberMeta = vm.fiberClass->classObj;
  bindPrimitive(vm, fiberMeta, "abort(_)", fiberAbort);
  bindPrimitive(vm, vm.fiberClass, "error", fiberError);
  bindPrimitive(vm, vm.fiberClass, "isDone", fiberIsDone);

  vm.fnClass = findClass(vm, core, "Fn");
  bindPrimitive(vm, vm.fnClass->classObj, "new(_)", fnNew);
  bindPrimitive(vm, vm.fnClass, "arity", fnArity);
  bindPrimitive(vm, vm.fnClass, "toString", fnToString);
  // Registers 17 signatures: k = 0 gives call(), k = 2 gives call(_,_), and so on up to 16
  // parameters. They carry the functionCall type and no primitive function.
  for (int k = 0; k <= 16; ++k) {
    std::string sig = "call(";
    for (int i = 0; i < k; ++i) sig += i ? ",_" : "_";
    sig += ")";
    Method m;
    m.type = MethodType::functionCall;
    vm.fnClass->setMethod(static_cast<size_t>(vm.symbol(sig)), m);
  }

  vm.nullClass = findClass(vm, core, "Null");
  bindPrimitive(vm, vm.nullClass, "!", nullNot);
  bindPrimitive(vm, vm.nullClass, "toString", nullToString);

  vm.numClass = findClass(vm, core, "Num");
  bindNum(vm, vm.numClass);
  vm.stringClass = findClass(vm, core, "String");
  bindString(vm, vm.stringClass);
  vm.listClass = findClass(vm, core, "List");
  bindList(vm, vm.listClass);
  vm.mapClass = findClass(vm, core, "Map");
  bindMap(vm, vm.mapClass);
  vm.rangeClass = findClass(vm, core, "Range");
  bindRange(vm, vm.rangeClass);

  ObjClass* system = findClass(vm, core, "System");
  bindPrimitive(vm, system->classObj, "clock", systemClock);
  bindPrimitive(vm, system->classObj, "gc()", systemGc);
  bindPrimitive(vm, system->classObj, "writeString_(_)", systemWriteString);

  // Only its presence is checked; no pointer to it is kept here.
  if (!core->findVariable("ClassAttributes")) throw VmStateError("core is missing ClassAttributes");
}

}  // namespace

void initializeCore(Vm& vm, std::span<const uint8_t> coreBundle) {
  // Core is the module without a name, so finding one means the bootstrap has already begun.
  if (vm.getModule(std::nullopt)) throw VmStateError("core is already initialised");
  ObjModule* core = vm.newModule(std::nullopt);

  ObjClass* object = bootstrapClass(vm, core, "Object");
  vm.objectClass = object;
  bindPrimitive(vm, object, "!", objectNot);
  bindPrimitive(vm, object, "==(_)", objectEq);
  bindPrimitive(vm, object, "!=(_)", objectNe);
  bindPrimitive(vm, object, "is(_)", objectIs);
  bindPrimitive(vm, object, "toString", objectToString);
  bindPrimitive(vm, object, "type", objectType);

  ObjClass* cls = bootstrapClass(vm, core, "Class");
  vm.classClass = cls;
  // Object already has its primitives here, and Class adds its own afterwards, so Class's toString
  // is bound after the one from Object.
  cls->bindSuperclass(object);
  bindPrimitive(vm, cls, "name", className);
  bindPrimitive(vm, cls, "supertype", classSupertype);
  bindPrimitive(vm, cls, "toString", className);
  bindPrimitive(vm, cls, "attributes", classAttributes);

  ObjClass* meta = bootstrapClass(vm, core, "Object metaclass");
  // Object's class is the metaclass, the metaclass's class is Class, and Class is its own class,
  // which closes the chain. Because the metaclass inherits from Class, Object itself can also
  // answer name and supertype.
  object->classObj = meta;
  meta->classObj = cls;
  cls->classObj = cls;
  meta->bindSuperclass(cls);
  bindPrimitive(vm, meta, "same(_,_)", objectSame);

  // Stops on a failed load, since the binding step below depends on the classes the bundle
  // defines.
  if (loadBundle(vm, coreBundle) != InterpretResult::success) throw VmStateError("core bundle failed to load");
  bindCorePrimitives(vm, core);
}

}  // namespace plumo::script
