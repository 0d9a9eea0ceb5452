// Window chrome for the app: title, title-bar style, size, minimum size, centring, show and the
// window buttons' actions; maximise and restore by any means are sent back as events.
#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "runner/plugins/plugins.h"

namespace {

// The toplevel of a view that is in no window yet is not a GtkWindow, so callers must expect null.
GtkWindow* windowOf(gpointer view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Sizes arrive as JSON numbers and are rounded to the nearest pixel, so 1279.6 becomes 1280. A
// missing key falls back to 1280 or 800.
void applySize(GtkWindow* w, const nlohmann::json& size) {
  int width = static_cast<int>(std::lround(size.value("width", 1280.0)));
  int height = static_cast<int>(std::lround(size.value("height", 800.0)));
  gtk_window_resize(w, width, height);
}

// Moves the window to the middle of its monitor's work area. A position hint only counts when a
// window is first mapped, and ours is already on screen when the options arrive.
void centre(GtkWindow* w, int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // A window not yet realized has no GdkWindow, so the primary monitor stands in; a display may
  // name no primary, which leaves monitor 0 as the last resort.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // A 1280x800 window in a 1920x1040 work area at 0,27 goes to x = 0 + 320 and y = 27 + 120 = 147.
  // A window larger than the area gets offset 0, which keeps its top left corner inside the area.
  gtk_window_move(w, area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2));
}

void centre(GtkWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  centre(w, width, height);
}

void applyOptions(GtkWindow* w, const nlohmann::json& o) {
  if (o.contains("titleBarStyle") && o["titleBarStyle"] == "hidden") {
    GtkWidget* bar = gtk_window_get_titlebar(w);
    if (bar != nullptr) gtk_widget_hide(bar);
  }
  // Maximized and minimized states are left first, so that the size and position set below apply
  // to a normal window.
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  gtk_window_deiconify(w);
  if (o.contains("size")) applySize(w, o["size"]);
  if (o.value("center", false)) {
    // A resize takes effect only once the window system answers, so gtk_window_get_size could
    // still give the old size here. Centring therefore uses the requested size, with the same
    // defaults and rounding as applySize.
    if (o.contains("size"))
      centre(w, static_cast<int>(std::lround(o["size"].value("width", 1280.0))),
             static_cast<int>(std::lround(o["size"].value("height", 800.0))));
    else
      centre(w);
  }
  if (o.contains("minimumSize")) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(o["minimumSize"].value("width", 800.0));
    g.min_height = static_cast<int>(o["minimumSize"].value("height", 600.0));
    // The mask names only the minimum size, so the zeroed fields of the geometry are ignored.
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.contains("title") && o["title"].is_string()) gtk_window_set_title(w, o["title"].get<std::string>().c_str());
}

// The window is looked up on each call, as the view may have been placed in one since registering.
// Queries reply inside their branch; plain commands fall through to the shared "null" reply at the
// end.
gboolean handle(const char* method, const char* args, char** result, gpointer view) {
  GtkWindow* w = windowOf(view);
  if (w == nullptr) return plugin_error(result, "plumo/window_manager: no window");
  auto a = nlohmann::json::parse(args ? args : "{}", nullptr, false);
  // Absent, malformed or non-object arguments become an empty object, so the lookups below find
  // their defaults.
  if (!a.is_object()) a = nlohmann::json::object();
  std::string m = method;
  if (m == "ensureInitialized") return plugin_reply(result, "null");
  if (m == "waitUntilReadyToShow") {
    applyOptions(w, a);
    gtk_window_present(w);
    return plugin_reply(result, "null");
  }
  if (m == "setTitle") {
    gtk_window_set_title(w, a.value("title", std::string("Plumo")).c_str());
  } else if (m == "setSize") {
    applySize(w, a);
  } else if (m == "center") {
    centre(w);
  } else if (m == "show" || m == "focus") {
    gtk_window_present(w);
  } else if (m == "minimize") {
    gtk_window_iconify(w);
  } else if (m == "maximize") {
    gtk_window_maximize(w);
  } else if (m == "unmaximize") {
    gtk_window_unmaximize(w);
  } else if (m == "isMaximized") {
    return plugin_reply(result, gtk_window_is_maximized(w) ? "true" : "false");
  } else if (m == "close") {
    gtk_window_close(w);
  } else if (m == "startDragging") {
    // The method call carries no button event, so the drag starts from the pointer's current root
    // coordinates, as if button 1 had been pressed there.
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  } else if (m == "getSize") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return plugin_reply(result, nlohmann::json{{"width", width}, {"height", height}}.dump().c_str());
  } else {
    return plugin_error(result, ("plumo/window_manager: unknown method " + m).c_str());
  }
  return plugin_reply(result, "null");
}

// Shared by the incoming method calls and the outgoing maximize events.
constexpr const char* kChannel = "plumo/window_manager";

gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer view) {
  // The signal also fires for other changes, such as focus or minimizing; the mask lets through
  // only a change of the maximized bit.
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    bool maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    velmara_view_send_event(GTK_WIDGET(view), kChannel, maximized ? "maximize" : "unmaximize", nullptr);
  }
  // Not consumed, so other handlers of the signal still run.
  return FALSE;
}

// Disconnecting matches both the function and the view it was connected with. Clearing the mark
// lets a later view in the same window be watched.
void unwatchWindow(GtkWidget* view, gpointer window) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onWindowState), view);
  g_object_set_data(G_OBJECT(window), "plumo-wm-watched", nullptr);
}

// Once per window. The view can outlive its window (its host holds a reference), so the handler
// is dropped when the view is destroyed, which happens while the window is still there.
void watchWindow(GtkWidget* view) {
  GtkWindow* w = windowOf(view);
  // The mark on the window makes repeat calls harmless: hierarchy-changed can fire after the
  // direct call has already connected, and a second handler would send each event twice.
  if (w == nullptr || g_object_get_data(G_OBJECT(w), "plumo-wm-watched") != nullptr) return;
  g_object_set_data(G_OBJECT(w), "plumo-wm-watched", GINT_TO_POINTER(1));
  g_signal_connect(w, "window-state-event", G_CALLBACK(onWindowState), view);
  g_signal_connect(view, "destroy", G_CALLBACK(unwatchWindow), w);
}

}  // namespace

// The view is the handler's user data, from which handle finds the window.
void window_manager_plugin_register(PlumoPluginRegistrar* registrar) {
  GtkWidget* view = plumo_registrar_get_view(registrar);
  plumo_registrar_set_method_handler(registrar, kChannel, handle, view);
  watchWindow(view);
  // In case the view is not in its window yet.
  g_signal_connect(view, "hierarchy-changed", G_CALLBACK(+[](GtkWidget* v, GtkWidget*, gpointer) { watchWindow(v); }),
                   nullptr);
}
