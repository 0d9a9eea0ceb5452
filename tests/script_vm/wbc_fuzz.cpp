// Fuzz target: mutated chunks and bundles through the reader, the loader and the interpreter.
// The first input byte picks a base file (the shipped core, the shipped runtime, a sample chunk,
// or the raw input itself); the rest are (offset, byte) edits applied to it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "script_vm/asm/wbc_writer.h"
#include "script_vm/core.h"
#include "script_vm/loader.h"

// Two steps are needed: # does not expand its argument, so using PLUMO_STR2 directly would quote
// the macro's name and not its value.
#define PLUMO_STR2(x) #x
#define PLUMO_STR(x) PLUMO_STR2(x)

namespace {

using namespace plumo::script;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Read once and kept for later inputs. Callers get a const reference, so edits have to go to a
// copy.
const std::vector<uint8_t>& core() {
  static auto b = readFile(std::string(PLUMO_STR(PLUMO_WBC_DIR)) + "/core.wbc");
  return b;
}
const std::vector<uint8_t>& runtime() {
  static auto b = readFile(std::string(PLUMO_STR(PLUMO_WBC_DIR)) + "/runtime.wbc");
  return b;
}
// Exercises a class with a field, a closure over a local (3 + 4 through an upvalue), a list
// subscript with a range, a backward jump and an import, so that edits can reach many kinds of
// instruction.
const std::vector<uint8_t>& sampleChunk() {
  static auto b = wasm::assemble(
      ".chunk \"main\"\n.fn \"main\"\n"
      "NULL\nCONSTANT \"P\"\nLOAD_MODULE_VAR Object\nCLASS 2\nSTORE_MODULE_VAR P\nEND_CLASS\n"
      ".fn \"new()\"\nCONSTRUCT\nCONSTANT 1\nSTORE_FIELD_THIS 0\nPOP\nLOAD_LOCAL_0\nRETURN\nEND\n.end\n"
      "CLOSURE \"new()\"\nLOAD_MODULE_VAR P\nMETHOD_STATIC \"new()\"\n"
      ".fn \"f\" arity=1 upvalues=1\nLOAD_UPVALUE 0\nLOAD_LOCAL_1\nCALL_1 \"+(_)\"\nRETURN\nEND\n.end\n"
      "CONSTANT 3\nCLOSURE \"f\" 1:1\nCONSTANT 4\nCALL_1 \"call(_)\"\nPOP\n"
      "LOAD_MODULE_VAR List\nCONSTANT 3\nCONSTANT 0\nCALL_2 \"filled(_,_)\"\nCONSTANT 0\nCONSTANT 2\nCALL_1 \"..(_)\"\n"
      "CALL_1 \"[_]\"\nCALL_0 \"toString\"\nPOP\n"
      "top:\nLOAD_MODULE_VAR P\nCALL_0 \"new()\"\nJUMP_IF out\nLOOP top\nout:\nIMPORT_MODULE \"drawing\"\nPOP\n"
      "NULL\nRETURN\nEND\n.end\n",
      {{core(), runtime()}});
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int mode = data[0] % 4;
  std::vector<uint8_t> bytes;
  if (mode == 3) {
    bytes.assign(data + 1, data + size);
  } else {
    bytes = mode == 0 ? core() : mode == 1 ? runtime() : sampleChunk();
    // An edit is three bytes: a little-endian offset, then the new value. With 05 01 FF and a base
    // of 200 bytes, offset 261 wraps to 61, which becomes FF. One or two leftover bytes are
    // ignored, and the empty check avoids a division by zero.
    for (size_t i = 1; i + 2 < size && !bytes.empty(); i += 3) {
      size_t at = static_cast<size_t>(data[i] | (data[i + 1] << 8)) % bytes.size();
      bytes[at] = data[i + 2];
    }
  }
  Vm vm([](const std::string&, const std::string&, bool, const std::string&) { return ForeignFn([](Vm&) {}); },
        [](const std::string&, int, const std::string&) {}, [](const std::string&) {});
  // Edited jumps can loop forever and edited counts can ask for huge objects, so instructions and
  // heap (32 MiB) are both capped.
  vm.setInstructionBudget(20000);
  vm.setHeapLimit(size_t(32) << 20);
  // The three exception types caught below are normal refusals of bad input. Anything else escapes
  // and counts as a finding.
  try {
    if (mode == 0) {
      initializeCore(vm, bytes);
      return 0;
    }
    initializeCore(vm, core());
    // For raw input the third byte chooses between the bundle and the chunk path; the size check
    // comes first so that the index is valid.
    if (mode == 1 || (mode == 3 && bytes.size() > 2 && bytes[2] == 0x43)) {
      loadBundle(vm, bytes);
      // Loading the bundle does not run its modules, so a small chunk imports one to execute the
      // edited code.
      if (mode == 1) loadChunk(vm, wasm::assemble(".chunk \"main\"\n.fn \"m\"\nIMPORT_MODULE \"drawing\"\nRETURN\nEND\n.end\n",
                                                  {{core()}}));
    } else {
      loadBundle(vm, runtime());
      loadChunk(vm, bytes);
      // Edits may have removed P or stored something else in it, hence the class check before the
      // call.
      Value p = findVariable(vm, "main", "P");
      if (p.isClass()) callMethod(vm, p, "new()", {});
    }
  } catch (const WbcFormatException&) {
  } catch (const WbcLoadException&) {
  } catch (const VmStateError&) {
  }
  return 0;
}
