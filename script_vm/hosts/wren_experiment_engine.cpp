/*
 * Hosts one scripted experiment: it loads the bundle, keeps a handle to its top-level `sim` and
 * calls that object's methods by signature. Results come back as script values and are copied into
 * plain records or JSON, while control values travel the other way in a script map. Drawing clears
 * the host's command list, lets the sim fill it and adapts what it finds. Calls into the sim pass
 * through one helper, which turns failures into an empty result. Before a successful load these
 * calls do nothing and give empty results.
 */
#include "script_vm/hosts/wren_experiment_engine.h"

#include "app/platform/platform_utils.h"
#include "script_vm/core.h"
#include "script_vm/hosts/adapt_command.h"
#include "script_vm/loader.h"

namespace plumo::experiments {

using script::mapNum;
using script::mapStr;
using script::mapValue;
using script::ObjKind;
using script::ObjList;
using script::ObjMap;
using script::ObjString;
using script::Value;
using script::VmStateError;

namespace {

std::vector<uint8_t> readAsset(const std::string& relative) {
  auto bytes = app::readFileBytes(app::assetsDir() + "/" + relative);
  if (!bytes) throw VmStateError("cannot read asset " + relative);
  return *bytes;
}

}  // namespace

// The path is walked part by part, and one ".." or empty part refuses it.
// "assets/experiments/a.wbc" passes as "experiments/a.wbc"; "assets//a" leaves "/a" after the
// prefix is cut and is refused as absolute.
std::optional<std::string> experimentAssetRelative(std::string path) {
  if (path.starts_with("assets/")) path = path.substr(7);
  if (path.empty() || path.front() == '/') return std::nullopt;
  size_t start = 0;
  // The bound includes size() so that a trailing slash yields one last empty part: for "a/", start
  // becomes 2, equal to the size, and the path is refused.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == ".." || part.empty()) return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

namespace {

std::vector<std::string> mapStrList(const ObjMap* map) {
  std::vector<std::string> out;
  const Value* v = mapValue(map, "options");
  if (!v || !v->is(ObjKind::list)) return out;
  // Options that are not text are passed over, so positions here can differ from those in the
  // script's list.
  for (const Value& e : v->as<ObjList>()->elements)
    if (e.isString()) out.push_back(e.as<ObjString>()->text());
  return out;
}

ExpControl controlFrom(const ObjMap* m) {
  ExpControl c;
  c.kind = mapStr(m, "kind", "slider");
  c.key = mapStr(m, "key", "");
  c.label = mapStr(m, "label", "");
  c.min = mapNum(m, "min", 0);
  c.max = mapNum(m, "max", 1);
  c.unit = mapStr(m, "unit", "");
  c.options = mapStrList(m);
  const Value* d = mapValue(m, "default");
  // The kind decides the type of the default, and a declared default of another type is ignored. A
  // toggle with default 1 starts false, a choice falls back to its first option or empty text, and
  // any other kind is numeric and falls back to 0, even when that lies outside min and max.
  if (c.kind == "toggle") {
    c.defaultValue = d && d->isBool() ? d->b : false;
  } else if (c.kind == "choice") {
    c.defaultValue = d && d->isString() ? d->as<ObjString>()->text()
                     : c.options.empty()  ? std::string()
                                          : c.options.front();
  } else {
    c.defaultValue = d && d->isNum() ? d->num : 0.0;
  }
  return c;
}

}  // namespace

nlohmann::ordered_json wrenToHost(const Value& v, int depth) {
  // The root is depth 0, so values down to depth 12 are converted and those at 13 become null.
  // This also ends the recursion for a list or map that contains itself.
  if (depth > WrenExperimentEngine::kMaxDepth) return nullptr;
  if (v.isString()) return v.as<ObjString>()->text();
  if (v.isNum()) return v.num;
  if (v.isBool()) return v.b;
  if (v.is(ObjKind::list)) {
    auto out = nlohmann::ordered_json::array();
    for (const Value& e : v.as<ObjList>()->elements) out.push_back(wrenToHost(e, depth + 1));
    return out;
  }
  if (v.is(ObjKind::map)) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [k, val] : v.as<ObjMap>()->entries)
      if (k.isString()) out[k.as<ObjString>()->text()] = wrenToHost(val, depth + 1);
    return out;
  }
  return nullptr;
}

WrenExperimentEngine::WrenExperimentEngine() = default;

WrenExperimentEngine::~WrenExperimentEngine() {
  // The handle goes before its VM. The host is released after this body, so it outlives the VM
  // bound to it.
  sim_.reset();
  vm_.reset();
}

async::Task<void> WrenExperimentEngine::loadFromAssets(std::string assetPath) {
  auto relative = experimentAssetRelative(assetPath);
  // The path is checked before any file is read.
  if (!relative) throw VmStateError("experiment asset path outside the assets: " + assetPath);
  std::vector<uint8_t> core = readAsset("wbc/core.wbc");
  std::vector<uint8_t> bytes = readAsset(*relative);
  load(core, bytes);
  co_return;
}

// The bytes are taken by value, so the coroutine owns them for as long as it runs.
async::Task<void> WrenExperimentEngine::loadBytecode(std::vector<uint8_t> bytes) {
  std::vector<uint8_t> core = readAsset("wbc/core.wbc");
  load(core, bytes);
  co_return;
}

void WrenExperimentEngine::addError(std::string line) { errors_.add(std::move(line)); }

std::string WrenExperimentEngine::errorText() const { return errors_.joined(); }

