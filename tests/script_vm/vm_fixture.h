// Test support: a Vm with the shipped core, error lines collected as "module:line: message",
// and chunks assembled from text with our assembler, linked against the core and every chunk
// already run so variable slots line up.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "script_vm/asm/wbc_writer.h"
#include "script_vm/core.h"
#include "script_vm/loader.h"
#include "script_vm/vm.h"

namespace plumo::script::test {

inline std::vector<uint8_t> readAsset(const std::string& name) {
  std::ifstream in(std::string(PLUMO_WBC_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline const std::vector<uint8_t>& coreBytes() {
  static const std::vector<uint8_t> bytes = readAsset("core.wbc");
  return bytes;
}

// Wraps instructions into the top function of a chunk of module "main".
inline std::string mainChunk(const std::string& code) {
  return ".chunk \"main\"\n.fn \"main\"\n.line 1\n" + code + "\n  NULL\n  RETURN\n  END\n.end\n";
}

class ScriptVm {
 public:
  explicit ScriptVm(bool withCore = true, ForeignBinder binder = {}) {
    vm = std::make_unique<Vm>(
        std::move(binder),
        [this](const std::string& m, int line, const std::string& msg) {
          errors.push_back(m + ":" + std::to_string(line) + ": " + msg);
        },
        [this](const std::string& t) { output += t; });
    if (withCore) initializeCore(*vm, coreBytes());
  }

  std::vector<uint8_t> assemble(const std::string& text) {
    wasm::AssembleOptions o;
    o.links.push_back(coreBytes());
    for (auto& c : chunks_) o.links.push_back(c);
    return wasm::assemble(text, o);
  }

  InterpretResult run(const std::string& text) {
    auto bytes = assemble(text);
    InterpretResult r = loadChunk(*vm, bytes);
    chunks_.push_back(bytes);
    return r;
  }
  InterpretResult runMain(const std::string& code) { return run(mainChunk(code)); }

  CallResult call(Value receiver, const std::string& signature, std::vector<Value> args = {}) {
    return callMethod(*vm, receiver, signature, args);
  }
  // A value kept alive for the test's lifetime.
  Value keep(Value v) { return held_.emplace_back(*vm, v).get(); }
  Value str(const std::string& bytes) { return keep(vm->stringValue(bytes)); }
  Value num(double d) { return Value::number(d); }
  Value global(const std::string& name, const std::string& module = "main") {
    return keep(findVariable(*vm, module, name));
  }

  std::unique_ptr<Vm> vm;
  std::vector<std::string> errors;
  std::string output;

 private:
  std::vector<std::vector<uint8_t>> chunks_;
  std::list<Handle> held_;
};

}  // namespace plumo::script::test
