/*
 * Gives a drawing area that belongs to a GtkHost an accessible whose children mirror the host's
 * element tree. GTK creates the object and areaInitialize attaches a bridge, which after each
 * frame rebuilds the semantic nodes and syncs them into an AtkTree. Readers' questions about
 * children go to that tree, which calls back into the bridge for screen positions, native fields
 * and actions. The bridge is detached when the widget is unset and deleted at finalize.
 */
#include "runner/accessibility/area_accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include "runner/accessibility/atk_tree.h"
#include "ui/gtk_host.h"
#include "ui/native_field.h"
#include "ui/semantic_tree.h"

namespace {

class AreaBridge;

}  // namespace

// The parent must come first, as GObject casts rely on it. The bridge stays null for an area
// without a GtkHost, so each use checks it.
struct PlumoAreaAccessible {
  GtkWidgetAccessible parent;
  AreaBridge* bridge;
};
struct PlumoAreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

G_DEFINE_TYPE(PlumoAreaAccessible, plumo_area_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

namespace {

using plumo::ui::GtkHost;

// Null once the widget is gone, although a reader may still hold the accessible.
GtkHost* hostOf(AtkObject* self) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(self));
  return w ? GtkHost::of(w) : nullptr;
}

class AreaBridge final : public plumo::runner::AtkTree::Host {
 public:
  explicit AreaBridge(AtkObject* self) : self_(self), tree_(self, *this) {}

  // The first sync is silent and fills the tree; later frames announce what was added or removed.
  void attach(GtkHost& host) {
    host.onFrameDone = [this] { frame(true); };
    frame(false);
  }
  void detach() {
    // The callback captures this bridge, so the host must let go of it before the bridge is
    // deleted.
    if (GtkHost* h = hostOf(self_)) h->onFrameDone = nullptr;
    tree_.clear();
  }
  void frame(bool announce) {
    GtkHost* h = hostOf(self_);
    if (!h) return;
    semantic_.build(h->root());
    tree_.sync(semantic_.nodes(), announce);
  }
  plumo::runner::AtkTree& tree() { return tree_; }

  // Gives the area's top left corner on the screen, or within its toplevel for other coordinate
  // types. An unrealised area has no window to ask, so it answers 0,0.
  plumo::ui::Point origin(AtkCoordType coords) override {
    GtkWidget* area = gtk_accessible_get_widget(GTK_ACCESSIBLE(self_));
    if (!area || !gtk_widget_get_realized(area)) return {};
    gint x = 0, y = 0;
    if (coords == ATK_XY_SCREEN) {
      gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
      // Without a window of its own the area reports its parent's, so its offset there is added: a
      // window at 100,50 and an allocation at 8,40 give 108,90.
      if (!gtk_widget_get_has_window(area)) {
        GtkAllocation a;
        gtk_widget_get_allocation(area, &a);
        x += a.x, y += a.y;
      }
    } else {
      gtk_widget_translate_coordinates(area, gtk_widget_get_toplevel(area), 0, 0, &x, &y);
    }
    return {double(x), double(y)};
  }

  // The accessible returned is borrowed from the widget; callers that hand it on must take their
  // own reference.
  AtkObject* nativeField(const plumo::ui::Node* source) override {
    GtkHost* h = hostOf(self_);
    if (!h) return nullptr;
    for (const plumo::ui::PlacedField& f : h->root().nativeFields().placed()) {
      if (f.node != source || !f.props->controller) continue;
      GtkWidget* w = h->fieldWidget(*f.props->controller);
      return w ? gtk_widget_get_accessible(w) : nullptr;
    }
    return nullptr;
  }

