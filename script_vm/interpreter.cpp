// The bytecode loop and the host entries. Every operand, index, jump, stack depth and value kind
// is checked before use; a broken precondition is a VmStateError, never an access outside the
// VM's tables. Limits (instruction budget, call depth, heap cap) end a run as runtime errors.
#include <algorithm>

#include "script_vm/core.h"
#include "script_vm/opcodes.h"
#include "script_vm/vm.h"

namespace plumo::script {
namespace {

// Failures are kept out of line so the checks in the dispatch loop stay a compare and a branch.
[[noreturn, gnu::cold, gnu::noinline]] void fail(const std::string& message) { throw VmStateError(message); }
[[noreturn, gnu::cold, gnu::noinline]] void fail(const char* message) { throw VmStateError(message); }
[[noreturn, gnu::cold, gnu::noinline]] void failOutOfRange(const char* what, size_t index) {
  throw VmStateError(std::string(what) + " " + std::to_string(index) + " out of range");
}

std::string moduleNameOf(const ObjModule* m) { return m && m->name ? m->name->text() : "core"; }

void setError(Vm& vm, ObjFiber* fiber, const std::string& message) {
  (void)vm.runtimeError(message);
  (void)fiber;
}

void closeUpvalues(ObjFiber* fiber, size_t first) {
  while (!fiber->openUpvalues.empty() && fiber->openUpvalues.back()->stackIndex >= first) {
    ObjUpvalue* u = fiber->openUpvalues.back();
    u->closed = u->stackIndex < fiber->stack.size() ? fiber->stack[u->stackIndex] : Value();
    u->stackIndex = ObjUpvalue::kClosed;
    fiber->openUpvalues.pop_back();
  }
}

ObjUpvalue* captureUpvalue(Vm& vm, ObjFiber* fiber, size_t index) {
  auto& open = fiber->openUpvalues;
  auto it = std::lower_bound(open.begin(), open.end(), index,
                             [](const ObjUpvalue* u, size_t i) { return u->stackIndex < i; });
  if (it != open.end() && (*it)->stackIndex == index) return *it;
  size_t at = static_cast<size_t>(it - open.begin());
  ObjUpvalue* u = vm.allocate<ObjUpvalue>(0);
  u->stackIndex = index;
  open.insert(open.begin() + static_cast<std::ptrdiff_t>(at), u);
  return u;
}

void reportError(Vm& vm, ObjFiber* fiber) {
  if (!vm.errorCallback) return;
  std::string message = fiber->error.isString() ? fiber->error.as<ObjString>()->text()
                                                : "error object: " + wrenValueToString(fiber->error);
  vm.errorCallback("", -1, message);
  for (auto it = fiber->frames.rbegin(); it != fiber->frames.rend(); ++it) {
    ObjFn* fn = it->closure->fn;
    if (!fn->module || !fn->module->name) continue;  // core frames are not shown
    int line = 0;
    if (fn->lines && it->ip >= 1 && it->ip - 1 < fn->lines->size()) line = static_cast<int>((*fn->lines)[it->ip - 1]);
    vm.errorCallback(fn->module->name->text(), line, fn->debugName ? *fn->debugName : "<fn>");
  }
}

InterpretResult handleError(Vm& vm, ObjFiber* fiber) {
  fiber->caller = nullptr;
  // Closures that outlive the failed run must not keep pointing into its stack.
  closeUpvalues(fiber, 0);
  reportError(vm, fiber);
  vm.fiber = nullptr;
  vm.apiStack = nullptr;
  return InterpretResult::runtimeError;
}

std::optional<std::string> validateSuperclass(Vm& vm, const std::string& name, const Value& super, int numFields) {
  if (!super.isClass()) return "Class '" + name + "' cannot inherit from a non-class object.";
  auto* s = super.as<ObjClass>();
  for (ObjClass* builtin : {vm.classClass, vm.fiberClass, vm.fnClass, vm.listClass, vm.mapClass, vm.rangeClass,
                            vm.stringClass, vm.boolClass, vm.nullClass, vm.numClass})
    if (builtin && s == builtin)
      return "Class '" + name + "' cannot inherit from built-in class '" + s->name->text() + "'.";
  if (s->numFields == -1) return "Class '" + name + "' cannot inherit from foreign class '" + s->name->text() + "'.";
  if (numFields == -1 && s->numFields > 0) return "Foreign class '" + name + "' may not inherit from a class with fields.";
  if (numFields + s->numFields > 255)
    return "Class '" + name + "' may not have more than 255 fields, including inherited ones.";
  return std::nullopt;
}

}  // namespace

size_t fnInstructionLength(const ObjFn* fn, size_t offset) {
  uint8_t op = fn->code[offset];
  if (op != CODE_CLOSURE) return kStaticLengths[op];
  if (offset + 3 > fn->code.size()) return 3;
  size_t k = static_cast<size_t>(readShort(fn->code.data(), offset + 1));
  if (k < fn->constants.size() && fn->constants[k].is(ObjKind::fn))
    return 3 + 2 * static_cast<size_t>(fn->constants[k].as<ObjFn>()->numUpvalues);
  return 3;
}

namespace {

void adjustBody(ObjClass* target, ObjFn* fn, int depth) {
  if (depth > 256) return;
  ObjClass* super = target->superclass;
  int inherited = super && super->numFields > 0 ? super->numFields : 0;
  auto& code = fn->code;
  for (size_t ip = 0; ip < code.size();) {
    uint8_t op = code[ip];
    if (op >= kOpcodeCount || op == CODE_END) break;
    size_t len = fnInstructionLength(fn, ip);
    if (ip + len > code.size()) break;
    Operands kind = kOperandsOf[op];
    if (kind == Operands::field) {
      code[ip + 1] = static_cast<uint8_t>(code[ip + 1] + inherited);
    } else if (kind == Operands::super) {
      size_t k = static_cast<size_t>(readShort(code.data(), ip + 3));
      if (k < fn->constants.size()) fn->constants[k] = super ? Value::object(super) : Value();
    } else if (kind == Operands::closure) {
      size_t k = static_cast<size_t>(readShort(code.data(), ip + 1));
      if (k < fn->constants.size() && fn->constants[k].is(ObjKind::fn))
        adjustBody(target, fn->constants[k].as<ObjFn>(), depth + 1);
    }
    ip += len;
  }
}

bool bindMethod(Vm& vm, ObjFn* running, bool isStatic, size_t sym, ObjClass* cls, const Value& body) {
  std::string className = cls->name ? cls->name->text() : "";
  ObjClass* target = isStatic ? cls->classObj : cls;
  if (!target) fail("class without a metaclass");
  Method m;
  if (body.isString()) {
    std::string signature = body.as<ObjString>()->text();
    std::string module = moduleNameOf(running->module);
    ForeignFn f = vm.foreignBinder ? vm.foreignBinder(module, className, isStatic, signature) : ForeignFn();
    if (!f) {
      vm.runtimeError("Could not find foreign method '" + signature + "' for class " + className + " in module '" +
                      module + "'.");
      return false;
    }
    m.type = MethodType::foreign;
    m.foreign = vm.addForeign(std::move(f));
  } else if (body.isClosure()) {
    bindMethodCode(target, body.as<ObjClosure>()->fn);
    m.type = MethodType::block;
    m.closure = body.as<ObjClosure>();
  } else {
    fail("method body is neither a closure nor a signature");
  }
  target->setMethod(sym, m);
  return true;
}

enum class Import { present, body, failed };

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
  if (!depthLeft) {
    vm.runtimeError("Stack overflow.");
    return Import::failed;
  }
  ModuleLoader loader = std::move(it->second);
  vm.pendingModules.erase(it);
  body = loader(vm);
  return Import::body;
}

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

// Field f of an instance; anything else is broken bytecode.
Value& fieldOf(const Value& receiver, size_t f) {
  if (!receiver.is(ObjKind::instance)) fail("field access on a value that is not an instance");
  auto* inst = receiver.as<ObjInstance>();
  if (f >= inst->fields.size()) failOutOfRange("field", f);
  return inst->fields[f];
}

[[gnu::noinline]] Value* growStack(Vm& vm, ObjFiber* fiber, size_t sp, size_t n) {
  fiber->top = sp;
  size_t cap = fiber->stack.size();
  size_t grown = std::max(cap * 2, sp + n + 16);
  vm.charge((grown - cap) * sizeof(Value));
  fiber->stack.resize(grown);
  return fiber->stack.data();
}

// Shortest length of each byte value; 1 for unknown ones, which then reach op_unknown.
constexpr std::array<uint8_t, 256> kMinLengths = [] {
  std::array<uint8_t, 256> t{};
  for (int op = 0; op < 256; ++op) t[op] = op == CODE_CLOSURE ? 3 : op < kOpcodeCount ? kStaticLengths[op] : 1;
  return t;
}();
constexpr size_t kMaxMinLength = [] {
  size_t m = 0;
  for (uint8_t len : kMinLengths) m = len > m ? len : m;
  return m;
}();

InterpretResult execute(Vm& vm, ObjFiber* fiber) {
  // All 256 byte values, so an unknown opcode needs no range check of its own.
  static const void* const table[256] = {
#define PLUMO_OPCODE_LABEL(name, kind) &&op_##name,
      PLUMO_WREN_OPCODES(PLUMO_OPCODE_LABEL)
#undef PLUMO_OPCODE_LABEL
#define U8 &&op_unknown, &&op_unknown, &&op_unknown, &&op_unknown, &&op_unknown, &&op_unknown, &&op_unknown, &&op_unknown
      &&op_unknown, &&op_unknown, &&op_unknown,
      U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8,
#undef U8
  };
  static_assert(kOpcodeCount + 3 + 22 * 8 == 256);

  uint64_t budget = vm.instructionBudget() ? vm.instructionBudget() : UINT64_MAX;
  size_t maxDepth = vm.maxCallDepth();
  Value* stk = fiber->stack.data();
  size_t cap = fiber->stack.size();
  size_t sp = fiber->top;
  CallFrame* frame;
  ObjClosure* closure;
  ObjFn* fn;
  const uint8_t* code;
  size_t codeLen;
  size_t ip;
  size_t base;
  uint8_t op = 0;
  // Shared state of the call paths.
  size_t argc = 0, argBase = 0, sym = 0;
  int numFields = 0;
  ObjClass* cls = nullptr;
  ObjClosure* target = nullptr;

#define LOAD_FRAME()                  \
  do {                                \
    frame = &fiber->frames.back();    \
    closure = frame->closure;         \
    fn = closure->fn;                 \
    code = fn->code.data();           \
    codeLen = fn->code.size();        \
    ip = frame->ip;                   \
    base = frame->stackStart;         \
  } while (0)
#define STORE_FRAME() (frame->ip = ip, fiber->top = sp)
#define ENSURE(n)                                                         \
  do {                                                                    \
    if (cap - sp < (n)) [[unlikely]] {                                    \
      stk = growStack(vm, fiber, sp, (n));                                \
      cap = fiber->stack.size();                                          \
    }                                                                     \
  } while (0)
// The value is read after the stack grows, so it must not be a reference into the old stack.
#define PUSH(v)              \
  do {                       \
    ENSURE(1);               \
    stk[sp++] = (v);         \
  } while (0)
#define NEED(n) \
  if (sp - base < static_cast<size_t>(n)) goto underflow
#define READ_BYTE() (code[ip++])
#define READ_SHORT() (ip += 2, static_cast<size_t>((code[ip - 2] << 8) | code[ip - 1]))
// Away from the end of the code every instruction's fixed operands fit, so one compare does.
#define DISPATCH()                                                  \
  do {                                                              \
    if (ip + kMaxMinLength > codeLen) [[unlikely]] {                \
      if (ip >= codeLen || codeLen - ip < kMinLengths[code[ip]]) goto past_end; \
    }                                                               \
    op = code[ip];                                                  \
    ++ip;                                                           \
    goto* table[op];                                                \
  } while (0)
// The budget is charged where control can go back: a frame entry pays its code length and a
// loop pays the bytes it jumps back, so no run executes more instructions than it was given.
#define CHARGE(n)                         \
  do {                                    \
    uint64_t cost_ = (n) ? (n) : 1;       \
    if (budget <= cost_) goto out_of_budget; \
    budget -= cost_;                      \
  } while (0)
#define ERROR(message)             \
  do {                             \
    STORE_FRAME();                 \
    setError(vm, fiber, message);  \
    goto runtime_error;            \
  } while (0)

  if (fiber->frames.empty()) fail("fiber has no frames");
  LOAD_FRAME();
  try {
    CHARGE(codeLen);
    DISPATCH();

  op_CODE_CONSTANT : {
    size_t k = READ_SHORT();
    if (k >= fn->constants.size()) failOutOfRange("constant", k);
    PUSH(fn->constants[k]);
    DISPATCH();
  }
  op_CODE_NULL:
    PUSH(Value());
    DISPATCH();
  op_CODE_FALSE:
    PUSH(Value::boolean(false));
    DISPATCH();
  op_CODE_TRUE:
    PUSH(Value::boolean(true));
    DISPATCH();
  op_CODE_LOAD_LOCAL_0:
  op_CODE_LOAD_LOCAL_1:
  op_CODE_LOAD_LOCAL_2:
  op_CODE_LOAD_LOCAL_3:
  op_CODE_LOAD_LOCAL_4:
  op_CODE_LOAD_LOCAL_5:
  op_CODE_LOAD_LOCAL_6:
  op_CODE_LOAD_LOCAL_7:
  op_CODE_LOAD_LOCAL_8 : {
    size_t i = static_cast<size_t>(op - CODE_LOAD_LOCAL_0);
    if (base + i >= sp) failOutOfRange("local slot", i);
    PUSH(stk[base + i]);
    DISPATCH();
  }
  op_CODE_LOAD_LOCAL : {
    size_t i = READ_BYTE();
    if (base + i >= sp) failOutOfRange("local slot", i);
    PUSH(stk[base + i]);
    DISPATCH();
  }
  op_CODE_STORE_LOCAL : {
    size_t i = READ_BYTE();
    if (base + i >= sp) failOutOfRange("local slot", i);
    stk[base + i] = stk[sp - 1];
    DISPATCH();
  }
  op_CODE_LOAD_UPVALUE:
  op_CODE_STORE_UPVALUE : {
    size_t i = READ_BYTE();
    if (i >= closure->upvalues.size() || !closure->upvalues[i]) failOutOfRange("upvalue", i);
    ObjUpvalue* u = closure->upvalues[i];
    Value* cell = &u->closed;
    if (u->stackIndex != ObjUpvalue::kClosed) {
      if (u->stackIndex >= cap) fail("open upvalue outside the stack");
      cell = &stk[u->stackIndex];
    }
    if (op == CODE_LOAD_UPVALUE) {
      Value v = *cell;  // cell may move when the stack grows, so the value is copied first
      PUSH(v);
    } else {
      NEED(1);
      *cell = stk[sp - 1];
    }
    DISPATCH();
  }
  op_CODE_LOAD_MODULE_VAR : {
    size_t k = READ_SHORT();
    if (!fn->module || k >= fn->module->variables.size()) failOutOfRange("module variable", k);
    PUSH(fn->module->variables[k]);
    DISPATCH();
  }
  op_CODE_STORE_MODULE_VAR : {
    size_t k = READ_SHORT();
    if (!fn->module || k >= fn->module->variables.size()) failOutOfRange("module variable", k);
    NEED(1);
    fn->module->variables[k] = stk[sp - 1];
    DISPATCH();
  }
  // The accessors of `this` are the common case and get their own handlers.
  op_CODE_LOAD_FIELD_THIS : {
    size_t f = READ_BYTE();
    NEED(1);
    PUSH(fieldOf(stk[base], f));
    DISPATCH();
  }
  op_CODE_STORE_FIELD_THIS : {
    size_t f = READ_BYTE();
    NEED(1);
    fieldOf(stk[base], f) = stk[sp - 1];
    DISPATCH();
  }
  op_CODE_LOAD_FIELD:
  op_CODE_STORE_FIELD : {
    size_t f = READ_BYTE();
    NEED(1);
    Value& field = fieldOf(stk[--sp], f);
    if (op == CODE_LOAD_FIELD) {
      stk[sp++] = field;  // reuses the popped slot
    } else {
      NEED(1);
      field = stk[sp - 1];
    }
    DISPATCH();
  }
  op_CODE_POP:
    NEED(1);
    --sp;
    DISPATCH();

  op_CODE_CALL_1 : {
    sym = READ_SHORT();
    NEED(2);
    argBase = sp - 2;
    Value* a = stk + argBase;
    if (a[0].isNum()) {
      cls = vm.numClass;
      // Arithmetic and comparison of two numbers is evaluated here instead of being called.
      if (cls && a[1].isNum() && sym < cls->methods.size()) {
        double x = a[0].num, y = a[1].num;
        switch (cls->methods[sym].numOp) {
          case NumOp::none: break;
          case NumOp::add: a[0].num = x + y; --sp; DISPATCH();
          case NumOp::sub: a[0].num = x - y; --sp; DISPATCH();
          case NumOp::mul: a[0].num = x * y; --sp; DISPATCH();
          case NumOp::div: a[0].num = x / y; --sp; DISPATCH();
          case NumOp::lt: a[0] = Value::boolean(x < y); --sp; DISPATCH();
          case NumOp::gt: a[0] = Value::boolean(x > y); --sp; DISPATCH();
          case NumOp::le: a[0] = Value::boolean(x <= y); --sp; DISPATCH();
          case NumOp::ge: a[0] = Value::boolean(x >= y); --sp; DISPATCH();
          case NumOp::eq: a[0] = Value::boolean(x == y); --sp; DISPATCH();
          case NumOp::ne: a[0] = Value::boolean(x != y); --sp; DISPATCH();
        }
      }
    } else {
      cls = vm.classOf(a[0]);
    }
    argc = 2;
    if (!cls) fail("receiver has no class");
    goto invoke;
  }

  op_CODE_CALL_0:
  op_CODE_CALL_2:
  op_CODE_CALL_3:
  op_CODE_CALL_4:
  op_CODE_CALL_5:
  op_CODE_CALL_6:
  op_CODE_CALL_7:
  op_CODE_CALL_8:
  op_CODE_CALL_9:
  op_CODE_CALL_10:
  op_CODE_CALL_11:
  op_CODE_CALL_12:
  op_CODE_CALL_13:
  op_CODE_CALL_14:
  op_CODE_CALL_15:
  op_CODE_CALL_16:
    argc = static_cast<size_t>(op - CODE_CALL_0) + 1;
    sym = READ_SHORT();
    NEED(argc);
    argBase = sp - argc;
    cls = vm.classOf(stk[argBase]);
    if (!cls) fail("receiver has no class");
    goto invoke;

  op_CODE_SUPER_0:
  op_CODE_SUPER_1:
  op_CODE_SUPER_2:
  op_CODE_SUPER_3:
  op_CODE_SUPER_4:
  op_CODE_SUPER_5:
  op_CODE_SUPER_6:
  op_CODE_SUPER_7:
  op_CODE_SUPER_8:
  op_CODE_SUPER_9:
  op_CODE_SUPER_10:
  op_CODE_SUPER_11:
  op_CODE_SUPER_12:
  op_CODE_SUPER_13:
  op_CODE_SUPER_14:
  op_CODE_SUPER_15:
  op_CODE_SUPER_16 : {
    argc = static_cast<size_t>(op - CODE_SUPER_0) + 1;
    sym = READ_SHORT();
    size_t k = READ_SHORT();
    NEED(argc);
    argBase = sp - argc;
    if (k >= fn->constants.size() || !fn->constants[k].isClass()) fail("super call without a superclass");
    cls = fn->constants[k].as<ObjClass>();
    goto invoke;
  }

  invoke : {
    if (sym >= cls->methods.size() || cls->methods[sym].type == MethodType::none) {
      if (sym >= vm.symbolCount()) failOutOfRange("method symbol", sym);
      ERROR((cls->name ? cls->name->text() : std::string("?")) + " does not implement '" + vm.signatureOf(sym) + "'.");
    }
    Method m = cls->methods[sym];
    if (m.type == MethodType::block) [[likely]] {
      target = m.closure;
      goto push_frame;
    }
    switch (m.type) {
      case MethodType::primitive:
        STORE_FRAME();
        if (!m.primitive(vm, stk + argBase)) goto runtime_error;
        sp = argBase + 1;
        DISPATCH();
      case MethodType::functionCall: {
        Value recv = stk[argBase];
        if (!recv.isClosure()) fail("function call on a value that is not a closure");
        target = recv.as<ObjClosure>();
        if (static_cast<int>(argc - 1) < target->fn->arity) ERROR("Function expects more arguments.");
        goto push_frame;
      }
      case MethodType::foreign: {
        STORE_FRAME();
        vm.apiStack = fiber;
        vm.apiBase = argBase;
        vm.apiCount = argc;
        vm.foreignAt(m.foreign)(vm);
        vm.apiStack = nullptr;
        vm.apiCount = 0;
        sp = argBase + 1;
        if (!fiber->error.isNull()) goto runtime_error;
        DISPATCH();
      }
      case MethodType::block:
        target = m.closure;
        goto push_frame;
      case MethodType::none: break;
    }
    fail("bad method entry");
  }

  push_frame:
    if (fiber->frames.size() >= maxDepth) ERROR("Stack overflow.");
    {
      ObjFn* callee = target->fn;
      size_t calleeLen = callee->code.size();
      CHARGE(calleeLen);
      STORE_FRAME();
      fiber->frames.push_back({0, target, argBase});
      frame = &fiber->frames.back();
      closure = target;
      fn = callee;
      code = callee->code.data();
      codeLen = calleeLen;
    }
    ip = 0;
    base = argBase;
    DISPATCH();

  op_CODE_JUMP : {
    size_t off = READ_SHORT();
    ip += off;
    DISPATCH();
  }
  op_CODE_LOOP : {
    size_t off = READ_SHORT();
    if (off > ip) fail("loop before the start of the code");
    CHARGE(off);
    ip -= off;
    DISPATCH();
  }
  op_CODE_JUMP_IF : {
    size_t off = READ_SHORT();
    NEED(1);
    if (stk[--sp].isFalsy()) ip += off;
    DISPATCH();
  }
  op_CODE_AND : {
    size_t off = READ_SHORT();
    NEED(1);
    if (stk[sp - 1].isFalsy()) ip += off;
    else --sp;
    DISPATCH();
  }
  op_CODE_OR : {
    size_t off = READ_SHORT();
    NEED(1);
    if (stk[sp - 1].isFalsy()) --sp;
    else ip += off;
    DISPATCH();
  }
  op_CODE_CLOSE_UPVALUE:
    NEED(1);
    closeUpvalues(fiber, sp - 1);
    --sp;
    DISPATCH();
  op_CODE_RETURN : {
    NEED(1);
    Value result = stk[--sp];
    closeUpvalues(fiber, base);
    fiber->frames.pop_back();
    if (fiber->frames.empty()) {
      stk[0] = result;
      fiber->top = 1;
      return InterpretResult::success;
    }
    sp = base;
    stk[sp++] = result;
    LOAD_FRAME();
    DISPATCH();
  }
  op_CODE_CLOSURE : {
    size_t k = READ_SHORT();
    if (k >= fn->constants.size() || !fn->constants[k].is(ObjKind::fn)) fail("closure over a constant that is not a function");
    ObjFn* inner = fn->constants[k].as<ObjFn>();
    size_t n = static_cast<size_t>(inner->numUpvalues);
    if (codeLen - ip < 2 * n) goto past_end;
    ENSURE(1);
    fiber->top = sp;
    ObjClosure* c = vm.newClosure(inner);
    stk[sp++] = Value::object(c);
    fiber->top = sp;
    for (size_t i = 0; i < n; ++i) {
      uint8_t isLocal = READ_BYTE();
      size_t index = READ_BYTE();
      if (isLocal == 1) {
        if (base + index >= sp - 1) failOutOfRange("captured slot", index);
        c->upvalues[i] = captureUpvalue(vm, fiber, base + index);
      } else {
        if (index >= closure->upvalues.size()) failOutOfRange("shared upvalue", index);
        c->upvalues[i] = closure->upvalues[index];
      }
    }
    DISPATCH();
  }
  op_CODE_CONSTRUCT:
  op_CODE_FOREIGN_CONSTRUCT : {
    NEED(1);
    if (!stk[base].isClass()) ERROR("'this' should be a class.");
    auto* c = stk[base].as<ObjClass>();
    // Primitives trust their receiver's kind, so built-in classes get no script-made instances.
    for (ObjClass* builtin : {vm.classClass, vm.fiberClass, vm.fnClass, vm.listClass, vm.mapClass, vm.rangeClass,
                              vm.stringClass, vm.boolClass, vm.nullClass, vm.numClass})
      if (c == builtin) fail("construction of an instance of built-in class " + c->name->text());
    fiber->top = sp;
    if (op == CODE_CONSTRUCT) {
      if (c->numFields < 0) fail("script construction of a foreign class");
      size_t n = static_cast<size_t>(c->numFields);
      stk[base] = Value::object(vm.allocate<ObjInstance>(n * sizeof(Value), c, n));
    } else {
      stk[base] = Value::object(vm.allocate<ObjForeign>(0, c));
    }
    DISPATCH();
  }
  op_CODE_CLASS:
    numFields = READ_BYTE();
    goto make_class;
  op_CODE_FOREIGN_CLASS:
    numFields = -1;
  make_class : {
    NEED(2);
    Value name = stk[sp - 2];
    if (!name.isString()) fail("class name is not a string");
    if (auto err = validateSuperclass(vm, name.as<ObjString>()->text(), stk[sp - 1], numFields)) ERROR(*err);
    fiber->top = sp;
    ObjClass* c = newClass(vm, stk[sp - 1].as<ObjClass>(), numFields, name.as<ObjString>());
    stk[sp - 2] = Value::object(c);
    --sp;
    DISPATCH();
  }
  op_CODE_END_CLASS:
    NEED(2);
    if (!stk[sp - 1].isClass()) fail("END_CLASS without a class");
    stk[sp - 1].as<ObjClass>()->attributes = stk[sp - 2];
    sp -= 2;
    DISPATCH();
  op_CODE_METHOD_INSTANCE:
  op_CODE_METHOD_STATIC : {
    size_t s = READ_SHORT();
    if (s >= vm.symbolCount()) failOutOfRange("method symbol", s);
    NEED(2);
    if (!stk[sp - 1].isClass()) fail("method bound on a value that is not a class");
    STORE_FRAME();
    if (!bindMethod(vm, fn, op == CODE_METHOD_STATIC, s, stk[sp - 1].as<ObjClass>(), stk[sp - 2])) goto runtime_error;
    sp -= 2;
    DISPATCH();
  }
  op_CODE_END_MODULE:
    vm.lastModule = fn->module;
    PUSH(Value());
    DISPATCH();
  op_CODE_IMPORT_MODULE : {
    size_t k = READ_SHORT();
    ENSURE(1);
    STORE_FRAME();
    ObjClosure* body = nullptr;
    Import outcome = importModule(vm, fn, k, fiber->frames.size() < maxDepth, body);
    if (outcome == Import::failed) goto runtime_error;
    if (outcome == Import::present) {
      stk[sp++] = Value();
      DISPATCH();
    }
    stk[sp++] = Value::object(body);
    fiber->top = sp;
    fiber->frames.push_back({0, body, sp - 1});
    LOAD_FRAME();
    CHARGE(codeLen);
    DISPATCH();
  }
  op_CODE_IMPORT_VARIABLE : {
    size_t k = READ_SHORT();
    STORE_FRAME();
    Value v;
    if (!importVariable(vm, fn, k, v)) goto runtime_error;
    PUSH(v);
    DISPATCH();
  }
  op_CODE_END:
    fail("unreachable CODE_END");
  op_unknown:
    fail("unknown opcode " + std::to_string(op) + " at ip=" + std::to_string(ip - 1) + " in " +
         (fn->debugName ? *fn->debugName : std::string("null")) + " (module " + moduleNameOf(fn->module) + ")");
  past_end:
    fail("ran past the end of the code of " + (fn->debugName ? *fn->debugName : std::string("null")));
  underflow:
    fail("stack underflow at ip=" + std::to_string(ip));
  out_of_budget:
    ERROR("Script ran too long.");
  } catch (const ScriptLimit& limit) {
    fiber->top = sp;
    setError(vm, fiber, limit.message);
  }
runtime_error:
  return handleError(vm, fiber);

#undef LOAD_FRAME
#undef STORE_FRAME
#undef ENSURE
#undef PUSH
#undef NEED
#undef READ_BYTE
#undef READ_SHORT
#undef DISPATCH
#undef ERROR
#undef CHARGE
}

}  // namespace

