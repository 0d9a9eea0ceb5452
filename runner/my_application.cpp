/*
 * Runs the GTK application so that one process shows one window with the Velmara view inside it.
 * my_application_new chooses between a unique and a separate instance, then the command-line
 * handler keeps the arguments, registers the application and activates it. Where registering makes
 * this process the primary instance, startup prepares the engine and accessibility, and the first
 * activation builds window, view and plugins. A later launch that finds a primary instance only
 * forwards its activation, which raises the existing window. The arguments must be stored before
 * activation, because activate hands them to the project.
 */
#include "runner/my_application.h"

#include <cstdio>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "app/platform/relaunch.h"
#include "runner/accessibility/area_accessible.h"
#include "velmara/velmara_entry.h"
#include "runner/plugins/plugins.h"

struct _MyApplication {
  GtkApplication parent_instance;
  // NULL-terminated copy owned by this object: filled by the command-line handler, read by
  // activate, freed in dispose.
  char** entry_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

// An id per desktop login; non-unique instances (PLUMO_DATA_DIR) own no bus name.
constexpr const char* kApplicationId = "app.plumo.Shell";

// On an X11 screen the header bar is used only when the window manager calls itself "GNOME Shell";
// others get a plain title. Any other backend takes the final true.
bool useHeaderBar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm = gdk_x11_screen_get_window_manager_name(screen);
    return g_strcmp0(wm, "GNOME Shell") == 0;
  }
#else
  (void)window;
#endif
  return true;
}

}  // namespace

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  // Activation can come again, from this process or a later launch, so an existing window is
  // raised instead of building a second.
  if (windows != nullptr) {
    gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  if (useHeaderBar(window)) {
    GtkHeaderBar* header = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header));
    gtk_header_bar_set_title(header, "Plumo");
    gtk_header_bar_set_show_close_button(header, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header));
  } else {
    gtk_window_set_title(window, "Plumo");
  }
  gtk_window_set_default_size(window, 1280, 720);
  gtk_widget_show(GTK_WIDGET(window));

  VelmaraProject* project = velmara_project_new();
  velmara_project_set_entry_arguments(project, self->entry_arguments);
  GtkWidget* view = velmara_view_new(project);
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The view is already in the window here, so the window plugin finds its toplevel at once.
  register_plugins(view);
  // The view is a container: the keyboard goes to the first widget in it that takes it.
  gtk_widget_child_focus(view, GTK_DIR_TAB_FORWARD);
  velmara_project_unref(project);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // The + 1 drops the program name: {"plumo_shell", "a"} is stored as {"a"}.
  self->entry_arguments = g_strdupv(*arguments + 1);

  // After a restart the old instance may still hold the name; registering now would only raise it.
  bool unique = (g_application_get_flags(application) & G_APPLICATION_NON_UNIQUE) == 0;
  plumo::app::awaitRelaunchedPredecessor(unique ? g_application_get_application_id(application) : nullptr);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  if (g_application_get_is_remote(application)) {
    // Raw UTF-8: g_printerr would turn the dash into "?" under a non-UTF-8 locale.
    fputs("plumo is already running — raised its window. Set PLUMO_DATA_DIR to run a second, separate instance.\n",
          stderr);
  }
  g_application_activate(application);
  *exit_status = 0;
  // TRUE means the command line is fully handled, so GApplication does no parsing or activation of
  // its own.
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  velmara_prepare();  // only the instance that shows the window starts up
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
  // Comes after the parent's startup, which initialises GTK, and before activate creates the
  // window.
  plumo::runner::installAccessibility();
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose may run more than once; clearing the pointer makes a repeat harmless.
  g_clear_pointer(&self->entry_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  g_set_prgname("plumo_shell");
  const gchar* dataDir = g_getenv("PLUMO_DATA_DIR");
  bool separate = dataDir != nullptr && dataDir[0] != '\0';
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", kApplicationId, "flags",
                                     separate ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS, nullptr));
}
