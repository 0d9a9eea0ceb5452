/* Velmara's embedding API, used by plumo_shell: a project carrying the entry-point arguments, the
   view that hosts the app inside the runner's window, and the plugin registry of that view. */
#ifndef VELMARA_ENTRY_H
#define VELMARA_ENTRY_H

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelmaraProject VelmaraProject;
typedef struct PlumoPluginRegistrar PlumoPluginRegistrar;

/* Lets the first view take the loads the app's start-up would otherwise wait for (the engine
   library, the media framework) onto worker threads once it has drawn its first frame. For the
   instance that shows the window; without it nothing is loaded ahead. */
void velmara_prepare(void);

VelmaraProject* velmara_project_new(void);
/* Copies the NULL-terminated vector (the arguments after the program path). */
void velmara_project_set_entry_arguments(VelmaraProject* project, char** arguments);
void velmara_project_unref(VelmaraProject* project);

/* The view keeps its own reference to the project and runs the app's entry point once it is
   inside a window. */
GtkWidget* velmara_view_new(VelmaraProject* project);

/* A method-channel handler: answers TRUE with *result (JSON text, g_malloc'ed) or FALSE with
   *result holding an error text. */
typedef gboolean (*PlumoMethodHandler)(const char* method, const char* arguments_json, char** result,
                                       gpointer user_data);

PlumoPluginRegistrar* velmara_view_get_registrar_for_plugin(GtkWidget* view, const char* plugin_name);
void plumo_registrar_set_method_handler(PlumoPluginRegistrar* registrar, const char* channel,
                                        PlumoMethodHandler handler, gpointer user_data);
GtkWidget* plumo_registrar_get_view(PlumoPluginRegistrar* registrar);
void plumo_registrar_unref(PlumoPluginRegistrar* registrar);

/* Sends an event on a channel to the app's listeners, e.g. "maximize" on "plumo/window_manager".
   The registrar is gone after registration, so a plugin sends through the view it was given.
   arguments_json may be NULL (no arguments). Safe from any thread: delivery happens on the main
   loop's thread, at once when called there. */
void velmara_view_send_event(GtkWidget* view, const char* channel, const char* event, const char* arguments_json);

#ifdef __cplusplus
}
#endif

#endif
