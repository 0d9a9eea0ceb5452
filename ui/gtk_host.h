// The GTK side of the layer: one GtkDrawingArea per window, inside a GtkOverlay that holds the
// native text fields at the rectangles the layout gives them. It turns GDK input into the
// layer's pointer and key events, draws frames on demand and keeps the cursor in step.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <memory>

#include <gtk/gtk.h>

#include "ui/root.h"

namespace plumo::ui {

class TextFieldController;

class GtkHost {
 public:
  explicit GtkHost(UiRoot& root);
  ~GtkHost();
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // The widget to put in a window (a GtkOverlay holding the drawing area).
  GtkWidget* widget() const { return overlay_; }
  GtkWidget* drawingArea() const { return area_; }
  // The native widget placed for a field's controller, or null.
  GtkWidget* fieldWidget(const TextFieldController& c) const;
  // Places, moves and removes native fields to match the last layout.
  void syncFields();
  UiRoot& root() const { return root_; }
  // The host of a drawing area made by a host, or null (for the area's accessible).
  static GtkHost* of(GtkWidget* area);
  // Called after each frame is laid out (and painted, when shown): the accessibility bridge.
  std::function<void()> onFrameDone;

  // Turns a GDK event into the layer's input; true when it was used.
  bool handle(GdkEvent* e);
  // Gives the window's keyboard to the drawing area.
  void focusArea();
  struct Field;  // one placed native field (public for the GTK signal callbacks)

 private:
  static gboolean onDraw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean onEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onChildPosition(GtkOverlay*, GtkWidget*, GdkRectangle*, gpointer self);
  void updateCursor();

  UiRoot& root_;
  GtkWidget* overlay_;
  GtkWidget* area_;
  std::map<Node*, std::unique_ptr<Field>> fields_;
  std::string cursorName_ = "default";
  // GTK 3 marks no auto-repeat: a press of a keycode already held is one.
  std::set<guint16> heldKeys_;
  // Stylus side buttons held now, reported with every pen event.
  uint32_t stylusHeld_ = 0;
  guint idle_ = 0;
};

}  // namespace plumo::ui
