// Test boards for the script hosts: chunks of module "main" whose Animation reports a length and
// draws one circle at x = p, assembled with our assembler against the shipped core.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "script_vm/asm/wbc_writer.h"
#include "tests/script_vm/vm_fixture.h"

namespace plumo::script::test {

struct BoardOptions {
  std::optional<double> lengthSeconds = 4;  // none: never reports a length
  double spinBelow = -1;                    // animateFrame loops forever while p is below this
  double failBelow = -1;                    // animateFrame aborts while p is below this
  int circles = 1;                          // circles drawn per frame
};

inline std::string boardChunkText(const BoardOptions& o) {
  std::string t = ".chunk \"main\"\n.fn \"main\"\n.line 1\n"
                  "IMPORT_MODULE \"drawing\"\nPOP\nIMPORT_VARIABLE \"Drawing\"\nSTORE_MODULE_VAR Drawing\nPOP\n"
                  "NULL\nCONSTANT \"Animation\"\nLOAD_MODULE_VAR Object\nCLASS 0\nSTORE_MODULE_VAR Animation\n"
                  "END_CLASS\n";
  t += ".fn \"stepFinalize()\" arity=0\n";
  if (o.lengthSeconds)
    t += "LOAD_MODULE_VAR Drawing\nCONSTANT " + std::to_string(*o.lengthSeconds) + "\nCALL_1 \"setSceneDuration(_)\"\nPOP\n";
  t += "NULL\nRETURN\nEND\n.end\nCLOSURE \"stepFinalize()\"\nLOAD_MODULE_VAR Animation\nMETHOD_STATIC \"stepFinalize()\"\n";
  t += ".fn \"animateFrame(_)\" arity=1\n"
       "LOAD_LOCAL_1\nCONSTANT " + std::to_string(o.failBelow) + "\nCALL_1 \"<(_)\"\nJUMP_IF fine\n"
       "LOAD_MODULE_VAR Fiber\nCONSTANT \"bad frame\"\nCALL_1 \"abort(_)\"\nPOP\n"
       "fine:\n"
       "spin:\nLOAD_LOCAL_1\nCONSTANT " + std::to_string(o.spinBelow) + "\nCALL_1 \"<(_)\"\nJUMP_IF draw\nLOOP spin\n"
       "draw:\nCONSTANT 0\n"
       "again:\nLOAD_LOCAL_2\nCONSTANT " + std::to_string(o.circles) + "\nCALL_1 \"<(_)\"\nJUMP_IF done\n"
       "LOAD_MODULE_VAR Drawing\nLOAD_LOCAL_1\nLOAD_LOCAL_2\nCONSTANT 5\nCONSTANT \"rgba(255,0,0,0.35)\"\n"
       "CONSTANT \"fill\"\nCONSTANT 1\nCALL_6 \"circle(_,_,_,_,_,_)\"\nPOP\n"
       "LOAD_LOCAL_2\nCONSTANT 1\nCALL_1 \"+(_)\"\nSTORE_LOCAL 2\nPOP\nLOOP again\n"
       "done:\nNULL\nRETURN\nEND\n.end\n"
       "CLOSURE \"animateFrame(_)\"\nLOAD_MODULE_VAR Animation\nMETHOD_STATIC \"animateFrame(_)\"\n"
       "NULL\nRETURN\nEND\n.end\n";
  return t;
}

inline std::vector<uint8_t> boardChunk(const BoardOptions& o = {}) {
  wasm::AssembleOptions a;
  a.links.push_back(coreBytes());
  return wasm::assemble(boardChunkText(o), a);
}

}  // namespace plumo::script::test
