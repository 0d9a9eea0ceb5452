#include "app/screens/app_host.h"

#include <memory>

#include "app/screens/root_screens.h"
#include "ui/gtk_host.h"

namespace plumo::app {
namespace {

struct Hosted {
  ui::UiRoot root;
  std::unique_ptr<ui::GtkHost> host;
};

constexpr const char* kKey = "plumo-ui-root";

}  // namespace

GtkWidget* createAppView() {
  auto* hosted = new Hosted();
  hosted->host = std::make_unique<ui::GtkHost>(hosted->root);
  hosted->root.setContent(startingScreen());
  GtkWidget* widget = hosted->host->widget();
  // The widget owns the root and host; they go with it.
  g_object_set_data_full(G_OBJECT(widget), kKey, hosted, [](gpointer p) { delete static_cast<Hosted*>(p); });
  return widget;
}

ui::UiRoot* rootOfView(GtkWidget* view) {
  auto* hosted = static_cast<Hosted*>(g_object_get_data(G_OBJECT(view), kKey));
  return hosted ? &hosted->root : nullptr;
}

void showRoot(GtkWidget* view, ui::El content) {
  if (ui::UiRoot* root = rootOfView(view)) {
    root->setContent(std::move(content));
    root->requestFrame();
  }
}

}  // namespace plumo::app
