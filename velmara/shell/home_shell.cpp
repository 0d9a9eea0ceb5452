#include "velmara/shell/home_shell.h"

#include "velmara/shell/wake_indicator.h"
#include "velmara/shell/window_stack.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::canvas {
namespace {

using ui::El;

class HomeShellState;

class HomeShellElement : public ui::StatefulOf<HomeShellState> {
 public:
  explicit HomeShellElement(HomeShellProps p) : props(std::move(p)) {}
  HomeShellProps props;
};

class HomeShellState : public ui::State {
 public:
  void initState() override { stack_ = WindowStack(element<HomeShellElement>().props.initialWindows); }

  El build(ui::BuildContext&) override {
    const auto& p = element<HomeShellElement>().props;
    std::vector<El> layers;
    NotebookViewProps notebook = p.notebook;
    notebook.covered = !stack_.empty();
    notebook.onDesk = [this] { openWindow("desk"); };
    notebook.onPreferences = [this] { openWindow("preferences"); };
    notebook.onTutorWindow = [this] { openWindow("tutor"); };
    layers.push_back(ui::fill(notebookView(std::move(notebook))));
    if (!stack_.empty()) {
      // A blank page so no ink shows through the window.
      ui::CustomPaintProps blank;
      blank.painter = [](cairo_t* cr, ui::Size s) {
        PagePainter{nullptr, nullptr, nullptr, s.width / kPageWidth, app::BrushConfig{}, true}.paint(cr, s.width,
                                                                                                     s.height);
      };
      layers.push_back(ui::fill(ui::absorbPointer(ui::customPaint(std::move(blank)))));
      layers.push_back(ui::fill(placeholder(stack_.current())));
    }
    if (p.state != nullptr) {
      layers.push_back(ui::positioned(
          {.left = 12, .bottom = 12, .child = wakeIndicator(*p.state, [this] {
             setState([this] { stack_.open("preferences"); });
           })}));
    }
    ui::FocusProps keys;
    keys.focusable = false;
    keys.onKey = [this](const ui::KeyEvent& e) {
      // A held Escape closes one thing, not one per auto-repeat.
      if (!e.down || e.repeat || e.keyval != ui::kKeyEscape) return false;
      if (stack_.empty()) {
        const auto& escape = element<HomeShellElement>().props.canvasEscape;
        return escape && escape();
      }
      setState([this] { stack_.back(); });
      return true;
    };
    keys.child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)});
    return ui::focusable(std::move(keys));
  }

 private:
  void openWindow(const std::string& window) {
    setState([this, window] { stack_.open(window); });
  }

  El placeholder(const std::string& window) {
    ui::BoxProps label;
    label.semanticRole = "window";
    label.semanticLabel = window;
    label.child = ui::text(window);
    ui::GestureProps close;
    close.behavior = ui::HitBehavior::opaque;
    close.onTap = [this](ui::Point) { setState([this] { stack_.back(); }); };
    ui::BoxProps closeBox;
    closeBox.width = 40;
    closeBox.height = 40;
    closeBox.semanticRole = "button";
    closeBox.semanticLabel = "Close";
    closeBox.child = ui::center(ui::text("\u00D7"));
    close.child = ui::box(std::move(closeBox));
    return ui::stack({ui::fill(ui::center(ui::box(std::move(label)))),
                      ui::positioned({.top = 12, .right = 12, .child = ui::gestures(std::move(close))})});
  }

  WindowStack stack_;
};

}  // namespace

El homeShell(HomeShellProps p) { return std::make_shared<HomeShellElement>(std::move(p)); }

}  // namespace plumo::canvas
