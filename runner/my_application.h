// The runner's GtkApplication: single-instance rule, window and title bar, hand-over to Velmara.
#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new();
