#include "velmara/developer_windows.h"

#include "experiments/render_lab.h"
#include "lab/whiteboard_lab.h"
#include "machines/machines_page.h"

namespace plumo::velmara {

namespace {
std::optional<std::string>& requested() {
  static std::optional<std::string> window;
  return window;
}
}  // namespace

std::optional<std::string> windowArgument(const std::vector<std::string>& arguments) {
  std::optional<std::string> out;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--window") out = arguments[i + 1];
  }
  return out;
}

std::shared_ptr<const canvas::PanelFactories> developerPanelFactories() {
  static const auto table = [] {
    auto t = std::make_shared<canvas::PanelFactories>(*canvas::defaultPanelFactories());
    (*t)["machines"] = [](const canvas::PanelProps& p) { return machines::machinesPage({.palette = p.palette}); };
    (*t)["lab"] = [](const canvas::PanelProps& p) {
      return p.state ? lab::whiteboardLab(p.palette, p.state) : canvas::panelPlaceholder(p);
    };
    (*t)["renderLab"] = [](const canvas::PanelProps& p) { return experiments::renderLabPage({.palette = p.palette}); };
    return std::shared_ptr<const canvas::PanelFactories>(std::move(t));
  }();
  return table;
}

void setStartWindow(std::optional<std::string> window) { requested() = std::move(window); }
std::optional<std::string> startWindow() { return requested(); }

}  // namespace plumo::velmara