void bindMethodCode(ObjClass* target, ObjFn* fn) { adjustBody(target, fn, 0); }

ObjClass* newClass(Vm& vm, ObjClass* superclass, int numFields, ObjString* name) {
  TempRoot pinName(vm, name);
  TempRoot pinSuper(vm, superclass);
  ObjClass* meta = vm.allocate<ObjClass>(0);
  TempRoot pinMeta(vm, meta);
  meta->classObj = vm.classClass;
  meta->name = vm.newString(name->bytes + " metaclass");
  if (vm.classClass) meta->bindSuperclass(vm.classClass);
  ObjClass* cls = vm.allocate<ObjClass>(0);
  cls->classObj = meta;
  cls->numFields = numFields;
  cls->name = name;
  if (superclass) cls->bindSuperclass(superclass);
  return cls;
}

ObjClosure* newClosure(Vm& vm, ObjFn* fn) { return vm.newClosure(fn); }

InterpretResult runInterpreter(Vm& vm, ObjFiber* fiber) {
  vm.fiber = fiber;
  fiber->state = FiberState::root;
  fiber->error = Value();
  try {
    return execute(vm, fiber);
  } catch (...) {
    closeUpvalues(fiber, 0);
    vm.fiber = nullptr;
    vm.apiStack = nullptr;
    vm.apiCount = 0;
    throw;
  }
}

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
  if (args.size() > 16) throw VmStateError("callMethod takes at most 16 arguments");
  if (!vm.getModule(std::nullopt)) throw VmStateError("core is not initialised");
  CallResult out;
  ObjFiber* f;
  // The receiver and arguments are the caller's; keep them alive until they sit on the stack.
  vm.pushRoot(receiver.isObj() ? receiver.obj : nullptr);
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
  if (out.result == InterpretResult::success) out.value = Handle(vm, f->stack[0]);
  return out;
}

Value findVariable(Vm& vm, const std::string& module, const std::string& variable) {
  ObjModule* m = vm.getModule(module);
  if (!m) return Value();
  auto slot = m->findVariable(variable);
  return slot ? m->variables[*slot] : Value();
}

}  // namespace plumo::script
