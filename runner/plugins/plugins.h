// The runner's native plugins, each a method channel registered on the view in a fixed order.
#pragma once

#include <gtk/gtk.h>

#include "velmara/velmara_entry.h"

void register_plugins(GtkWidget* view);

void screen_info_plugin_register(PlumoPluginRegistrar* registrar);
void url_launcher_plugin_register(PlumoPluginRegistrar* registrar);
void window_manager_plugin_register(PlumoPluginRegistrar* registrar);

// Reply helpers for the handlers.
gboolean plugin_reply(char** result, const char* json);
gboolean plugin_error(char** result, const char* message);