void WrenExperimentEngine::load(std::span<const uint8_t> core, std::span<const uint8_t> experiment) {
  // Errors are cleared even if this load then fails, so the earlier experiment can stay loaded
  // without its old error lines.
  errors_.clear();
  auto host = std::make_unique<script::DrawingHost>();
  auto vm = std::make_unique<script::Vm>(
      script::oscalForeignBinder(*host),
      [this](const std::string& module, int line, const std::string& message) {
        addError(module + ":" + std::to_string(line) + ": " + message);
      },
      [](const std::string&) {});
  vm->setInstructionBudget(kCallBudget);
  script::initializeCore(*vm, core);
  if (script::loadBundle(*vm, experiment) != script::InterpretResult::success)
    throw VmStateError("experiment bundle failed: " + errorText());
  // Checked while the new VM is still a local, so a bundle without `sim` does not displace the
  // running experiment.
  Value sim = script::findVariable(*vm, "main", "sim");
  if (sim.isNull()) throw VmStateError("experiment defines no top-level `sim`");
  // The old handle must be dropped while its VM still exists. The new VM then replaces the old one
  // before the old host is released.
  sim_.reset();
  vm_ = std::move(vm);
  host_ = std::move(host);
  sim_.emplace(*vm_, sim);
  // These lookups read vm_ and sim_, so they come after both are set. The answers are kept, which
  // spares a lookup on each pointer event or status read.
  respondsToPointer_ = responds("pointer(_,_,_)");
  respondsToStatus_ = responds("status");
}

// Asks the class's method table without running script code, since calling a missing method would
// leave an error line. The table is indexed by symbol and may be shorter than the symbol number,
// hence the bounds test.
bool WrenExperimentEngine::responds(const std::string& signature) const {
  if (!vm_ || !sim_) return false;
  Value sim = sim_->get();
  if (!sim.isObj()) return false;
  auto symbol = vm_->findSymbol(signature);
  if (!symbol) return false;
  script::ObjClass* cls = vm_->classOf(sim);
  if (!cls) return false;
  size_t s = static_cast<size_t>(*symbol);
  return s < cls->methods.size() && cls->methods[s].type != script::MethodType::none;
}

std::optional<Value> WrenExperimentEngine::invoke(const std::string& signature, std::span<const Value> args) {
  if (!vm_ || !sim_) return std::nullopt;
  try {
    auto r = script::callMethod(*vm_, sim_->get(), signature, args);
    if (r.result != script::InterpretResult::success) return std::nullopt;
    // The handle in r ends with this return, so the value is no longer kept alive by it. Callers
    // copy what they need before the VM allocates or runs again.
    return r.value.get();
  } catch (const VmStateError& e) {
    addError(std::string(":-1: ") + e.what());
    return std::nullopt;
  }
}

std::optional<nlohmann::ordered_json> WrenExperimentEngine::readDeclaration() {
  if (!responds("machine")) return std::nullopt;
  auto v = invoke("machine", {});
  if (!v) return std::nullopt;
  return wrenToHost(*v);
}

std::vector<ExpControl> WrenExperimentEngine::readControls() {
  std::vector<ExpControl> out;
  // Called without asking `responds` first, so a sim lacking `controls` gives an empty list and
  // also leaves an error line.
  auto v = invoke("controls", {});
  if (!v || !v->is(ObjKind::list)) return out;
  for (const Value& e : v->as<ObjList>()->elements)
    if (e.is(ObjKind::map)) out.push_back(controlFrom(e.as<ObjMap>()));
  return out;
}

std::optional<ExpStatus> WrenExperimentEngine::readStatus() {
  if (!respondsToStatus_) return std::nullopt;
  auto v = invoke("status", {});
  if (!v || !v->is(ObjKind::map)) return std::nullopt;
  const ObjMap* m = v->as<ObjMap>();
  return ExpStatus{mapStr(m, "message", ""), mapStr(m, "kind", "info")};
}

void WrenExperimentEngine::updateWith(const std::map<std::string, std::optional<ExpValue>>& values, double step) {
  if (!vm_ || !sim_) return;
  try {
    ObjMap* map = vm_->newMap();
    // The map is held by a handle because the string allocations below could start a collection;
    // each key is held likewise while its value is made.
    script::Handle keep(*vm_, Value::object(map));
    for (const auto& [key, value] : values) {
      script::Handle k(*vm_, vm_->stringValue(key));
      // A control without a value stays in the map with null: speed = 2 and an unset mode give two
      // entries, 2 and null.
      Value v;
      if (value) {
        if (auto* b = std::get_if<bool>(&*value)) v = Value::boolean(*b);
        if (auto* d = std::get_if<double>(&*value)) v = Value::number(*d);
        if (auto* s = std::get_if<std::string>(&*value)) v = vm_->stringValue(*s);
      }
      map->set(k.get(), v);
    }
    Value args[] = {Value::number(step), keep.get()};
    invoke("update(_,_)", args);
  } catch (const VmStateError& e) {
    addError(std::string(":-1: ") + e.what());
  } catch (const script::ScriptLimit& e) {
    addError(":-1: " + e.message);
  }
}

void WrenExperimentEngine::pointer(int phase, double x, double y) {
  if (!respondsToPointer_) return;
  Value args[] = {Value::number(phase), Value::number(x), Value::number(y)};
  invoke("pointer(_,_,_)", args);
}

void WrenExperimentEngine::call(const std::string& signature, const std::vector<Value>& args) {
  invoke(signature, args);
}

std::vector<tutor::DrawCmd> WrenExperimentEngine::draw() {
  std::vector<tutor::DrawCmd> out;
  if (!vm_ || !sim_ || !host_) return out;
  host_->clearFrame();
  // The outcome is not checked: commands drawn before a script failure are still returned.
  invoke("draw()", {});
  for (const auto& c : host_->commands)
    if (auto cmd = script::adaptCommand(c)) out.push_back(std::move(*cmd));
  return out;
}

}  // namespace plumo::experiments