  void perform(const plumo::ui::Node* source, plumo::ui::SemanticAction action) override {
    struct Call {
      AtkObject* self;
      const plumo::ui::Node* source;
      plumo::ui::SemanticAction action;
    };
    // The action runs later from the idle loop, after the reader's call has returned. The
    // reference keeps the accessible alive until then, while the source is only a key to look up
    // and may no longer exist.
    auto* call = new Call{ATK_OBJECT(g_object_ref(self_)), source, action};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          // The node is looked up afresh: it may have gone since the reader saw it.
          if (GtkHost* h = hostOf(c->self)) plumo::ui::performSemanticAction(h->root(), c->source, c->action);
          return G_SOURCE_REMOVE;
        },
        call,
        [](gpointer data) {
          // GLib runs this when the idle source is removed, even if the action never ran, so the
          // reference and the call are freed once.
          auto* c = static_cast<Call*>(data);
          g_object_unref(c->self);
          delete c;
        });
  }

 private:
  AtkObject* self_;
  plumo::runner::AtkTree tree_;
  plumo::ui::SemanticTree semantic_;
};

AreaBridge* bridgeOf(AtkObject* obj) { return reinterpret_cast<PlumoAreaAccessible*>(obj)->bridge; }

}  // namespace

static void areaInitialize(AtkObject* obj, gpointer data) {
  ATK_OBJECT_CLASS(plumo_area_accessible_parent_class)->initialize(obj, data);
  GtkHost* host = GTK_IS_WIDGET(data) ? GtkHost::of(GTK_WIDGET(data)) : nullptr;
  if (!host) return;
  // It takes the keyboard, so readers must be able to say what it is.
  obj->role = ATK_ROLE_DRAWING_AREA;
  atk_object_set_name(obj, "Plumo");
  auto* self = reinterpret_cast<PlumoAreaAccessible*>(obj);
  self->bridge = new AreaBridge(obj);
  self->bridge->attach(*host);
}

static gint areaChildren(AtkObject* obj) {
  AreaBridge* b = bridgeOf(obj);
  return b ? b->tree().childCount() : 0;
}

// ATK expects ref_child to give the caller a reference of its own, so the tree's borrowed pointer
// is referenced here.
static AtkObject* areaRefChild(AtkObject* obj, gint i) {
  AreaBridge* b = bridgeOf(obj);
  AtkObject* c = b ? b->tree().child(i) : nullptr;
  return c ? ATK_OBJECT(g_object_ref(c)) : nullptr;
}

static void areaWidgetUnset(GtkAccessible* acc) {
  if (AreaBridge* b = bridgeOf(ATK_OBJECT(acc))) b->detach();
  if (GTK_ACCESSIBLE_CLASS(plumo_area_accessible_parent_class)->widget_unset)
    GTK_ACCESSIBLE_CLASS(plumo_area_accessible_parent_class)->widget_unset(acc);
}

static void areaFinalize(GObject* obj) {
  auto* self = reinterpret_cast<PlumoAreaAccessible*>(obj);
  // Must precede the parent's finalize, which ends the instance. Deleting null is fine for an area
  // that never got a bridge.
  delete self->bridge;
  self->bridge = nullptr;
  G_OBJECT_CLASS(plumo_area_accessible_parent_class)->finalize(obj);
}

static void plumo_area_accessible_class_init(PlumoAreaAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->initialize = areaInitialize;
  ATK_OBJECT_CLASS(klass)->get_n_children = areaChildren;
  ATK_OBJECT_CLASS(klass)->ref_child = areaRefChild;
  GTK_ACCESSIBLE_CLASS(klass)->widget_unset = areaWidgetUnset;
  G_OBJECT_CLASS(klass)->finalize = areaFinalize;
}

static void plumo_area_accessible_init(PlumoAreaAccessible* self) { self->bridge = nullptr; }

namespace plumo::runner {

// The type is set on the shared GtkDrawingArea class, so every drawing area made later gets it;
// areaInitialize decides which of them get a bridge.
void installAccessibility() {
  // Kept for the program's life: the class must stay while drawing areas exist.
  auto* klass = GTK_WIDGET_CLASS(g_type_class_ref(GTK_TYPE_DRAWING_AREA));
  gtk_widget_class_set_accessible_type(klass, plumo_area_accessible_get_type());
}

}  // namespace plumo::runner
