#include "app/screens/app_host.h"

#include <memory>

#include "app/screens/root_screens.h"
#include "app/screens/window_buttons.h"
#include "ui/gtk_host.h"

namespace plumo::app {
namespace {

struct Hosted {
  ui::UiRoot root;
  std::unique_ptr<ui::GtkHost> host;
  // The window destroys the drawing area with the view; our reference keeps it a valid object
  // until the host is gone, since the host still talks to it (frames requested after a close).
  GtkWidget* area = nullptr;
  ~Hosted() {
    host.reset();
    if (area != nullptr) g_object_unref(area);
  }
};

constexpr const char* kKey = "plumo-ui-root";

}  // namespace

GtkWidget* createAppView() {
  auto* hosted = new Hosted();
  hosted->host = std::make_unique<ui::GtkHost>(hosted->root);
  hosted->root.setContent(withWindowButtons(startingScreen()));
  GtkWidget* widget = hosted->host->widget();
  hosted->area = GTK_WIDGET(g_object_ref(hosted->host->drawingArea()));
  gtk_widget_show(hosted->area);
  g_object_set_data(G_OBJECT(widget), kKey, hosted);
  // The host keeps its own reference to the widget, so the pair goes when the window destroys the
  // view; deleting runs from the main loop, outside the destroy signal.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                     g_object_set_data(G_OBJECT(w), kKey, nullptr);
                     g_idle_add(
                         [](gpointer h) -> gboolean {
                           delete static_cast<Hosted*>(h);
                           return G_SOURCE_REMOVE;
                         },
                         p);
                   }),
                   hosted);
  return widget;
}

ui::UiRoot* rootOfView(GtkWidget* view) {
  auto* hosted = static_cast<Hosted*>(g_object_get_data(G_OBJECT(view), kKey));
  return hosted ? &hosted->root : nullptr;
}

void showThemedRoot(GtkWidget* view, ui::El root) {
  if (ui::UiRoot* ui = rootOfView(view)) {
    ui->setContent(std::move(root));
    ui->requestFrame();
  }
}

void showRoot(GtkWidget* view, ui::El content) { showThemedRoot(view, withWindowButtons(std::move(content))); }

}  // namespace plumo::app
