#include "velmara/velmara_main.h"

#include "app/library/library_location.h"
#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/platform/method_channels.h"
#include "app/platform/preferences.h"
#include "app/platform/window_size.h"
#include "velmara/developer_windows.h"
#include "velmara/root_flow.h"
#include "app/state/app_startup.h"

namespace plumo::app {

void runEntryPoint(GtkWidget* view, const std::vector<std::string>& arguments) {
  velmara::setStartWindow(velmara::windowArgument(arguments));
  velmara::setStartEvalPrompts(velmara::evalPromptsArgument(arguments));
  if (dataDirOverride()) Preferences::setPrefix("plumo_test.");
  Preferences::setFilePath(preferencesPath());
  auto& channels = MethodChannels::instance();
  std::vector<DisplayInfo> displays;
  auto reply = channels.invoke("plumo/screen_info", "getDisplays");
  if (auto* list = std::get_if<nlohmann::json>(&reply); list && list->is_array()) {
    for (const auto& d : *list)  // the runner reports logical pixels already
      displays.push_back({d.value("width", 0.0), d.value("height", 0.0), 1.0});
  }
  LogicalSize size = openingWindowSize(displays);
  channels.invoke("plumo/window_manager", "waitUntilReadyToShow",
                  {{"size", {{"width", size.width}, {"height", size.height}}},
                   {"minimumSize", {{"width", 800}, {"height", 600}}},
                   {"center", true},
                   {"title", "Plumo"},
                   {"titleBarStyle", "hidden"}});
  std::string dataDir = resolveDataDir();
  if (dataDirOverride() && claimFreshInstall(dataDir)) Preferences::instance().clear();
  // Engine binding, state init and library opening run on the main loop; screens read appState().
  static async::Task<void> shown = showRootWhenStarted(view, dataDir, startAppState(dataDir, readChosenLibraryDir()));
}

}  // namespace plumo::app
