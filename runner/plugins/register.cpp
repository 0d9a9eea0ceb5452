#include <string>

#include "runner/plugins/plugins.h"

namespace {

struct Plugin {
  const char* name;
  void (*registerFn)(PlumoPluginRegistrar*);
};

constexpr Plugin kPlugins[] = {
    {"SecureStoragePlugin", secure_storage_plugin_register},
    {"MediaLibsPlugin", media_libs_plugin_register},
    {"VideoOutputPlugin", video_output_plugin_register},
    {"AudioRecorderPlugin", audio_recorder_plugin_register},
    {"ScreenInfoPlugin", screen_info_plugin_register},
    {"UrlLauncherPlugin", url_launcher_plugin_register},
    {"WindowManagerPlugin", window_manager_plugin_register},
};

// Plugins whose subsystem is not built yet still register their channel and answer "not available".
gboolean notAvailable(const char* method, const char*, char** result, gpointer channel) {
  std::string text = std::string(static_cast<const char*>(channel)) + "." + method + ": not available";
  return plugin_error(result, text.c_str());
}

}  // namespace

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

#define PLUMO_UNAVAILABLE_PLUGIN(fn, channel)                                                       \
  void fn(PlumoPluginRegistrar* registrar) {                                                        \
    plumo_registrar_set_method_handler(registrar, channel, notAvailable, const_cast<char*>(channel)); \
  }
PLUMO_UNAVAILABLE_PLUGIN(secure_storage_plugin_register, "plumo/secure_storage")
PLUMO_UNAVAILABLE_PLUGIN(media_libs_plugin_register, "plumo/media_libs")
PLUMO_UNAVAILABLE_PLUGIN(video_output_plugin_register, "plumo/video_output")
PLUMO_UNAVAILABLE_PLUGIN(audio_recorder_plugin_register, "plumo/audio_recorder")
