/*
 * Checks the script assembler from two sides: bytecode that is disassembled and reassembled must
 * come back byte for byte, and faulty source must be refused with a message that locates the
 * mistake where it can. Source text for the chunk tests goes through a ScriptVm of their own,
 * while the error tests call the assembler directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {
namespace {

// Other exception types are not caught and fail the test; accepted text gives "assembled", which
// contains none of the expected messages.
std::string asmError(const std::string& text) {
  try {
    wasm::assemble(text);
  } catch (const wasm::AsmError& e) {
    return e.what();
  }
  return "assembled";
}

TEST(Assembler, ShippedBundlesReassembleFromTheirDisassembly) {
  for (const char* name : {"core.wbc", "runtime.wbc"}) {
    auto bytes = readAsset(name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(wasm::assemble(wasm::disassemble(bytes)), bytes) << name;
  }
}

TEST(Assembler, ChunksRoundTripWithLabelsClosuresAndRawBytes) {
  ScriptVm s;
  auto bytes = s.assemble(mainChunk(".fn \"inner\" upvalues=1\nLOAD_UPVALUE 0\nRETURN\nEND\n.end\n"
                                    "CONSTANT 2.5\nback:\nCLOSURE \"inner\" 1:1\nJUMP_IF out\nLOOP back\nout:\n"
                                    "CONSTANT \"a\\nb\"\nSUPER_1 \"+(_)\"\nPOP\n.byte 250"));
  EXPECT_EQ(wasm::assemble(wasm::disassemble(bytes)), bytes);
}

TEST(Assembler, LinkedChunksLineUpWithTheCoreVariables) {
  ScriptVm s;
  auto chunk = WbcChunk::parse(s.assemble(mainChunk("LOAD_MODULE_VAR Num\nSTORE_MODULE_VAR mine\nPOP")));
  auto* core = s.vm->getModule(std::nullopt);
  EXPECT_EQ(chunk.variableCount, core->variables.size());
  // The chunk lists the core's variables first and its own after them, so one new variable makes
  // the list one longer, with "mine" last.
  ASSERT_EQ(chunk.variableNames.size(), core->variables.size() + 1);
  EXPECT_EQ(chunk.variableNames.back(), "mine");
}

TEST(Assembler, ReportsMistakesWithTheirLine) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {".chunk \"m\"\n.fn \"f\"\nFROB\n.end\n", "line 3: unknown instruction FROB"},
      {".chunk \"m\"\n.fn \"f\"\nJUMP nowhere\n.end\n", "line 3: unknown label nowhere"},
      {".chunk \"m\"\n.fn \"f\"\nLOAD_LOCAL 300\n.end\n", "line 3: expected an integer up to 255"},
      {".chunk \"m\"\n.fn \"f\"\n", "missing .end"},
      {".fn \"f\"\n.end\n", "no .module or .chunk"},
  };
  for (const auto& c : cases) EXPECT_NE(asmError(c.text).find(c.message), std::string::npos) << asmError(c.text);
}

}  // namespace
}  // namespace plumo::script::test
