#include "velmara/velmara_main.h"

#include <malloc.h>

#include "app/library/library_location.h"
#include "canvas/painting/board_fonts.h"
#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/platform/method_channels.h"
#include "app/platform/preferences.h"
#include "app/platform/window_size.h"
#include "app/screens/app_host.h"
#include "app/screens/root_screens.h"
#include "velmara/developer_windows.h"
#include "velmara/root_flow.h"
#include "app/state/app_startup.h"

namespace plumo::app {

namespace {

// The data directory, made ready for the app; none after the library-unavailable screen was shown
// with the reason (a path that is a file, a folder that cannot be made).
std::optional<std::string> prepareDataDir(GtkWidget* view) {
  try {
    std::string dataDir = resolveDataDir();
    if (dataDirOverride() && claimFreshInstall(dataDir)) Preferences::instance().clear();
    return dataDir;
  } catch (const std::exception& e) {
    std::string where;
    try {
      where = dataDirPath();
    } catch (const std::exception&) {
    }
    Log::e("Boot", "data directory unavailable", nlohmann::ordered_json{{"dataDir", where}}, e.what());
    showRoot(view, libraryUnavailableScreen(e.what(), where));
    return std::nullopt;
  }
}

}  // namespace

void runEntryPoint(GtkWidget* view, const std::vector<std::string>& arguments) {
  // Fixed thresholds: glibc otherwise raises them after each large free (model loads, recognition
  // buffers on the engine's threads), and the freed memory then stays resident for good.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  canvas::registerBoardFonts();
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
  std::optional<std::string> dataDir = prepareDataDir(view);
  if (!dataDir) return;
  // Engine binding, state init and library opening run on the main loop; screens read appState().
  static async::Task<void> shown =
      showRootWhenStarted(view, *dataDir, startAppState(*dataDir, readChosenLibraryDir()));
}

}  // namespace plumo::app
