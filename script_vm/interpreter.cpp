// The bytecode loop and its entry (the host's other entries are in host_calls.cpp). Every operand,
// index, jump, stack depth and value kind is checked before use; a broken precondition is a
// VmStateError, never an access outside the VM's tables. Limits (instruction budget, call depth, heap cap) end a run as runtime errors.
#include <algorithm>
#include <cstring>

#include "script_vm/core.h"
#include "script_vm/interpreter_steps.h"
#include "script_vm/opcodes.h"
#include "script_vm/vm.h"

namespace plumo::script {
namespace {

// The loop's cold paths build their strings out of line: string temporaries in the loop would
// need cleanups, which keep its registers in memory.
[[gnu::cold, gnu::noinline]] void setError(Vm& vm, const char* message) { (void)vm.runtimeError(message); }
[[gnu::cold, gnu::noinline]] void setNoMethod(Vm& vm, const ObjClass* cls, size_t sym) {
  if (sym >= vm.symbolCount()) failOutOfRange("method symbol", sym);
  (void)vm.runtimeError((cls->name ? cls->name->text() : std::string("?")) + " does not implement '" +
                        vm.signatureOf(sym) + "'.");
}
std::string debugNameOf(const ObjFn* fn) { return fn->debugName ? *fn->debugName : std::string("null"); }
[[noreturn, gnu::cold, gnu::noinline]] void failUnknownOpcode(uint8_t op, size_t at, const ObjFn* fn) {
  fail("unknown opcode " + std::to_string(op) + " at ip=" + std::to_string(at) + " in " + debugNameOf(fn) +
       " (module " + moduleNameOf(fn->module) + ")");
}
[[noreturn, gnu::cold, gnu::noinline]] void failPastEnd(const ObjFn* fn) {
  fail("ran past the end of the code of " + debugNameOf(fn));
}
[[noreturn, gnu::cold, gnu::noinline]] void failUnderflow(size_t at) {
  fail("stack underflow at ip=" + std::to_string(at));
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
    size_t ip = it->offset();
    if (fn->lines && ip >= 1 && ip - 1 < fn->lines->size()) line = static_cast<int>((*fn->lines)[ip - 1]);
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

// Field f of an instance; anything else is broken bytecode.
Value& fieldOf(const Value& receiver, size_t f) {
  if (!receiver.is(ObjKind::instance)) fail("field access on a value that is not an instance");
  auto* inst = receiver.as<ObjInstance>();
  if (f >= inst->fields.size()) failOutOfRange("field", f);
  return inst->fields[f];
}

Value construct(Vm& vm, ObjClass* c, bool isForeign) {
  // Primitives trust their receiver's kind, so built-in classes get no script-made instances.
  for (ObjClass* builtin : {vm.classClass, vm.fiberClass, vm.fnClass, vm.listClass, vm.mapClass, vm.rangeClass,
                            vm.stringClass, vm.boolClass, vm.nullClass, vm.numClass})
    if (c == builtin) fail("construction of an instance of built-in class " + c->name->text());
  if (isForeign) return Value::object(vm.allocate<ObjForeign>(0, c));
  if (c->numFields < 0) fail("script construction of a foreign class");
  size_t n = static_cast<size_t>(c->numFields);
  return Value::object(vm.allocate<ObjInstance>(n * sizeof(Value), c, n));
}

// Frames keep their slot 0 as a pointer, which follows the stack when it moves. The loop sets
// only the pointer; stackStart is derived from it just before a move.
void rebaseFrames(ObjFiber* fiber) {
  Value* stk = fiber->stack.data();
  for (CallFrame& f : fiber->frames) f.base = stk + f.stackStart;
}

// A big-endian operand as one load and a byte swap.
inline size_t operandAt(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return __builtin_bswap16(v);
}

[[gnu::noinline]] Value* growStack(Vm& vm, ObjFiber* fiber, size_t sp, size_t n) {
  fiber->top = sp;
  size_t cap = fiber->stack.size();
  size_t grown = std::max(cap * 2, sp + n + 16);
  vm.charge((grown - cap) * sizeof(Value));
  Value* old = fiber->stack.data();
  for (CallFrame& f : fiber->frames) f.stackStart = static_cast<size_t>(f.base - old);
  fiber->stack.resize(grown);
  rebaseFrames(fiber);
  return fiber->stack.data();
}


// Every place in the loop that can raise a limit has stored the fiber's top first, so the limit
// is handled here, outside the loop, which then needs no exception handling of its own.
InterpretResult run(Vm& vm, ObjFiber* fiber) {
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
  // Two numbers under a built-in Num operator, by its mark; none goes to the ordinary call.
  static const void* const numOps[] = {&&num_none, &&num_add, &&num_sub, &&num_mul, &&num_div, &&num_lt,
                                       &&num_gt,   &&num_le,  &&num_ge,  &&num_eq,  &&num_ne};
  static_assert(std::size(numOps) == static_cast<size_t>(NumOp::ne) + 1);

  // Counted down; a budget above the signed range is as good as unlimited.
  int64_t budget = vm.instructionBudget() && vm.instructionBudget() < uint64_t(INT64_MAX)
                       ? static_cast<int64_t>(vm.instructionBudget())
                       : INT64_MAX;
  size_t maxDepth = vm.maxCallDepth();
  // The stack is kept at least one code length above sp at each frame entry and back jump.
  // Between those points a frame only runs forward, each instruction at most once and each
  // pushing at most one value, so pushes need no check of their own.
  Value* stk = fiber->stack.data();
  Value* stackEnd = stk + fiber->stack.size();
  Value* sp = stk + fiber->top;
  CallFrame* frame;
  CallFrame* frameLimit = fiber->frames.limit(maxDepth);
  const uint8_t* ip;
  // Shared state of the call paths.
  size_t argc = 0, sym = 0;
  Value* args = nullptr;
  int numFields = 0;
  ObjClass* cls = nullptr;
  ObjClosure* target = nullptr;

// Only ip, sp and the frame live in registers; the rest, slot 0 included, is read from the frame.
#define LOAD_FRAME() (ip = frame->ip)
#define fp (frame->base)
#define STORE_FRAME() (frame->ip = ip, fiber->top = static_cast<size_t>(sp - stk))
#define OFFSET() static_cast<size_t>(ip - frame->code)
#define RESERVE(n)                                                          \
  do {                                                                      \
    if (static_cast<size_t>(stackEnd - sp) < (n)) [[unlikely]] {            \
      size_t spAt = static_cast<size_t>(sp - stk);                          \
      stk = growStack(vm, fiber, spAt, (n));                                \
      stackEnd = stk + fiber->stack.size();                                 \
      sp = stk + spAt;                                                      \
    }                                                                       \
  } while (0)
#define PUSH(v) (*sp++ = (v))
#define NEED(n) \
  if (sp - fp < static_cast<std::ptrdiff_t>(n)) goto underflow
#define READ_BYTE() (*ip++)
#define READ_SHORT() (ip += 2, operandAt(ip - 2))
// Away from the end of the code every instruction's fixed operands fit, so one compare does.
#define DISPATCH()                                                         \
  do {                                                                     \
    if (ip >= frame->fastEnd) [[unlikely]] {                               \
      size_t left_ = static_cast<size_t>(frame->end - ip);                 \
      if (left_ == 0 || left_ < kMinLengths[*ip]) goto past_end;           \
    }                                                                      \
    unsigned op_ = *ip;                                                    \
    ++ip;                                                                  \
    goto* table[op_];                                                      \
  } while (0)
// Forward jumps may land at most on the end, where dispatch reports running past it.
#define JUMP_BY(off)                                                                    \
  do {                                                                                  \
    if ((off) > static_cast<size_t>(frame->end - ip)) goto past_end;                    \
    ip += (off);                                                                        \
  } while (0)
// The budget is charged where control can go back: a frame entry pays its code length and a
// loop pays the bytes it jumps back, so no run executes more instructions than it was given.
#define CHARGE(n)                         \
  do {                                    \
    budget -= (n) ? static_cast<int64_t>(n) : 1; \
    if (budget <= 0) goto out_of_budget;  \
  } while (0)
#define ERROR(message)             \
  do {                             \
    STORE_FRAME();                 \
    setError(vm, message);         \
    goto runtime_error;            \
  } while (0)

  if (fiber->frames.empty()) fail("fiber has no frames");
  rebaseFrames(fiber);
  frame = &fiber->frames.back();
  LOAD_FRAME();
  {
    CHARGE(frame->codeLength());
    RESERVE(frame->codeLength());
    DISPATCH();

  op_CODE_CONSTANT : {
    size_t k = READ_SHORT();
    if (k >= frame->fn->constants.size()) failOutOfRange("constant", k);
    PUSH(frame->fn->constants[k]);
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
#define LOAD_LOCAL_N(n)                                    \
  op_CODE_LOAD_LOCAL_##n : {                               \
    if (fp + (n) >= sp) failOutOfRange("local slot", (n)); \
    Value* slot_ = fp + (n);                               \
    PUSH(*slot_);                                          \
    DISPATCH();                                            \
  }
    LOAD_LOCAL_N(0)
    LOAD_LOCAL_N(1)
    LOAD_LOCAL_N(2)
    LOAD_LOCAL_N(3)
    LOAD_LOCAL_N(4)
    LOAD_LOCAL_N(5)
    LOAD_LOCAL_N(6)
    LOAD_LOCAL_N(7)
    LOAD_LOCAL_N(8)
#undef LOAD_LOCAL_N
  op_CODE_LOAD_LOCAL : {
    size_t i = READ_BYTE();
    if (fp + i >= sp) failOutOfRange("local slot", i);
    Value* slot = fp + i;
    PUSH(*slot);
    DISPATCH();
  }
  op_CODE_STORE_LOCAL : {
    size_t i = READ_BYTE();
    if (fp + i >= sp) failOutOfRange("local slot", i);
    fp[i] = sp[-1];
    DISPATCH();
  }
  op_CODE_LOAD_UPVALUE:
  op_CODE_STORE_UPVALUE : {
    // Shared handlers read their opcode back, so no opcode stays live across dispatch.
    bool load = ip[-1] == CODE_LOAD_UPVALUE;
    size_t i = READ_BYTE();
    ObjClosure* closure = frame->closure;
    if (i >= closure->upvalues.size() || !closure->upvalues[i]) failOutOfRange("upvalue", i);
    ObjUpvalue* u = closure->upvalues[i];
    Value* cell = &u->closed;
    if (u->stackIndex != ObjUpvalue::kClosed) {
      if (u->stackIndex >= static_cast<size_t>(stackEnd - stk)) fail("open upvalue outside the stack");
      cell = &stk[u->stackIndex];
    }
    if (load) {
      PUSH(*cell);
    } else {
      NEED(1);
      *cell = sp[-1];
    }
    DISPATCH();
  }
  op_CODE_LOAD_MODULE_VAR : {
    size_t k = READ_SHORT();
    if (!frame->fn->module || k >= frame->fn->module->variables.size()) failOutOfRange("module variable", k);
    PUSH(frame->fn->module->variables[k]);
    DISPATCH();
  }
  op_CODE_STORE_MODULE_VAR : {
    size_t k = READ_SHORT();
    if (!frame->fn->module || k >= frame->fn->module->variables.size()) failOutOfRange("module variable", k);
    NEED(1);
    frame->fn->module->variables[k] = sp[-1];
    DISPATCH();
  }
  // The accessors of `this` are the common case and get their own handlers.
  op_CODE_LOAD_FIELD_THIS : {
    size_t f = READ_BYTE();
    NEED(1);
    PUSH(fieldOf(*fp, f));
    DISPATCH();
  }
  op_CODE_STORE_FIELD_THIS : {
    size_t f = READ_BYTE();
    NEED(1);
    fieldOf(*fp, f) = sp[-1];
    DISPATCH();
  }
  op_CODE_LOAD_FIELD:
  op_CODE_STORE_FIELD : {
    bool load = ip[-1] == CODE_LOAD_FIELD;
    size_t f = READ_BYTE();
    NEED(1);
    Value& field = fieldOf(*--sp, f);
    if (load) {
      *sp++ = field;  // reuses the popped slot
    } else {
      NEED(1);
      field = sp[-1];
    }
    DISPATCH();
  }
  op_CODE_POP:
    NEED(1);
    --sp;
    DISPATCH();

  op_CODE_CALL_1 : {
    size_t symbol = READ_SHORT();
    NEED(2);
    // Arithmetic and comparison of two numbers is evaluated here instead of being called.
    if (sp[-2].isNum() && sp[-1].isNum()) {
      ObjClass* num = vm.numClass;
      if (num && symbol < num->methods.size()) {
        goto* numOps[static_cast<uint8_t>(num->methods[symbol].numOp)];
      }
    }
    goto call_1;
  }
// These labels are address-taken, so what they read is live at every dispatch: they use only
// sp and ip, which are anyway.
#define NUM_OP(label, expr)                             \
  label : {                                             \
    double x = sp[-2].num;                              \
    double y = sp[-1].num;                              \
    sp[-2].num = (expr); /* the slot holds a number */  \
    --sp;                                               \
    DISPATCH();                                         \
  }
  NUM_OP(num_add, x + y)
  NUM_OP(num_sub, x - y)
  NUM_OP(num_mul, x * y)
  NUM_OP(num_div, x / y)
// A comparison is mostly tested right away: a JUMP_IF that follows is carried out here, with
// the same checks, instead of pushing the boolean for it.
#define NUM_TEST(label, expr)                                     \
  label : {                                                       \
    double x = sp[-2].num;                                        \
    double y = sp[-1].num;                                        \
    bool r = (expr);                                              \
    if (ip < frame->fastEnd && *ip == CODE_JUMP_IF) {             \
      sp -= 2;                                                    \
      size_t off = operandAt(ip + 1);                             \
      ip += 3;                                                    \
      if (!r) JUMP_BY(off);                                       \
      DISPATCH();                                                 \
    }                                                             \
    sp[-2] = Value::boolean(r);                                   \
    --sp;                                                         \
    DISPATCH();                                                   \
  }
  NUM_TEST(num_lt, x < y)
  NUM_TEST(num_gt, x > y)
  NUM_TEST(num_le, x <= y)
  NUM_TEST(num_ge, x >= y)
  NUM_TEST(num_eq, x == y)
  NUM_TEST(num_ne, x != y)
#undef NUM_OP
#undef NUM_TEST
  num_none:
  call_1:
    argc = 2;
    sym = operandAt(ip - 2);
    args = sp - 2;
    goto classify;

#define CALL_N(n)                             \
  op_CODE_CALL_##n:                           \
    argc = (n) + 1;                           \
    goto call;
    CALL_N(0)
    CALL_N(2)
    CALL_N(3)
    CALL_N(4)
    CALL_N(5)
    CALL_N(6)
    CALL_N(7)
    CALL_N(8)
    CALL_N(9)
    CALL_N(10)
    CALL_N(11)
    CALL_N(12)
    CALL_N(13)
    CALL_N(14)
    CALL_N(15)
    CALL_N(16)
#undef CALL_N
  call:
    sym = READ_SHORT();
    NEED(argc);
    args = sp - argc;
  classify:
    cls = vm.classOf(args[0]);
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
    argc = static_cast<size_t>(ip[-1] - CODE_SUPER_0) + 1;
    sym = READ_SHORT();
    size_t k = READ_SHORT();
    NEED(argc);
    args = sp - argc;
    if (k >= frame->fn->constants.size() || !frame->fn->constants[k].isClass()) fail("super call without a superclass");
    cls = frame->fn->constants[k].as<ObjClass>();
    goto invoke;
  }

  invoke : {
    if (sym < cls->methods.size() && cls->methods[sym].type == MethodType::block) [[likely]] {
      target = cls->methods[sym].closure;
      goto push_frame;
    }
    if (sym >= cls->methods.size() || cls->methods[sym].type == MethodType::none) {
      STORE_FRAME();
      setNoMethod(vm, cls, sym);
      goto runtime_error;
    }
    const Method& m = cls->methods[sym];
    switch (m.type) {
      case MethodType::primitive:
        STORE_FRAME();
        if (!m.primitive(vm, args)) goto runtime_error;
        sp = args + 1;
        DISPATCH();
      case MethodType::functionCall: {
        Value recv = args[0];
        if (!recv.isClosure()) fail("function call on a value that is not a closure");
        target = recv.as<ObjClosure>();
        if (static_cast<int>(argc - 1) < target->fn->arity) ERROR("Function expects more arguments.");
        goto push_frame;
      }
      case MethodType::foreign: {
        uint32_t foreign = m.foreign;
        STORE_FRAME();
        vm.apiStack = fiber;
        vm.apiBase = static_cast<size_t>(args - stk);
        vm.apiCount = argc;
        vm.foreignAt(foreign)(vm);
        vm.apiStack = nullptr;
        vm.apiCount = 0;
        sp = args + 1;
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
    if (frame + 1 >= frameLimit) [[unlikely]] {
      if (fiber->frames.size() >= maxDepth) ERROR("Stack overflow.");
      size_t at = fiber->frames.size();
      fiber->frames.makeRoom();
      frame = fiber->frames.begin() + (at - 1);
      frameLimit = fiber->frames.limit(maxDepth);
    }
    {
      ObjFn* callee = target->fn;
      const uint8_t* calleeCode = callee->code.data();
      size_t calleeLen = callee->code.size();
      CHARGE(calleeLen);
      frame->ip = ip;
      ++frame;
      frame->ip = calleeCode;
      frame->closure = target;
      frame->base = args;  // stackStart is brought up to date only when the stack moves
      frame->fn = callee;
      frame->code = calleeCode;
      frame->fastEnd = calleeCode + callee->checkedFrom;
      frame->end = calleeCode + calleeLen;
      fiber->frames.pushed();
      ip = calleeCode;
      RESERVE(calleeLen);
    }
    DISPATCH();

  op_CODE_JUMP : {
    size_t off = READ_SHORT();
    JUMP_BY(off);
    DISPATCH();
  }
  op_CODE_LOOP : {
    size_t off = READ_SHORT();
    if (off > OFFSET()) fail("loop before the start of the code");
    CHARGE(off);
    ip -= off;
    RESERVE(frame->codeLength());
    DISPATCH();
  }
  op_CODE_JUMP_IF : {
    size_t off = READ_SHORT();
    NEED(1);
    if ((--sp)->isFalsy()) JUMP_BY(off);
    DISPATCH();
  }
  op_CODE_AND : {
    size_t off = READ_SHORT();
    NEED(1);
    if (sp[-1].isFalsy()) JUMP_BY(off);
    else --sp;
    DISPATCH();
  }
  op_CODE_OR : {
    size_t off = READ_SHORT();
    NEED(1);
    if (sp[-1].isFalsy()) --sp;
    else JUMP_BY(off);
    DISPATCH();
  }
  op_CODE_CLOSE_UPVALUE:
    NEED(1);
    closeUpvalues(fiber, static_cast<size_t>(sp - stk) - 1);
    --sp;
    DISPATCH();
  op_CODE_RETURN : {
    NEED(1);
    Value result = *--sp;
    if (!fiber->openUpvalues.empty()) closeUpvalues(fiber, static_cast<size_t>(fp - stk));
    fiber->frames.pop_back();
    if (fiber->frames.empty()) {
      stk[0] = result;
      fiber->top = 1;
      return InterpretResult::success;
    }
    *fp = result;
    sp = fp + 1;
    --frame;
    LOAD_FRAME();
    DISPATCH();
  }
  op_CODE_CLOSURE : {
    size_t k = READ_SHORT();
    if (k >= frame->fn->constants.size() || !frame->fn->constants[k].is(ObjKind::fn)) fail("closure over a constant that is not a function");
    ObjFn* inner = frame->fn->constants[k].as<ObjFn>();
    size_t n = static_cast<size_t>(inner->numUpvalues);
    if (static_cast<size_t>(frame->end - ip) < 2 * n) goto past_end;
    fiber->top = static_cast<size_t>(sp - stk);
    ObjClosure* c = vm.newClosure(inner);
    PUSH(Value::object(c));
    fiber->top = static_cast<size_t>(sp - stk);
    ObjClosure* closure = frame->closure;
    for (size_t i = 0; i < n; ++i) {
      uint8_t isLocal = READ_BYTE();
      size_t index = READ_BYTE();
      if (isLocal == 1) {
        if (fp + index >= sp - 1) failOutOfRange("captured slot", index);
        c->upvalues[i] = captureUpvalue(vm, fiber, static_cast<size_t>(fp - stk) + index);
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
    if (!fp->isClass()) ERROR("'this' should be a class.");
    fiber->top = static_cast<size_t>(sp - stk);
    *fp = construct(vm, fp->as<ObjClass>(), ip[-1] == CODE_FOREIGN_CONSTRUCT);
    DISPATCH();
  }
  op_CODE_CLASS:
    numFields = READ_BYTE();
    goto make_class;
  op_CODE_FOREIGN_CLASS:
    numFields = -1;
  make_class:
    NEED(2);
    fiber->top = static_cast<size_t>(sp - stk);
    if (!makeClass(vm, sp, numFields)) {
      STORE_FRAME();
      goto runtime_error;
    }
    --sp;
    DISPATCH();
  op_CODE_END_CLASS:
    NEED(2);
    if (!sp[-1].isClass()) fail("END_CLASS without a class");
    sp[-1].as<ObjClass>()->attributes = sp[-2];
    sp -= 2;
    DISPATCH();
  op_CODE_METHOD_INSTANCE:
  op_CODE_METHOD_STATIC : {
    bool isStatic = ip[-1] == CODE_METHOD_STATIC;
    size_t s = READ_SHORT();
    if (s >= vm.symbolCount()) failOutOfRange("method symbol", s);
    NEED(2);
    if (!sp[-1].isClass()) fail("method bound on a value that is not a class");
    STORE_FRAME();
    if (!bindMethod(vm, frame->fn, isStatic, s, sp[-1].as<ObjClass>(), sp[-2])) goto runtime_error;
    sp -= 2;
    DISPATCH();
  }
  op_CODE_END_MODULE:
    vm.lastModule = frame->fn->module;
    PUSH(Value());
    DISPATCH();
  op_CODE_IMPORT_MODULE : {
    size_t k = READ_SHORT();
    STORE_FRAME();
    ObjClosure* body = nullptr;
    Import outcome = importModule(vm, frame->fn, k, fiber->frames.size() < maxDepth, body);
    if (outcome == Import::failed) goto runtime_error;
    if (outcome == Import::present) {
      PUSH(Value());
      DISPATCH();
    }
    PUSH(Value::object(body));
    fiber->top = static_cast<size_t>(sp - stk);
    fiber->frames.push_back(CallFrame(body, fiber->top - 1));
    frame = &fiber->frames.back();
    frame->base = stk + frame->stackStart;
    frameLimit = fiber->frames.limit(maxDepth);
    LOAD_FRAME();
    CHARGE(frame->codeLength());
    RESERVE(frame->codeLength());
    DISPATCH();
  }
  op_CODE_IMPORT_VARIABLE : {
    size_t k = READ_SHORT();
    STORE_FRAME();
    Value v;
    if (!importVariable(vm, frame->fn, k, v)) goto runtime_error;
    PUSH(v);
    DISPATCH();
  }
  op_CODE_END:
    fail("unreachable CODE_END");
  op_unknown:
    failUnknownOpcode(ip[-1], OFFSET() - 1, frame->fn);
  past_end:
    failPastEnd(frame->fn);
  underflow:
    failUnderflow(OFFSET());
  out_of_budget:
    ERROR("Script ran too long.");
  }
runtime_error:
  return handleError(vm, fiber);

#undef LOAD_FRAME
#undef STORE_FRAME
#undef OFFSET
#undef fp
#undef RESERVE
#undef PUSH
#undef NEED
#undef READ_BYTE
#undef READ_SHORT
#undef DISPATCH
#undef JUMP_BY
#undef ERROR
#undef CHARGE
}

InterpretResult execute(Vm& vm, ObjFiber* fiber) {
  try {
    return run(vm, fiber);
  } catch (const ScriptLimit& limit) {
    (void)vm.runtimeError(limit.message);
  }
  return handleError(vm, fiber);
}

}  // namespace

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

}  // namespace plumo::script
