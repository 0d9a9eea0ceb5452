// AppStateScriptRun: a page script as a runnable compiled form, from its stored bytecode when
// that is current, else compiled once and stored with the script. Also fills the hub's
// whiteboard engine hooks with the engine it owns.
#include <algorithm>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"

namespace plumo::app {

namespace {

// Names a script in the run cache and in the log. Without a uuid the row id stands in, so row 7
// gives "script-7".
std::string keyOf(const ScriptOnPage& script) {
  return script.uuid.empty() ? "script-" + std::to_string(script.rowId) : script.uuid;
}

}  // namespace

void AppState::installScriptEngine() {
  // The hooks hold this raw pointer, so the engine must outlive them, and replacing ownWbcEngine
  // means installing them again.
  script::WbcEngine* e = ownWbcEngine.get();
  wbcEngine.unload = [e] { e->unload(); };
  wbcEngine.loadFromAssets = [e] { return e->loadFromAssets(); };
  wbcEngine.addShaping = [e](const std::string& shaping) { e->addShaping(shaping); };
  wbcEngine.loadChunkBytes = [e](const std::vector<uint8_t>& bytes) { e->loadChunkBytes(bytes); };
  wbcEngine.frame = [e](double ms) { return e->frame(ms); };
  wbcEngine.isComplete = [e](double ms) { return e->isComplete(ms); };
}

async::Task<std::vector<uint8_t>> AppState::compileAndKeep(ScriptOnPage script) {
  auto where = authoring::WrenCompiler::locate();
  if (!where.path)
    throw std::runtime_error(
        "this script carries no compiled form and there is no compiler on this machine, so it cannot be opened "
        "here. It needs to be opened once on the machine it was written on, which stores the compiled form with "
        "it. (" +
        where.description + ")");
  authoring::WrenCompiler compiler(scheduler());
  auto bytes = co_await guard(compiler.compile(script.source));
  try {
    // Keeping the bytecode is optional: the bytes are already usable, so a storage failure is
    // logged and they are returned anyway. Cancellation still ends the task.
    co_await guard(storageSetScriptBytecode(script.rowId, bytes, std::floor(nowMillis())));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine("[script] " + keyOf(script) + " compiled but was not kept: " + e.what());
  }
  co_return bytes;
}

async::Task<ScriptRun> AppState::compiledScript(ScriptOnPage script) {
  std::string base = keyOf(script) + "@";
  // The revision is part of the key, so an edited script misses the cache: "abc@3" does not answer
  // for "abc@4".
  std::string key = base + std::to_string(script.revision);
  if (auto it = scriptRuns.find(key); it != scriptRuns.end()) co_return it->second;
  std::vector<uint8_t> bytecode;
  if (script.hasFreshBytecode()) {
    bytecode = script.bytecode;
  } else {
    bytecode = co_await compileAndKeep(script);  // not inside ?: (g++ mishandles co_await there)
  }
  ScriptRun run;
  run.revision = script.revision;
  run.standalone = authoring::WrenCompiler::isStandalone(script.source);
  if (run.standalone) {
    // A temporary engine, used only to ask a standalone script for its controls, pointer use and
    // declaration. The bytecode must be loaded before any of them is read. Other scripts keep the
    // defaults of ScriptRun.
    experiments::WrenExperimentEngine engine;
    co_await engine.loadBytecode(bytecode);
    run.controls = engine.readControls();
    run.interactive = !run.controls.empty() || engine.respondsToPointer();
    if (auto d = engine.readDeclaration(); d && d->is_object()) run.declaration = std::move(*d);
  }
  run.bytecode = std::move(bytecode);
  // Drops the runs of other revisions, leaving one per script. The "@" at the end of base keeps
  // "script-1" from also matching "script-12@3".
  std::erase_if(scriptRuns, [&](const auto& entry) { return entry.first.starts_with(base); });
  scriptRuns[key] = run;
  co_return run;
}

// Turns any std::exception into an empty result with the reason in the log, so callers only test
// for a value. Cancellation is passed on.
async::Task<std::optional<ScriptRun>> AppState::runnableScript(ScriptOnPage script) {
  std::string key = keyOf(script);
  std::optional<ScriptRun> out;
  std::string why;
  try {
    out = co_await compiledScript(script);
  } catch (const async::TaskCancelled&) {
    // The compile error has its own handler ahead of std::exception, because its full text comes
    // from toString.
    throw;
  } catch (const authoring::WrenCompileError& e) {
    why = e.toString();
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!out) printLine("[script] " + key + " will not run: " + why);
  co_return out;
}

}  // namespace plumo::app
