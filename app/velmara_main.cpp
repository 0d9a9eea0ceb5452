/*
 * Points the preferences at their file, asks the window manager channel to set up the window,
 * resolves the data directory and logs the start.
 */
#include "app/velmara_main.h"

#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/platform/method_channels.h"
#include "app/platform/preferences.h"

namespace plumo::app {

void runEntryPoint(GtkWidget* view, const std::vector<std::string>& arguments) {
  (void)arguments;  // passed on unread
  (void)view;
  if (dataDirOverride()) Preferences::setPrefix("plumo_test.");
  Preferences::setFilePath(preferencesPath());
  auto& channels = MethodChannels::instance();
  channels.invoke("plumo/window_manager", "waitUntilReadyToShow",
                  {{"minimumSize", {{"width", 800}, {"height", 600}}},
                   {"center", true},
                   {"title", "Plumo"},
                   {"titleBarStyle", "hidden"}});
  std::string dataDir = resolveDataDir();
  // Stored preferences are cleared only under a data directory override whose fresh install claim
  // succeeds; without an override the claim is not even tried.
  if (dataDirOverride() && claimFreshInstall(dataDir)) Preferences::instance().clear();
  Log::i("Boot", "app start", nlohmann::ordered_json{{"debug", Log::debug}});
}

}  // namespace plumo::app
