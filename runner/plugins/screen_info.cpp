// Displays in logical pixels, for the window's opening size.
#include <nlohmann/json.hpp>

#include "runner/plugins/plugins.h"

namespace {

gboolean handle(const char* method, const char*, char** result, gpointer) {
  if (g_strcmp0(method, "getDisplays") != 0) return plugin_error(result, "plumo/screen_info: unknown method");
  nlohmann::json displays = nlohmann::json::array();
  GdkDisplay* display = gdk_display_get_default();
  // With no display the count is 0, and the reply is an empty array rather than an error.
  int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geo;
    gdk_monitor_get_geometry(m, &geo);  // already logical pixels in GTK 3
    int scale = gdk_monitor_get_scale_factor(m);
    // Sizes stay logical, with the scale sent beside them: a 3840x2160 monitor at scale 2 is
    // reported as width 1920, height 1080, scaleFactor 2. The caller multiplies if it needs device
    // pixels.
    displays.push_back({{"width", geo.width}, {"height", geo.height}, {"scaleFactor", scale}});
  }
  return plugin_reply(result, displays.dump().c_str());
}

}  // namespace

void screen_info_plugin_register(PlumoPluginRegistrar* registrar) {
  plumo_registrar_set_method_handler(registrar, "plumo/screen_info", handle, nullptr);
}
