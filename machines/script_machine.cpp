/*
 * Shows a scripted machine that starts from a given declaration and is redrawn from whatever its
 * script declares after a control moves. The state starts load() when it is created and shows a
 * progress box until that ends. If the bytecode loaded, the engine and its controls are kept, and
 * each build hands the machine view a rebuild callback that runs the script's update and reads
 * back a fresh declaration.
 */
#include "machines/script_machine.h"

#include <memory>
#include <optional>

#include "app/log/log.h"
#include "machines/machine_reader.h"
#include "machines/machine_view.h"
#include "ui/layout.h"

namespace plumo::machines {
namespace {

class ScriptMachineState;
class ScriptMachine : public ui::StatefulOf<ScriptMachineState> {
 public:
  app::MockPalette palette;
  std::vector<uint8_t> bytecode;
  std::shared_ptr<const nlohmann::json> declaration;
  std::string title;
};

class ScriptMachineState : public ui::State {
 public:
  // Nothing waits on the task: load() reports its end through setState.
  void initState() override { (void)load(); }

  ui::El build(ui::BuildContext&) override {
    const auto& e = element<ScriptMachine>();
    if (loading_) return ui::box({.height = 80, .semanticRole = "progress"});
    auto view = std::make_shared<MachineView>();
    view->palette = e.palette;
    view->title = e.title;
    view->spec = e.declaration;
    view->standing = machineFromSpec(*e.declaration).standing;
    view->controls = controls_;
    // The callback shares ownership of the engine, so it stays usable even if this state goes
    // first.
    if (engine_) view->rebuild = [engine = engine_](const std::map<std::string, ExpValue>& values) {
      std::map<std::string, std::optional<ExpValue>> settings(values.begin(), values.end());
      engine->updateWith(settings, 0);
      std::optional<nlohmann::ordered_json> d = engine->readDeclaration();
      if (!d || !d->is_object()) return std::optional<nlohmann::json>();
      // Dumping and parsing again turns the engine's ordered JSON into the plain kind the view
      // takes.
      return std::optional<nlohmann::json>(nlohmann::json::parse(d->dump()));
    };
    return view;
  }

 private:
  async::Task<void> load() {
    auto engine = std::make_shared<experiments::WrenExperimentEngine>();
    std::weak_ptr<void> alive = liveness();
    bool loaded = false;
    try {
      co_await engine->loadBytecode(element<ScriptMachine>().bytecode);
      loaded = engine->loaded();
    } catch (const std::exception& e) {
      app::printLine(std::string("[script] machine script did not load: ") + e.what());
    }
    // The view may have gone while the bytecode loaded, so no member is touched past this point
    // unless it is still alive.
    if (alive.expired()) co_return;
    setState([&] {
      if (loaded) {
        controls_ = engine->readControls();
        engine_ = engine;
      }
      loading_ = false;
    });
  }

  bool loading_ = true;
  std::shared_ptr<experiments::WrenExperimentEngine> engine_;
  std::vector<ExpControl> controls_;
};

}  // namespace

ui::El scriptMachineView(app::MockPalette palette, std::vector<uint8_t> bytecode, nlohmann::json declaration,
                         std::string title) {
  auto e = std::make_shared<ScriptMachine>();
  e->palette = palette;
  e->bytecode = std::move(bytecode);
  e->declaration = std::make_shared<const nlohmann::json>(std::move(declaration));
  e->title = std::move(title);
  return e;
}

}  // namespace plumo::machines
