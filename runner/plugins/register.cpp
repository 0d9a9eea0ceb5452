/*
 * Walks a fixed table of plugins, giving each a registrar under its name, and defines the reply
 * helpers, whose return value tells success (TRUE) from an error (FALSE).
 */
#include "runner/plugins/plugins.h"

namespace {

struct Plugin {
  const char* name;
  void (*registerFn)(PlumoPluginRegistrar*);
};

constexpr Plugin kPlugins[] = {
    {"ScreenInfoPlugin", screen_info_plugin_register},
    {"UrlLauncherPlugin", url_launcher_plugin_register},
    {"WindowManagerPlugin", window_manager_plugin_register},
};

}  // namespace

// Copies the text, so handlers may pass a temporary's c_str().
gboolean plugin_reply(char** result, const char* json) {
  *result = g_strdup(json);
  return TRUE;
}

gboolean plugin_error(char** result, const char* message) {
  *result = g_strdup(message);
  return FALSE;
}

void register_plugins(GtkWidget* view) {
  for (const auto& p : kPlugins) {
    PlumoPluginRegistrar* registrar = velmara_view_get_registrar_for_plugin(view, p.name);
    p.registerFn(registrar);
    plumo_registrar_unref(registrar);
  }
}
