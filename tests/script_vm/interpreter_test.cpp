/*
 * Runs short programs in bytecode assembly on fresh VMs and checks results, error lines and module
 * variables. The builders below return text fragments that are joined in order: a class first,
 * then its methods, then the code that uses them, since each is bound only when its instructions
 * run. Programs leave results in variables of "main", read with s.global, or return them through
 * s.call. Script mistakes end as runtimeError with lines in s.errors, while malformed bytecode
 * throws VmStateError.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {
namespace {

using ::testing::ElementsAre;

// Declares class NAME (superclass SUPER, FIELDS own fields) as a module variable.
std::string declareClass(const std::string& name, const std::string& super = "Object", int fields = 0) {
  // CLASS takes the superclass from the top of the stack and the name from below it.
  // STORE_MODULE_VAR leaves the class on the stack and END_CLASS clears up, so fragments can be
  // joined without a POP.
  return "NULL\nCONSTANT \"" + name + "\"\nLOAD_MODULE_VAR " + super + "\nCLASS " + std::to_string(fields) +
         "\nSTORE_MODULE_VAR " + name + "\nEND_CLASS\n";
}
// Binds a method whose body is the given code (a nested function named after the signature).
std::string method(const std::string& cls, const std::string& sig, int arity, const std::string& body,
                   bool isStatic = false) {
  return ".fn \"" + sig + "\" arity=" + std::to_string(arity) + "\n.line 7\n" + body + "\nEND\n.end\nCLOSURE \"" + sig +
         "\"\nLOAD_MODULE_VAR " + cls + "\n" + (isStatic ? "METHOD_STATIC" : "METHOD_INSTANCE") + " \"" + sig + "\"\n";
}
// A static new() that constructs an instance.
std::string constructor(const std::string& cls) { return method(cls, "new()", 0, "CONSTRUCT\nLOAD_LOCAL_0\nRETURN", true); }

TEST(Interpreter, MissingMethodsNameTheClassSearched) {
  ScriptVm s;
  EXPECT_EQ(s.runMain("CONSTANT 1\nCALL_0 \"frob\"\nPOP"), InterpretResult::runtimeError);
  // The first line is the message, with no module and line -1; then comes one line per frame as
  // module, line and function.
  EXPECT_THAT(s.errors, ElementsAre(":-1: Num does not implement 'frob'.", "main:1: main"));
  s.errors.clear();
  EXPECT_EQ(s.runMain(declareClass("Point") + "LOAD_MODULE_VAR Point\nCONSTANT 1\nCALL_1 \"new(_)\"\nPOP"),
            InterpretResult::runtimeError);
  // The receiver is the class itself, so the search runs through its metaclass, and the message
  // names that.
  EXPECT_EQ(s.errors.at(0), ":-1: Point metaclass does not implement 'new(_)'.");
}

TEST(Interpreter, OnlyNullAndFalseAreFalsy) {
  struct Case {
    std::string value;
    bool jumps;
  } cases[] = {{"NULL", true}, {"FALSE", true}, {"TRUE", false}, {"CONSTANT 0", false}, {"CONSTANT \"\"", false},
               {"LOAD_MODULE_VAR List\nCALL_0 \"new()\"", false}};
  for (const auto& c : cases) {
    ScriptVm s;
    // JUMP_IF jumps when the value is falsy, which skips the store and leaves r null. Zero, the
    // empty string and an empty list count as true.
    ASSERT_EQ(s.runMain(c.value + "\nJUMP_IF skip\nCONSTANT 1\nSTORE_MODULE_VAR r\nPOP\nskip:"),
              InterpretResult::success);
    EXPECT_EQ(s.global("r").isNull(), c.jumps) << c.value;
  }
}

TEST(Interpreter, ClassFieldLimitCountsInheritedFields) {
  // Base brings 56 fields: 56 + 199 = 255 is just allowed, and 56 + 200 = 256 is one too many.
  for (int own : {199, 200}) {
    ScriptVm s;
    auto r = s.runMain(declareClass("Base", "Object", 56) + declareClass("Wide", "Base", own));
    EXPECT_EQ(r, own == 199 ? InterpretResult::success : InterpretResult::runtimeError) << own;
    if (own == 200) {
      EXPECT_EQ(s.errors.at(0), ":-1: Class 'Wide' may not have more than 255 fields, including inherited ones.");
    }
  }
}

TEST(Interpreter, SuperclassRules) {
  struct Case {
    std::string super;
    std::string message;
  } cases[] = {
      {"Object", ""},
      {"List", "Class 'C' cannot inherit from built-in class 'List'."},
      {"Num", "Class 'C' cannot inherit from built-in class 'Num'."},
  };
  for (const auto& c : cases) {
    ScriptVm s;
    auto r = s.runMain(declareClass("C", c.super));
    EXPECT_EQ(r, c.message.empty() ? InterpretResult::success : InterpretResult::runtimeError);
    if (!c.message.empty()) {
      EXPECT_EQ(s.errors.at(0), ":-1: " + c.message);
    }
  }
  ScriptVm s;
  // The superclass is the number 3, which fails with a message of its own, apart from that for
  // built-in classes.
  EXPECT_EQ(s.runMain("NULL\nCONSTANT \"C\"\nCONSTANT 3\nCLASS 0\nPOP\nPOP"), InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Class 'C' cannot inherit from a non-class object.");
}

TEST(Interpreter, ErrorReportsShowModuleFramesOnly) {
  // List.toString (core) fails on an element whose toString is not a string.
  ScriptVm s;
  auto r = s.runMain(declareClass("Odd") + constructor("Odd") + method("Odd", "toString", 0, "CONSTANT 5\nRETURN") +
                     ".line 3\nLOAD_MODULE_VAR List\nCALL_0 \"new()\"\nLOAD_LOCAL_1\nLOAD_MODULE_VAR Odd\nCALL_0 \"new()\"\n"
                     "CALL_1 \"add(_)\"\nPOP\n.line 4\nLOAD_LOCAL_1\nCALL_0 \"toString\"\nPOP");
  EXPECT_EQ(r, InterpretResult::runtimeError);
  EXPECT_THAT(s.errors, ElementsAre(":-1: Right operand must be a string.", "main:4: main"));
}

TEST(Interpreter, WithoutDebugInformationFramesHaveLineZero) {
  ScriptVm s;
  s.run(".chunk \"main\"\n.flags 0\n.fn \"main\"\nCONSTANT 1\nCALL_0 \"frob\"\nRETURN\nEND\n.end\n");
  EXPECT_THAT(s.errors, ElementsAre(":-1: Num does not implement 'frob'.", "main:0: <fn>"));
}

TEST(Interpreter, FunctionCallsCheckArity) {
  ScriptVm s;
  ASSERT_EQ(s.runMain(".fn \"add\" arity=2\nLOAD_LOCAL_1\nLOAD_LOCAL_2\nCALL_1 \"+(_)\"\nRETURN\nEND\n.end\n"
                      "CLOSURE \"add\"\nSTORE_MODULE_VAR add\nPOP"),
            InterpretResult::success);
  Value add = s.global("add");
  auto one = s.call(add, "call(_)", {s.num(1)});
  EXPECT_EQ(one.result, InterpretResult::runtimeError);
  EXPECT_TRUE(one.value.get().isNull());
  EXPECT_EQ(s.errors.at(0), ":-1: Function expects more arguments.");
  // Too few arguments are an error, but surplus ones are dropped: 1 + 2 gives 3 and the 99 is
  // never seen.
  auto three = s.call(add, "call(_,_,_)", {s.num(1), s.num(2), s.num(99)});
  ASSERT_EQ(three.result, InterpretResult::success);
  EXPECT_EQ(three.value.get().num, 3);
}

TEST(Interpreter, ClosuresOverOneLocalShareItsUpvalue) {
  // make() returns [getter, setter] over one local; the setter's write shows in the getter after
  // the frame has returned.
  ScriptVm s;
  // CONSTANT 1 leaves its value in slot 1, and both CLOSURE instructions capture that slot, so
  // they must end up with the same upvalue. addCore_(_) answers the list, not the added item,
  // which is why no POP or reload stands between the calls and the RETURN.
  std::string code =
      ".fn \"make\" arity=0\n"
      "  CONSTANT 1\n"
      "  .fn \"get\" upvalues=1\n  LOAD_UPVALUE 0\n  RETURN\n  END\n  .end\n"
      "  .fn \"set\" arity=1 upvalues=1\n  LOAD_LOCAL_1\n  STORE_UPVALUE 0\n  RETURN\n  END\n  .end\n"
      "  LOAD_MODULE_VAR List\n  CALL_0 \"new()\"\n"
      "  CLOSURE \"get\" 1:1\n  CALL_1 \"addCore_(_)\"\n"
      "  CLOSURE \"set\" 1:1\n  CALL_1 \"addCore_(_)\"\n"
      "  RETURN\n  END\n"
      ".end\n"
      "CLOSURE \"make\"\nCALL_0 \"call()\"\nSTORE_MODULE_VAR pair\nPOP";
  ASSERT_EQ(s.runMain(code), InterpretResult::success) << (s.errors.empty() ? "" : s.errors[0]);
  Value pair = s.global("pair");
  // Both closures are rooted before the calls that follow.
  Value get = s.keep(s.call(pair, "[_]", {s.num(0)}).value.get());
  Value set = s.keep(s.call(pair, "[_]", {s.num(1)}).value.get());
  EXPECT_EQ(s.call(get, "call()").value.get().num, 1);
  s.call(set, "call(_)", {s.num(42)});
  // The getter sees 42 only if both closures still share one variable after make() has left the
  // stack; separate copies would still give 1.
  EXPECT_EQ(s.call(get, "call()").value.get().num, 42);
}

TEST(Interpreter, FailedCallLeavesTheVmUsable) {
  ScriptVm s;
  auto bad = s.call(s.num(1), "frob");
  EXPECT_EQ(bad.result, InterpretResult::runtimeError);
  EXPECT_TRUE(bad.value.get().isNull());
  auto good = s.call(s.num(2), "+(_)", {s.num(3)});
  ASSERT_EQ(good.result, InterpretResult::success);
  EXPECT_EQ(good.value.get().num, 5);
  EXPECT_EQ(s.runMain("NULL\nPOP"), InterpretResult::success);
}

TEST(Interpreter, LimitsEndRunsAsRuntimeErrors) {
  ScriptVm s;
  s.vm->setInstructionBudget(100000);
  EXPECT_EQ(s.runMain("top:\nLOOP top"), InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Script ran too long.");
  // The budget counts per run: the endless loop used up its own, and this run starts with a full
  // one.
  EXPECT_EQ(s.runMain("NULL\nPOP"), InterpretResult::success);

  s.errors.clear();
  // Each call makes another before it returns. At so few instructions per level the stack limit is
  // reached before the budget of 100000 runs out.
  ASSERT_EQ(s.runMain(declareClass("R") + method("R", "down()", 0, "LOAD_LOCAL_0\nCALL_0 \"down()\"\nRETURN", true)),
            InterpretResult::success);
  EXPECT_EQ(s.call(s.global("R"), "down()").result, InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Stack overflow.");
  EXPECT_EQ(s.call(s.num(1), "+(_)", {s.num(1)}).value.get().num, 2);

  // Shallow but endless work without a loop: two calls per level, 40 levels.
  s.errors.clear();
  // Each level calls itself twice with n - 1, so wide(40) needs about 2^40 calls while staying
  // only some 40 frames deep. Neither the stack limit nor a check on LOOP alone would end it;
  // calls must use up the budget too.
  const std::string half = "LOAD_LOCAL_0\nLOAD_LOCAL_1\nCONSTANT 1\nCALL_1 \"-(_)\"\nCALL_1 \"wide(_)\"\n";
  ASSERT_EQ(s.runMain(declareClass("W") + method("W", "wide(_)", 1,
                                                 "LOAD_LOCAL_1\nCONSTANT 1\nCALL_1 \"<(_)\"\nJUMP_IF go\nNULL\nRETURN\ngo:\n" +
                                                     half + "POP\n" + half + "RETURN",
                                                 true)),
            InterpretResult::success);
  EXPECT_EQ(s.call(s.global("W"), "wide(_)", {s.num(40)}).result, InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Script ran too long.");
}

TEST(Interpreter, FramesKeepTheirSlotsWhileTheStackGrows) {
  ScriptVm s;
  // sum(n) reads its argument again after the recursive call returns, 3000 frames deep.
  ASSERT_EQ(s.runMain(declareClass("S") +
                      method("S", "sum(_)", 1,
                             "LOAD_LOCAL_1\nCONSTANT 1\nCALL_1 \"<(_)\"\nJUMP_IF go\nCONSTANT 0\nRETURN\ngo:\n"
                             "LOAD_LOCAL_0\nLOAD_LOCAL_1\nCONSTANT 1\nCALL_1 \"-(_)\"\nCALL_1 \"sum(_)\"\n"
                             "LOAD_LOCAL_1\nCALL_1 \"+(_)\"\nRETURN",
                             true)),
            InterpretResult::success);
  // Growing the stack may move it, so each frame must find its slots in the new place. The
  // argument is read after the recursive call returns, and a stale frame would spoil the sum, 3000
  // * 3001 / 2 = 4501500.
  auto deep = s.call(s.global("S"), "sum(_)", {s.num(3000)});
  ASSERT_EQ(deep.result, InterpretResult::success) << (s.errors.empty() ? "" : s.errors[0]);
  EXPECT_EQ(deep.value.get().num, 3000.0 * 3001 / 2);

  // One frame pushing 60 values, far past the fiber's first stack.
  std::string wide;
  // Sixty constants lie on the stack before the first addition; 59 additions then fold them into
  // 60 * 61 / 2 = 1830.
  for (int i = 1; i <= 60; ++i) wide += "CONSTANT " + std::to_string(i) + "\n";
  for (int i = 1; i < 60; ++i) wide += "CALL_1 \"+(_)\"\n";
  ASSERT_EQ(s.runMain(wide + "STORE_MODULE_VAR total\nPOP"), InterpretResult::success);
  EXPECT_EQ(s.global("total").num, 60.0 * 61 / 2);
}

TEST(Interpreter, NumberOperatorsInTheCallInstruction) {
  // The left operand is 3 in each row. Division by zero gives infinity rather than an error, and
  // equality with null is simply false, whereas adding a string is a runtime error.
  struct Case {
    std::string sig;
    std::string right;
    std::string want;
  } cases[] = {{"+(_)", "CONSTANT 4", "7"},         {"-(_)", "CONSTANT 4", "-1"},       {"*(_)", "CONSTANT 4", "12"},
               {"/(_)", "CONSTANT 0", "infinity"},      {"<(_)", "CONSTANT 4", "true"},     {">=(_)", "CONSTANT 3", "true"},
               {"==(_)", "CONSTANT 3", "true"},      {"!=(_)", "CONSTANT 3", "false"},   {"==(_)", "NULL", "false"},
               {"+(_)", "CONSTANT \"a\"", "error"}};
  for (const auto& c : cases) {
    ScriptVm s;
    auto r = s.runMain("CONSTANT 3\n" + c.right + "\nCALL_1 \"" + c.sig + "\"\nSTORE_MODULE_VAR r\nPOP");
    if (c.want == "error") {
      EXPECT_EQ(r, InterpretResult::runtimeError);
      EXPECT_EQ(s.errors.at(0), ":-1: Right operand must be a number.");
    } else {
      ASSERT_EQ(r, InterpretResult::success) << c.sig;
      EXPECT_EQ(wrenValueToString(s.global("r")), c.want) << c.sig << " " << c.right;
    }
  }
  // A method bound over a built-in operator is called, not bypassed.
  ScriptVm s;
  // Rebinds + on the built-in Num class before the addition runs, so 3 + 4 must answer "mine" and
  // not 7.
  ASSERT_EQ(s.runMain(method("Num", "+(_)", 1, "CONSTANT \"mine\"\nRETURN") +
                      "CONSTANT 3\nCONSTANT 4\nCALL_1 \"+(_)\"\nSTORE_MODULE_VAR r\nPOP"),
            InterpretResult::success);
  EXPECT_EQ(wrenValueToString(s.global("r")), "mine");
}

TEST(Interpreter, ComparisonsFollowedByAJumpTakeTheRightBranch) {
  // JUMP_IF goes to "no" when the comparison is falsy. Both arms store and then pop, so the stack
  // has the same depth wherever they meet at done.
  auto branch = [](const std::string& a, const std::string& b, const std::string& sig) {
    return "CONSTANT " + a + "\nCONSTANT " + b + "\nCALL_1 \"" + sig +
           "\"\nJUMP_IF no\nCONSTANT \"yes\"\nSTORE_MODULE_VAR r\nPOP\nJUMP done\nno:\nCONSTANT \"no\"\n"
           "STORE_MODULE_VAR r\nPOP\ndone:";
  };
  struct Case {
    std::string a, b, sig, want;
  } cases[] = {{"1", "2", "<(_)", "yes"},  {"2", "1", "<(_)", "no"},   {"2", "1", ">(_)", "yes"},
               {"2", "2", "<=(_)", "yes"}, {"1", "2", ">=(_)", "no"},  {"2", "2", "==(_)", "yes"},
               {"2", "2", "!=(_)", "no"},  {"1", "NAN", "==(_)", "no"}, {"1", "NAN", "!=(_)", "yes"}};
  for (const auto& c : cases) {
    ScriptVm s;
    // The text lands behind "CONSTANT ", so the replacement starts with a bare 0 and goes on to
    // divide by a second 0, which leaves NaN as the right operand. NaN equals nothing, so ==
    // answers no and != answers yes.
    std::string b = c.b == "NAN" ? "0\nCONSTANT 0\nCALL_1 \"/(_)\"" : c.b;
    ASSERT_EQ(s.runMain(branch(c.a, b, c.sig)), InterpretResult::success) << c.a << c.sig << c.b;
    EXPECT_EQ(wrenValueToString(s.global("r")), c.want) << c.a << c.sig << c.b;
  }
  // A comparison bound by the script decides by its own result.
  ScriptVm s;
  // The bound method returns null for 1 < 2, and null is falsy, so the jump to "no" is taken
  // although the numbers alone would say yes.
  ASSERT_EQ(s.runMain(method("Num", "<(_)", 1, "NULL\nRETURN") + branch("1", "2", "<(_)")), InterpretResult::success);
  EXPECT_EQ(wrenValueToString(s.global("r")), "no");
}

TEST(Interpreter, BrokenBytecodeIsAnInternalFailure) {
  // Each code is the whole body of the function, with no closing instructions added. Rows can
  // therefore end in the middle of an instruction, jump past the end or simply run off it.
  struct Case {
    std::string code;
    std::string message;
  } cases[] = {
      {".byte 200", "unknown opcode 200 at ip=0 in main (module main)"},
      {"END", "unreachable CODE_END"},
      {"CONSTANT #9", "constant 9 out of range"},
      {"POP\nPOP", "stack underflow"},
      {"LOAD_LOCAL 200", "local slot 200 out of range"},
      {"LOAD_MODULE_VAR #60000", "module variable 60000 out of range"},
      {"LOAD_FIELD_THIS 0", "not an instance"},
      {"JUMP 100", "ran past the end"},
      {".byte 0", "ran past the end"},
      {"NULL\nPOP\nNULL\nPOP\n.byte 0 0", "ran past the end"},
      {"NULL\nJUMP_IF tail\nNULL\nPOP\ntail:\n.byte 17 0", "ran past the end"},
      {"CONSTANT 2\nCONSTANT 1\nCALL_1 \"<(_)\"\nJUMP_IF 40\nNULL\nRETURN", "ran past the end"},
      {"LOOP 100", "loop before the start"},
      {"CONSTANT 1\nCALL_0 #65000", "method symbol 65000 out of range"},
      {"LOAD_UPVALUE 0", "upvalue 0 out of range"},
      {"CONSTANT 1\n.byte 65 0 0", "not a function"},
      {"NULL\nCONSTANT \"G\"\nLOAD_MODULE_VAR Object\nFOREIGN_CLASS\nSTORE_MODULE_VAR G\nEND_CLASS\n" +
           method("G", "make()", 0, "CONSTRUCT\nLOAD_LOCAL_0\nRETURN", true) + "LOAD_MODULE_VAR G\nCALL_0 \"make()\"",
       "script construction of a foreign class"},
      {method("List", "make()", 0, "CONSTRUCT\nLOAD_LOCAL_0\nRETURN", true) + "LOAD_MODULE_VAR List\nCALL_0 \"make()\"",
       "built-in class List"},
      {"CONSTANT 1\nCONSTANT 2\nCONSTANT 3\nCLASS 0", "class name is not a string"},
  };
  for (const auto& c : cases) {
    ScriptVm s;
    try {
      s.run(".chunk \"main\"\n.fn \"main\"\n" + c.code + "\n.end\n");
      if (!c.message.empty()) ADD_FAILURE() << "no failure for " << c.code;
    } catch (const VmStateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.code << " gave " << e.what();
    }
    // The throw must not leave a current fiber behind, otherwise the call below could not start
    // afresh on the same VM.
    EXPECT_EQ(s.vm->fiber, nullptr);
    EXPECT_EQ(s.call(s.num(1), "+(_)", {s.num(1)}).value.get().num, 2) << c.code;
  }
}

TEST(Interpreter, ImportRunsAModuleOnce) {
  ScriptVm s;
  // With root none, loading only registers the module, so the output is still empty after
  // loadBundle. Its body runs at the first import and writes "ran".
  auto lib = wasm::assemble(
      ".bundle\n.root none\n.module \"lib\"\n.fn \"lib\"\nLOAD_MODULE_VAR System\nCONSTANT \"ran\"\n"
      "CALL_1 \"write(_)\"\nPOP\nCONSTANT 7\nSTORE_MODULE_VAR seven\nPOP\nEND_MODULE\nRETURN\nEND\n.end\n",
      {{coreBytes()}});
  ASSERT_EQ(loadBundle(*s.vm, lib), InterpretResult::success);
  EXPECT_EQ(s.output, "");
  std::string importIt = "IMPORT_MODULE \"lib\"\nPOP\nIMPORT_VARIABLE \"seven\"\nSTORE_MODULE_VAR got\nPOP";
  ASSERT_EQ(s.runMain(importIt), InterpretResult::success);
  // This second import finds the module already run; running it again would make the output
  // "ranran".
  ASSERT_EQ(s.runMain("IMPORT_MODULE \"lib\"\nPOP"), InterpretResult::success);
  EXPECT_EQ(s.output, "ran");
  EXPECT_EQ(s.global("got").num, 7);
  EXPECT_EQ(s.runMain("IMPORT_MODULE \"nowhere\"\nPOP"), InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Could not load module 'nowhere'.");
  s.errors.clear();
  // The module exists here and only the variable is missing, which is an error of its own, with
  // both names in the message.
  EXPECT_EQ(s.runMain("IMPORT_MODULE \"lib\"\nPOP\nIMPORT_VARIABLE \"nine\"\nPOP"), InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Could not find a variable named 'nine' in module 'lib'.");
}

TEST(Interpreter, ForeignMethodsUseTheSlotWindow) {
  std::vector<std::string> asked;
  ForeignBinder binder = [&](const std::string& module, const std::string& cls, bool isStatic,
                             const std::string& sig) -> ForeignFn {
    asked.push_back(module + "/" + cls + "/" + (isStatic ? "static" : "instance") + "/" + sig);
    // An empty function tells the VM that there is no such method, which becomes a runtime error
    // when the method is bound.
    if (sig != "twice(_)") return {};
    // Slot 0 holds the receiver on entry and the result on return, and slot 1 the first argument:
    // 21 gives 42.
    return [](Vm& vm) { vm.setSlot(0, Value::number(vm.slot(1).num * 2)); };
  };
  ScriptVm s(true, binder);
  // A signature string in the place of a closure makes METHOD_STATIC ask the binder for a foreign
  // function.
  ASSERT_EQ(s.runMain(declareClass("Host") + "CONSTANT \"twice(_)\"\nLOAD_MODULE_VAR Host\nMETHOD_STATIC \"twice(_)\""),
            InterpretResult::success);
  EXPECT_EQ(s.call(s.global("Host"), "twice(_)", {s.num(21)}).value.get().num, 42);
  EXPECT_EQ(s.runMain("CONSTANT \"gone()\"\nLOAD_MODULE_VAR Host\nMETHOD_INSTANCE \"gone()\""),
            InterpretResult::runtimeError);
  EXPECT_EQ(s.errors.at(0), ":-1: Could not find foreign method 'gone()' for class Host in module 'main'.");
  // Each method is asked for once, when its METHOD instruction runs; the call to twice(_) in
  // between adds no entry.
  EXPECT_THAT(asked, ElementsAre("main/Host/static/twice(_)", "main/Host/instance/gone()"));
}

}  // namespace
}  // namespace plumo::script::test
