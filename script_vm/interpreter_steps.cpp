// The interpreter's cold steps, which build the program rather than run it: class definitions,
// method binding and imports; and the failures every step shares.
#include "script_vm/interpreter_steps.h"

#include "script_vm/core.h"
#include "script_vm/opcodes.h"

namespace plumo::script {

// Throws a C++ exception for states the VM should never reach, such as a wrongly typed constant.
// Errors a script can cause go through vm.runtimeError and a false or failed result instead.
void fail(const std::string& message) { throw VmStateError(message); }
void fail(const char* message) { throw VmStateError(message); }
void failOutOfRange(const char* what, size_t index) {
  throw VmStateError(std::string(what) + " " + std::to_string(index) + " out of range");
}

// A null or unnamed module reads as "core", so error messages and foreign lookups have a name to
// use.
std::string moduleNameOf(const ObjModule* m) { return m && m->name ? m->name->text() : "core"; }

namespace {

// Returns the error text, or nullopt when the superclass is acceptable. The class check comes
// first because the later checks read it as an ObjClass.
std::optional<std::string> validateSuperclass(Vm& vm, const std::string& name, const Value& super, int numFields) {
  if (!super.isClass()) return "Class '" + name + "' cannot inherit from a non-class object.";
  auto* s = super.as<ObjClass>();
  // Compared by identity, so a script class that merely shares a built-in's name passes; unset
  // built-ins are skipped.
  for (ObjClass* builtin : {vm.classClass, vm.fiberClass, vm.fnClass, vm.listClass, vm.mapClass, vm.rangeClass,
                            vm.stringClass, vm.boolClass, vm.nullClass, vm.numClass})
    if (builtin && s == builtin)
      return "Class '" + name + "' cannot inherit from built-in class '" + s->name->text() + "'.";
  // A field count of -1 marks a foreign class, on either side of the inheritance.
  if (s->numFields == -1) return "Class '" + name + "' cannot inherit from foreign class '" + s->name->text() + "'.";
  if (numFields == -1 && s->numFields > 0) return "Foreign class '" + name + "' may not inherit from a class with fields.";
  // Field operands are one byte. With 200 own fields, 55 inherited ones pass (255) and 56 are
  // refused (256).
  if (numFields + s->numFields > 255)
    return "Class '" + name + "' may not have more than 255 fields, including inherited ones.";
  return std::nullopt;
}

// Patches bytecode in place once the superclass is known, recursing into functions nested as
// closures because they use the same object's fields. The shift is added to the existing operand,
// so a second pass over the same body would add it again.
void adjustBody(ObjClass* target, ObjFn* fn, int depth) {
  if (depth > 256) return;
  ObjClass* super = target->superclass;
  int inherited = super && super->numFields > 0 ? super->numFields : 0;
  auto& code = fn->code;
  for (size_t ip = 0; ip < code.size();) {
    uint8_t op = code[ip];
    // Checked before kOperandsOf is indexed, since an unknown opcode has no entry there.
    if (op >= kOpcodeCount || op == CODE_END) break;
    size_t len = fnInstructionLength(fn, ip);
    if (ip + len > code.size()) break;
    Operands kind = kOperandsOf[op];
    // Own fields follow the inherited ones: under a superclass with 3 fields, operand 1 becomes 4.
    if (kind == Operands::field) {
      code[ip + 1] = static_cast<uint8_t>(code[ip + 1] + inherited);
    } else if (kind == Operands::super) {
      // The superclass sits in a constant slot whose index starts three bytes after the opcode;
      // without a superclass the slot gets a default Value.
      size_t k = static_cast<size_t>(readShort(code.data(), ip + 3));
      if (k < fn->constants.size()) fn->constants[k] = super ? Value::object(super) : Value();
    } else if (kind == Operands::closure) {
      size_t k = static_cast<size_t>(readShort(code.data(), ip + 1));
      if (k < fn->constants.size() && fn->constants[k].is(ObjKind::fn))
        adjustBody(target, fn->constants[k].as<ObjFn>(), depth + 1);
    }
    ip += len;
  }
  fn->codeChanged();
}

}  // namespace

void bindMethodCode(ObjClass* target, ObjFn* fn) { adjustBody(target, fn, 0); }

bool bindMethod(Vm& vm, ObjFn* running, bool isStatic, size_t sym, ObjClass* cls, const Value& body) {
  std::string className = cls->name ? cls->name->text() : "";
  ObjClass* target = isStatic ? cls->classObj : cls;
  if (!target) fail("class without a metaclass");
  Method m;
  if (body.isString()) {
    std::string signature = body.as<ObjString>()->text();
    std::string module = moduleNameOf(running->module);
    // With no binder installed, f stays empty and takes the same not-found path as an unresolved
    // signature.
    ForeignFn f = vm.foreignBinder ? vm.foreignBinder(module, className, isStatic, signature) : ForeignFn();
    if (!f) {
      vm.runtimeError("Could not find foreign method '" + signature + "' for class " + className + " in module '" +
                      module + "'.");
      return false;
    }
    m.type = MethodType::foreign;
    m.foreign = vm.addForeign(std::move(f));
  } else if (body.isClosure()) {
    // Patch before setMethod, so the method is installed with its final field indexes and
    // superclass.
    bindMethodCode(target, body.as<ObjClosure>()->fn);
    m.type = MethodType::block;
    m.closure = body.as<ObjClosure>();
  } else {
    fail("method body is neither a closure nor a signature");
  }
  target->setMethod(sym, m);
  return true;
}

// Imports stay out of the dispatch loop: their strings must not live across an indirect goto.
Import importModule(Vm& vm, ObjFn* fn, size_t k, bool depthLeft, ObjClosure*& body) {
  if (k >= fn->constants.size() || !fn->constants[k].isString()) fail("module name is not a string constant");
  std::string name = fn->constants[k].as<ObjString>()->text();
  if (ObjModule* m = vm.getModule(name)) {
    vm.lastModule = m;
    return Import::present;
  }
  auto it = vm.pendingModules.find(name);
  if (it == vm.pendingModules.end()) {
    vm.runtimeError("Could not load module '" + name + "'.");
    return Import::failed;
  }
  // Tested before the loader is taken, so a refused import leaves the module pending.
  if (!depthLeft) {
    vm.runtimeError("Stack overflow.");
    return Import::failed;
  }
  // The loader is moved out and its entry erased before the call, because it receives the VM and
  // may change pendingModules, which could invalidate the iterator.
  ModuleLoader loader = std::move(it->second);
  vm.pendingModules.erase(it);
  body = loader(vm);
  return Import::body;
}

// Reads from vm.lastModule, so the import it belongs to must come first. On failure out is left
// untouched.
bool importVariable(Vm& vm, ObjFn* fn, size_t k, Value& out) {
  if (k >= fn->constants.size() || !fn->constants[k].isString()) fail("variable name is not a string constant");
  if (!vm.lastModule) fail("variable import without an imported module");
  std::string name = fn->constants[k].as<ObjString>()->text();
  auto slot = vm.lastModule->findVariable(name);
  if (!slot) {
    vm.runtimeError("Could not find a variable named '" + name + "' in module '" + moduleNameOf(vm.lastModule) + "'.");
    return false;
  }
  out = vm.lastModule->variables[*slot];
  return true;
}

// The name is below the superclass at the top; the class replaces the name.
bool makeClass(Vm& vm, Value* sp, int numFields) {
  Value name = sp[-2];
  if (!name.isString()) fail("class name is not a string");
  if (auto err = validateSuperclass(vm, name.as<ObjString>()->text(), sp[-1], numFields)) {
    (void)vm.runtimeError(*err);
    return false;
  }
  // The cast of sp[-1] relies on validateSuperclass having confirmed that it is a class.
  sp[-2] = Value::object(newClass(vm, sp[-1].as<ObjClass>(), numFields, name.as<ObjString>()));
  return true;
}

}  // namespace plumo::script
