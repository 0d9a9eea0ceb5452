// Opens links in the user's browser; only https (and http to this machine, for sign-in callbacks).
#include <string>

#include <nlohmann/json.hpp>

#include "runner/plugins/plugins.h"

namespace {

bool allowed(const std::string& url) {
  std::string lower;
  for (char c : url) lower += static_cast<char>(g_ascii_tolower(c));
  if (lower.rfind("https://", 0) == 0) return true;
  for (const char* local : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"})
    if (lower.rfind(local, 0) == 0) return true;
  return false;
}

gboolean handle(const char* method, const char* args, char** result, gpointer view) {
  if (g_strcmp0(method, "launch") != 0) return plugin_error(result, "plumo/url_launcher: unknown method");
  auto j = nlohmann::json::parse(args, nullptr, false);
  // Parsing is told not to throw: malformed JSON gives a discarded value, for which is_object() is
  // false. Bad JSON, a missing url and a url that is not a string therefore all take the fallback.
  std::string url = j.is_object() && j.contains("url") && j["url"].is_string() ? j["url"].get<std::string>() : "";
  if (!allowed(url)) return plugin_error(result, "refusing to open a link that is not https");
  // For a view in no window this returns the topmost widget, not a window, hence the type check
  // below.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_autoptr(GError) error = nullptr;
  if (!gtk_show_uri_on_window(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, url.c_str(), GDK_CURRENT_TIME, &error))
    return plugin_error(result, error ? error->message : "could not open the link");
  return plugin_reply(result, "true");
}

}  // namespace

void url_launcher_plugin_register(PlumoPluginRegistrar* registrar) {
  plumo_registrar_set_method_handler(registrar, "plumo/url_launcher", handle, plumo_registrar_get_view(registrar));
}
