// The loader. Symbol maps translate a file's own symbol numbering to the VM's; chunk ids past
// 65535 cannot appear in a 2-byte operand and are ignored.
#include "script_vm/loader.h"

#include <memory>

#include "script_vm/opcodes.h"

namespace plumo::script {
namespace {

using SymbolMap = std::vector<uint16_t>;

// Builds live functions from parsed chunks and bundles and runs them in a VM. Both entry points
// check that core exists and that variable counts agree, register the method signatures to get a
// symbol map, line up the module's variables, build the function tree and run it through runBuilt.
// A chunk runs at once, whereas a bundle's modules other than the root wait in vm.pendingModules
// as callbacks that build them on import.
ObjModule* moduleFor(Vm& vm, const std::string& name) {
  if (ObjModule* m = vm.getModule(name)) return m;
  ObjModule* core = vm.getModule(std::nullopt);
  ObjModule* m = vm.newModule(name);
  // Core variables go in first and in core order, so core slot 4 is slot 4 here too. The values
  // are copied, so a later store to such a slot leaves core's own unchanged.
  for (size_t i = 0; i < core->variables.size(); ++i) {
    vm.charge(sizeof(Value) + 64);
    m->appendVariable(core->variableNames[i], core->variables[i]);
  }
  return m;
}

// Names already present keep their slot and value; the rest are appended as null. A name listed
// twice gets one slot, because the second lookup finds the first.
void addMissingVariables(Vm& vm, ObjModule* m, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (!m->findVariable(n)) {
      if (m->variables.size() >= 65536) throw WbcLoadException("module has more than 65536 variables");
      vm.charge(sizeof(Value) + 64 + n.size());
      m->appendVariable(n, Value());
    }
}

// Steps by whole instructions, since an operand byte may look like an opcode. With map[3] = 300,
// operand bytes 00 03 become 01 2C. Symbols beyond the map keep their number.
void patchSymbols(ObjFn* fn, const SymbolMap& map) {
  auto& code = fn->code;
  for (size_t ip = 0; ip < code.size();) {
    uint8_t op = code[ip];
    size_t len = fnInstructionLength(fn, ip);
    // A length of 0 would leave ip in place and loop forever.
    if (len == 0) break;
    if (hasSymbolOperand(op) && ip + 3 <= code.size()) {
      size_t k = static_cast<size_t>(readShort(code.data(), ip + 1));
      if (k < map.size()) {
        code[ip + 1] = static_cast<uint8_t>(map[k] >> 8);
        code[ip + 2] = static_cast<uint8_t>(map[k] & 0xFF);
      }
    }
    ip += len;
  }
}

ObjFn* buildFn(Vm& vm, const WbcFn& rec, ObjModule* module, const SymbolMap& map);

Value buildConst(Vm& vm, const WbcConst& c, ObjModule* module, const SymbolMap& map) {
  if (auto* n = std::get_if<WbcNum>(&c)) return Value::number(n->value);
  if (auto* b = std::get_if<WbcBool>(&c)) return Value::boolean(b->value);
  if (auto* s = std::get_if<WbcString>(&c)) return vm.stringValue(s->bytes);
  if (auto* f = std::get_if<WbcFnConst>(&c)) return Value::object(buildFn(vm, *f->fn, module, map));
  return Value();
}

ObjFn* buildFn(Vm& vm, const WbcFn& rec, ObjModule* module, const SymbolMap& map) {
  size_t extra = rec.code.size() + rec.constants.size() * sizeof(Value) + (rec.lines ? rec.lines->size() * 4 : 0);
  ObjFn* fn = vm.allocate<ObjFn>(extra);
  // Building constants allocates, and a collection could then free fn, which nothing else refers
  // to yet.
  TempRoot pin(vm, fn);
  fn->classObj = vm.fnClass;
  fn->arity = rec.arity;
  fn->numUpvalues = rec.numUpvalues;
  fn->code = rec.code;
  fn->module = module;
  fn->debugName = rec.debugName;
  fn->lines = rec.lines;
  fn->constants.reserve(rec.constants.size());
  for (const auto& c : rec.constants) {
    Value v = buildConst(vm, c, module, map);
    fn->constants.push_back(v);
  }
  // Needs the constants in place, as the length of CODE_CLOSURE depends on the upvalue count of
  // the function it refers to. codeChanged follows because it works from the final bytes.
  patchSymbols(fn, map);
  fn->codeChanged();
  return fn;
}

uint16_t vmSymbol(Vm& vm, const std::string& signature) {
  // A signature the VM already knows resolves even when the table is full; a new one can hit the
  // limit.
  if (!vm.findSymbol(signature) && vm.symbolCount() >= Vm::kMaxSymbols)
    throw WbcLoadException("too many method signatures (the VM holds at most 65536)");
  return static_cast<uint16_t>(vm.symbol(signature));
}

ObjModule* requireCore(Vm& vm) {
  ObjModule* core = vm.getModule(std::nullopt);
  if (!core) throw WbcLoadException("core is not initialised");
  return core;
}

// Allocation failures while building are load failures, not crashes.
template <class F>
auto guardMemory(F&& f) {
  try {
    return f();
  } catch (const ScriptLimit& limit) {
    throw WbcLoadException(limit.message);
  }
}

InterpretResult runBuilt(Vm& vm, ObjFn* fn) {
  TempRoot pin(vm, fn);
  ObjClosure* c;
  // The try covers the closure's allocation but not the run, so limits hit by running code are not
  // turned into load failures here.
  try {
    c = vm.newClosure(fn);
  } catch (const ScriptLimit& limit) {
    throw WbcLoadException(limit.message);
  }
  return runClosure(vm, c);
}

}  // namespace

InterpretResult runChunk(Vm& vm, const WbcChunk& chunk) {
  requireCore(vm);
  ObjModule* m = guardMemory([&] { return moduleFor(vm, chunk.moduleName); });
  // New names are appended from this count on, so a difference would shift the slots the code
  // uses. A module new to the VM starts with core's count: with 5 core variables, its first chunk
  // must say 5.
  if (chunk.variableCount != m->variables.size())
    throw WbcLoadException("chunk for \"" + chunk.moduleName + "\" expects " + std::to_string(chunk.variableCount) +
                           " module variables, this VM has " + std::to_string(m->variables.size()) +
                           " (replay chunks in order into a matching VM)");
  SymbolMap map;
  uint32_t largest = 0;
  bool any = false;
  for (uint32_t id : chunk.symbolIds)
    if (id <= 0xFFFF) largest = std::max(largest, id), any = true;
  if (any) {
    map.resize(largest + 1);
    // Starts as the identity so that symbols the chunk doesn't list stay as they are. Ids 2 and 5
    // give 6 entries, of which 0, 1, 3 and 4 map to themselves.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i);
  }
  for (size_t i = 0; i < chunk.symbolIds.size(); ++i) {
    uint16_t s = vmSymbol(vm, chunk.symbolNames[i]);
    if (chunk.symbolIds[i] <= 0xFFFF) map[chunk.symbolIds[i]] = s;
  }
  ObjFn* fn = guardMemory([&] {
    addMissingVariables(vm, m, chunk.variableNames);
    return buildFn(vm, chunk.fn, m, map);
  });
  return runBuilt(vm, fn);
}

InterpretResult loadChunk(Vm& vm, std::span<const uint8_t> bytes) { return runChunk(vm, WbcChunk::parse(bytes)); }

InterpretResult runBundle(Vm& vm, const WbcBundle& bundle) {
  ObjModule* core = requireCore(vm);
  size_t have = core->variables.size();
  if (bundle.coreVariableCount != have) {
    if (bundle.isCore)
      throw WbcLoadException("a core bundle expects exactly " + std::to_string(bundle.coreVariableCount) +
                             " bootstrap variables (Object, Class, Object metaclass), this VM has " +
                             std::to_string(have));
    throw WbcLoadException("bundle expects a " + std::to_string(bundle.coreVariableCount) +
                           "-variable core, this VM has " + std::to_string(have));
  }
  for (const auto& r : bundle.requiredModules)
    if (!vm.getModule(r) && !vm.pendingModules.count(r))
      throw WbcLoadException("bundle requires module '" + r + "', which is not loaded (load its runtime bundle first)");
  auto map = std::make_shared<SymbolMap>();
  map->reserve(bundle.symbolNames.size());
  for (const auto& s : bundle.symbolNames) map->push_back(vmSymbol(vm, s));

  // The pending callbacks can outlive the caller's bundle, so they share ownership of one copy and
  // of the map.
  auto shared = std::make_shared<const WbcBundle>(bundle);
  auto shell = [](Vm& v, const WbcBundle& b, const WbcModule& entry) {
    ObjModule* m = b.isCore ? v.getModule(std::nullopt) : moduleFor(v, entry.name);
    addMissingVariables(v, m, entry.variableNames);
    return m;
  };
  if (!bundle.isCore) {
    for (size_t i = 0; i < bundle.modules.size(); ++i) {
      vm.pendingModules[bundle.modules[i].name] = [shared, map, i, shell](Vm& v) -> ObjClosure* {
        const WbcModule& entry = shared->modules[i];
        // Runs inside an import: a heap-cap failure here is the importing run's runtime error.
        ObjModule* m = shell(v, *shared, entry);
        ObjFn* fn = buildFn(v, entry.fn, m, *map);
        return v.newClosure(fn);
      };
    }
  }
  if (bundle.rootModule == kNoRootModule || bundle.modules.empty()) return InterpretResult::success;
  const WbcModule& root = bundle.modules.back();
  // The last entry is built right here, so its callback is dropped before any of its code runs.
  if (!bundle.isCore) vm.pendingModules.erase(root.name);
  ObjFn* fn = guardMemory([&] {
    ObjModule* m = shell(vm, bundle, root);
    return buildFn(vm, root.fn, m, *map);
  });
  return runBuilt(vm, fn);
}

InterpretResult loadBundle(Vm& vm, std::span<const uint8_t> bytes) { return runBundle(vm, WbcBundle::parse(bytes)); }

}  // namespace plumo::script
