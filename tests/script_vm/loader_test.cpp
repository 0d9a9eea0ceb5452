/*
 * Feeds assembled chunks and bundles to a VM and checks either the state they leave or the exact
 * text of the load exception. Each test builds a ScriptVm and turns text into bytes, then calls
 * loadChunk or loadBundle, in many cases through loadError so that a refusal becomes a comparable
 * string. The order of loads matters, because variable slots and symbol ids depend on what the VM
 * already holds.
 */
#include <gtest/gtest.h>

#include "script_vm/opcodes.h"
#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {
namespace {

// Catches WbcLoadException alone, so an unrelated exception type escapes and fails the calling
// test. The InterpretResult is not looked at: a load that returns at all gives "loaded".
std::string loadError(const std::function<void()>& f) {
  try {
    f();
  } catch (const WbcLoadException& e) {
    return e.message();
  }
  return "loaded";
}

TEST(Loader, NeedsTheCore) {
  ScriptVm bare(false);
  auto chunk = wasm::assemble(mainChunk(""));
  auto bundle = wasm::assemble(".bundle\n.module \"a\"\n.fn \"f\"\nNULL\nRETURN\n.end\n");
  EXPECT_EQ(loadError([&] { loadChunk(*bare.vm, chunk); }), "core is not initialised");
  EXPECT_EQ(loadError([&] { loadBundle(*bare.vm, bundle); }), "core is not initialised");
  // A refused load must not leave a half-made "main" module behind.
  EXPECT_EQ(bare.vm->getModule(std::string("main")), nullptr);
}

TEST(Loader, ChunksMustArriveInOrder) {
  ScriptVm s;
  // Sampled before the first load: storing a adds one variable, so replaying the same bytes finds
  // coreVars + 1 and is refused.
  size_t coreVars = s.vm->getModule(std::nullopt)->variables.size();
  auto first = s.assemble(mainChunk("CONSTANT 1\nSTORE_MODULE_VAR a\nPOP"));
  ASSERT_EQ(loadChunk(*s.vm, first), InterpretResult::success);
  EXPECT_EQ(loadError([&] { loadChunk(*s.vm, first); }),
            "chunk for \"main\" expects " + std::to_string(coreVars) + " module variables, this VM has " +
                std::to_string(coreVars + 1) + " (replay chunks in order into a matching VM)");
}

TEST(Loader, OnlyListedChunkSymbolIdsAreRewritten) {
  ScriptVm s;
  std::string calls;
  for (int k = 0; k <= 6; ++k) calls += "CALL_0 #" + std::to_string(k) + "\n";
  ASSERT_EQ(s.run(".chunk \"main\"\n.symbol 2 \"two()\"\n.symbol 5 \"five()\"\n.fn \"main\"\n"
                  ".fn \"f\"\nRETURN\n" + calls + "END\n.end\n"
                  "CLOSURE \"f\"\nSTORE_MODULE_VAR f\nPOP\nNULL\nRETURN\nEND\n.end\n"),
            InterpretResult::success);
  auto* fn = s.global("f").as<ObjClosure>()->fn;
  std::vector<int> operands;
  // The code of f is one RETURN byte, seven calls of three bytes (opcode, then a two-byte operand)
  // and END. Starting at 1 reads operands at 2, 5 and so on up to 20, and the bound stops before
  // END.
  for (size_t ip = 1; ip + 3 <= fn->code.size(); ip += 3) operands.push_back(readShort(fn->code.data(), ip + 1));
  int two = *s.vm->findSymbol("two()"), five = *s.vm->findSymbol("five()");
  EXPECT_EQ(operands, (std::vector<int>{0, 1, two, 3, 4, five, 6}));
  // If the VM had given two() the id 2, an operand left unrewritten would pass the comparison
  // above.
  ASSERT_GT(two, 6);
}

TEST(Loader, SignaturesShareOneSymbolAcrossFiles) {
  ScriptVm s;
  ASSERT_EQ(s.run(".chunk \"main\"\n.symbol 9 \"shared()\"\n.fn \"main\"\nNULL\nRETURN\nEND\n.end\n"),
            InterpretResult::success);
  int before = *s.vm->findSymbol("shared()");
  // The chunk above called shared() number 9, while here it is second in the list. Both must
  // resolve to the same id in the VM.
  auto b = wasm::assemble(".bundle\n.root none\n.symbol \"x\"\n.symbol \"shared()\"\n.module \"q\"\n.fn \"q\"\nRETURN\n.end\n",
                          {{coreBytes()}});
  ASSERT_EQ(loadBundle(*s.vm, b), InterpretResult::success);
  EXPECT_EQ(*s.vm->findSymbol("shared()"), before);
}

TEST(Loader, BundlesCheckTheirRequirements) {
  ScriptVm s;
  // Linking the core makes the expected variable count match, so the load gets as far as the
  // missing module.
  auto needsMain = wasm::assemble(".bundle\n.require \"main\"\n.root none\n.module \"x\"\n.fn \"x\"\nRETURN\n.end\n",
                                  {{coreBytes()}});
  EXPECT_EQ(loadError([&] { loadBundle(*s.vm, needsMain); }),
            "bundle requires module 'main', which is not loaded (load its runtime bundle first)");
  auto wrongCore = wasm::assemble(".bundle\n.corevars 40\n.root none\n.module \"x\"\n.fn \"x\"\nRETURN\n.end\n");
  size_t have = s.vm->getModule(std::nullopt)->variables.size();
  EXPECT_EQ(loadError([&] { loadBundle(*s.vm, wrongCore); }),
            "bundle expects a 40-variable core, this VM has " + std::to_string(have));
  auto second = coreBytes();
  EXPECT_EQ(loadError([&] { loadBundle(*s.vm, second); }),
            "a core bundle expects exactly 3 bootstrap variables (Object, Class, Object metaclass), this VM has " +
                std::to_string(have));
}

TEST(Loader, SymbolTableOverflowFailsTheLoad) {
  ScriptVm s;
  WbcBundle b;
  // The count has to match this VM, or the load would stop there before reaching the symbols.
  b.coreVariableCount = static_cast<uint32_t>(s.vm->getModule(std::nullopt)->variables.size());
  // Two-byte operands can name 65536 signatures, and the core already uses some, so this many new
  // ones cannot fit.
  for (int i = 0; i < 65536; ++i) b.symbolNames.push_back("s" + std::to_string(i) + "()");
  auto bytes = wasm::writeBundle(b, 0);
  EXPECT_NE(loadError([&] { loadBundle(*s.vm, bytes); }).find("too many method signatures"), std::string::npos);
  // The VM must still work after the failed load: 1 + 1 gives 2.
  EXPECT_EQ(s.call(s.num(1), "+(_)", {s.num(1)}).value.get().num, 2);
}

TEST(Loader, ChunkSymbolIdsBeyondTwoBytesAreIgnored) {
  ScriptVm s;
  EXPECT_EQ(s.run(".chunk \"main\"\n.symbol 4294967295 \"far()\"\n.symbol 1 \"near()\"\n.fn \"main\"\nNULL\nRETURN\nEND\n.end\n"),
            InterpretResult::success);
  EXPECT_TRUE(s.vm->findSymbol("far()").has_value());
}

TEST(Loader, StringConstantsAreCopies) {
  ScriptVm s;
  auto bytes = s.assemble(mainChunk("CONSTANT \"hello\"\nSTORE_MODULE_VAR g\nPOP"));
  ASSERT_EQ(loadChunk(*s.vm, bytes), InterpretResult::success);
  // Wiping the source buffer would change the string if the constant still pointed into it.
  std::fill(bytes.begin(), bytes.end(), 0);
  EXPECT_EQ(s.global("g").as<ObjString>()->bytes, "hello");
}

TEST(Loader, ShippedRuntimeDeclaresTheDrawingClasses) {
  std::vector<std::string> bound;
  // Records the bindings in the order they are asked for and hands back a function that does
  // nothing, so the front and back checks below also pin the declaration order.
  ForeignBinder binder = [&](const std::string&, const std::string& cls, bool, const std::string& sig) -> ForeignFn {
    bound.push_back(cls + "." + sig);
    return [](Vm&) {};
  };
  ScriptVm s(true, binder);
  ASSERT_EQ(loadBundle(*s.vm, readAsset("runtime.wbc")), InterpretResult::success);
  EXPECT_TRUE(bound.empty());  // nothing runs before an import
  ASSERT_EQ(s.runMain("IMPORT_MODULE \"drawing\"\nPOP\nIMPORT_VARIABLE \"Drawing\"\nSTORE_MODULE_VAR D\nPOP"),
            InterpretResult::success);
  EXPECT_EQ(bound.size(), 26u);
  EXPECT_EQ(bound.front(), "Drawing.clear()");
  EXPECT_EQ(bound.back(), "FileIO.writeText(_,_)");
  EXPECT_TRUE(s.global("D").isClass());
}

}  // namespace
}  // namespace plumo::script::test
