/*
 * Connects a UiRoot to GTK 3 in both directions. GDK events go through GtkHost::handle, which
 * translates them and dispatches them to the root. The root's callbacks queue redraws, and after a
 * paint or an idle flush syncFields matches the native text widgets to the fields the root has
 * placed. Each Field ties one widget to its controller: typing goes from widget to controller, and
 * syncFields pushes the controller's text back. Signal handlers carry raw Field and host pointers,
 * so teardown has to disconnect them before those objects are freed.
 */
#include "ui/gtk_host.h"

#include <algorithm>
#include <cmath>

#include "ui/focus.h"
#include "ui/input.h"
#include "ui/native_field.h"

namespace plumo::ui {

struct GtkHost::Field {
  GtkHost* host = nullptr;
  GtkWidget* outer = nullptr;  // what sits in the overlay (entry, or scrolled window of a text view)
  GtkWidget* editor = nullptr;
  std::shared_ptr<TextFieldController> controller;
  Rect rect;
  bool multiline = false;
  bool pushing = false;  // we are setting the widget's text: ignore its change signal

  // The entry keeps ownership of its string, while the text buffer returns a new one that must be
  // freed. Once the widget is destroyed the result is empty.
  std::string widgetText() const {
    if (!editor) return {};
    if (!multiline) return gtk_entry_get_text(GTK_ENTRY(editor));
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
    std::string out = t;
    g_free(t);
    return out;
  }
  void setWidgetText(const std::string& t) {
    // Text that came from typing is already in the widget when syncFields pushes it back. Stopping
    // here keeps a text view from having its whole buffer replaced, which would lose the cursor
    // position.
    if (!editor || widgetText() == t) return;
    // Replacing a buffer deletes the old text and then inserts the new, so the change signal can
    // fire with the text half replaced. The flag keeps that state from reaching the controller.
    pushing = true;
    if (multiline) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor)), t.c_str(), -1);
    else gtk_entry_set_text(GTK_ENTRY(editor), t.c_str());
    pushing = false;
  }
};

namespace {

void onEntryChanged(GtkWidget*, gpointer data) {
  auto* f = static_cast<GtkHost::Field*>(data);
  if (!f->pushing) f->controller->setText(f->widgetText());
}
void onBufferChanged(GtkTextBuffer*, gpointer data) { onEntryChanged(nullptr, data); }
// The window can go (and its widgets with it) before the host does: the field then holds nothing.
void onFieldDestroyed(GtkWidget*, gpointer data) {
  auto* f = static_cast<GtkHost::Field*>(data);
  f->editor = f->outer = nullptr;
}
// Removes the handlers on both widgets that carry this Field as their data. For an entry the two
// pointers are the same widget, and the second call finds nothing left.
void forgetField(GtkHost::Field& f) {
  if (f.editor) g_signal_handlers_disconnect_by_data(f.editor, &f);
  if (f.outer) g_signal_handlers_disconnect_by_data(f.outer, &f);
}
// The window's focus widget, which GTK tracks also while the window itself is inactive.
void onFocusChange(GObject* widget, GParamSpec*, gpointer data) {
  auto* f = static_cast<GtkHost::Field*>(data);
  if (f->controller) f->controller->setFocused(gtk_widget_is_focus(GTK_WIDGET(widget)));
}
// Keys a native field does not keep: Escape closes the field's sheet, Tab leaves the field.
// (A text view keeps Tab: it is typed there.)
gboolean onFieldKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* f = static_cast<GtkHost::Field*>(data);
  // GTK reports Shift+Tab as ISO_Left_Tab, so both keyvals must be tested to catch leaving the
  // field backwards.
  bool tab = !f->multiline && (e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_ISO_Left_Tab);
  if (e->keyval != GDK_KEY_Escape && !tab) return FALSE;
  // Focus moves on the press only, before the key is dispatched, so the root handles Tab with the
  // keyboard already on the drawing area.
  if (tab && e->type == GDK_KEY_PRESS) f->host->focusArea();
  // When the root does not use the key, FALSE lets GTK go on with its own handling.
  return f->host->handle(reinterpret_cast<GdkEvent*>(e)) ? TRUE : FALSE;
}
void onActivate(GtkEntry*, gpointer data) {
  auto* f = static_cast<GtkHost::Field*>(data);
  if (f->controller->onSubmitted) f->controller->onSubmitted(f->controller->text());
}

PointerKind kindOf(GdkEvent* e) {
  GdkDevice* d = gdk_event_get_source_device(e);
  // An event without a source device counts as a mouse, as do touchpads and other device types not
  // listed.
  switch (d ? gdk_device_get_source(d) : GDK_SOURCE_MOUSE) {
    case GDK_SOURCE_PEN: return PointerKind::pen;
    case GDK_SOURCE_ERASER: return PointerKind::eraser;
    case GDK_SOURCE_TOUCHSCREEN: return PointerKind::touch;
    default: return PointerKind::mouse;
  }
}

uint32_t modifiersOf(guint state) {
  uint32_t m = 0;
  if (state & GDK_SHIFT_MASK) m |= kShift;
  if (state & GDK_CONTROL_MASK) m |= kCtrl;
  if (state & GDK_MOD1_MASK) m |= kAlt;
  if (state & (GDK_META_MASK | GDK_SUPER_MASK)) m |= kMeta;
  return m;
}

uint32_t buttonsOf(guint state) {
  uint32_t b = 0;
  if (state & GDK_BUTTON1_MASK) b |= kPrimaryButton;
  // GDK numbers the middle button 2 and the right button 3, hence the crossed order here.
  if (state & GDK_BUTTON3_MASK) b |= kSecondaryButton;
  if (state & GDK_BUTTON2_MASK) b |= kMiddleButton;
  return b;
}

}  // namespace

GtkHost::GtkHost(UiRoot& root) : root_(root), overlay_(gtk_overlay_new()), area_(gtk_drawing_area_new()) {
  // Takes over the floating reference, so overlay_ stays a valid object even after the window that
  // contains it is destroyed. The destructor gives this reference back.
  g_object_ref_sink(overlay_);
  gtk_container_add(GTK_CONTAINER(overlay_), area_);
  // A drawing area does not accept focus by default, and without this the grabs below and in
  // focusArea would do nothing.
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_TOUCH_MASK | GDK_KEY_PRESS_MASK |
                                   GDK_KEY_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK |
                                   GDK_FOCUS_CHANGE_MASK);
  // Every pointer sample counts for ink: GDK would otherwise merge queued motion events.
  g_signal_connect(area_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     // Compression is set per GdkWindow, which exists only once the widget is
                     // realized, so this cannot be done in the constructor body.
                     gdk_window_set_event_compression(gtk_widget_get_window(w), FALSE);
                     GtkWidget* top = gtk_widget_get_toplevel(w);
                     if (gtk_widget_get_realized(top)) gdk_window_set_event_compression(gtk_widget_get_window(top), FALSE);
                   }),
                   nullptr);
  // Keys reach the app from the first frame, before any pointer press: the area takes the
  // window's focus when it is shown and the window has none elsewhere.
  g_signal_connect(area_, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     GtkWidget* top = gtk_widget_get_toplevel(w);
                     GtkWidget* has = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
                     if (!has || !gtk_widget_get_can_focus(has)) gtk_widget_grab_focus(w);
                   }),
                   nullptr);
  g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(area_, "event", G_CALLBACK(onEvent), this);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(onChildPosition), this);
  root_.onFrameRequested = [this] {
    gtk_widget_queue_draw(area_);
    // Layout may have moved fields even when nothing is drawn yet (a hidden window).
    if (!idle_)
      idle_ = g_idle_add(
          [](gpointer self) -> gboolean {
            auto* h = static_cast<GtkHost*>(self);
            // Cleared before flush, so that a frame requested during the flush can schedule a new
            // idle call. While the id is nonzero, further requests share the one already pending.
            h->idle_ = 0;
            h->root_.flush();
            h->syncFields();
            if (h->onFrameDone && !gtk_widget_is_drawable(h->area_)) h->onFrameDone();  // else after the draw
            return G_SOURCE_REMOVE;
          },
          this);
  };
  // A pen sample changes a few pixels: GTK clips the frame to the area, which the tree's paint and
  // every layer then keep within.
  root_.onAreaRequested = [this](Rect r) {
    // Rounds outwards to whole pixels. With x 10.9 and width 5.2 the right edge is 16.1, so the
    // area runs from 10 to 17, 7 pixels wide. Rounding up the width alone would give 6 and miss
    // the last column.
    int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
    gtk_widget_queue_draw_area(area_, x0, y0, static_cast<int>(std::ceil(r.right())) - x0,
                               static_cast<int>(std::ceil(r.bottom())) - y0);
  };
  root_.nativeFields().onChanged = [this] { syncFields(); };
  // Lets GtkHost::of find the host from the bare widget. The destructor resets it to null.
  g_object_set_data(G_OBJECT(area_), "plumo-gtk-host", this);
}

GtkHost* GtkHost::of(GtkWidget* area) { return static_cast<GtkHost*>(g_object_get_data(G_OBJECT(area), "plumo-gtk-host")); }

GtkHost::~GtkHost() {
  // A pending idle call holds a raw pointer to this host and must not run after it is gone.
  if (idle_) g_source_remove(idle_);
  // These callbacks capture this host, and the root outlives it, so they are cleared before
  // anything is torn down.
  root_.onFrameRequested = nullptr;
  root_.onAreaRequested = nullptr;
  root_.nativeFields().onChanged = nullptr;
  onFrameDone = nullptr;
  g_object_set_data(G_OBJECT(area_), "plumo-gtk-host", nullptr);
  for (auto& [n, f] : fields_) forgetField(*f);
  fields_.clear();
  g_signal_handlers_disconnect_by_data(area_, this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  // Destroying takes the overlay out of its window and destroys its children; the unref then drops
  // the reference taken in the constructor.
  gtk_widget_destroy(overlay_);
  g_object_unref(overlay_);
}

void GtkHost::focusArea() { gtk_widget_grab_focus(area_); }

// Matches by the controller's address. The result is also null when the field is known but its
// widget was destroyed with the window.
GtkWidget* GtkHost::fieldWidget(const TextFieldController& c) const {
  for (auto& [n, f] : fields_)
    if (f->controller.get() == &c) return f->editor;
  return nullptr;
}

// Works in two passes: first it drops fields whose node is no longer placed, then it creates or
// updates one Field for each placed node. Fields are keyed by node, so a widget keeps its cursor
// and focus for as long as its node stays placed.
void GtkHost::syncFields() {
  const auto& placed = root_.nativeFields().placed();
  for (auto it = fields_.begin(); it != fields_.end();) {
    bool live = std::any_of(placed.begin(), placed.end(), [&](const PlacedField& p) { return p.node == it->first; });
    if (live) {
      ++it;
      continue;
    }
    // Disconnecting first means the destroy below does not run onFieldDestroyed, and the widget
    // pointers stay set for the focus check and the destroy call.
    forgetField(*it->second);
    // A field that goes with the keyboard (its sheet closed) hands it back to the app.
    bool hadFocus = it->second->editor && gtk_widget_has_focus(it->second->editor);
    // Focus is read before this because a destroyed widget no longer holds it.
    if (it->second->outer) gtk_widget_destroy(it->second->outer);
    if (hadFocus) focusArea();
    it = fields_.erase(it);
  }
  for (const PlacedField& p : placed) {
    auto& slot = fields_[p.node];
    // Multiline, placeholder, obscure and autofocus are read only here, when the widget is made. A
    // later change to them on the same node has no effect, whereas controller, text and rectangle
    // are refreshed on each sync.
    if (!slot) {
      slot = std::make_unique<Field>();
      Field& f = *slot;
      f.multiline = p.props->multiline;
      if (f.multiline) {
        f.editor = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(f.editor), GTK_WRAP_WORD_CHAR);
        // The text view scrolls inside its own window, so the outer widget is what gets placed
        // while the editor holds text and focus. For an entry both are the same widget.
        f.outer = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(f.outer), f.editor);
        g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.editor)), "changed", G_CALLBACK(onBufferChanged), &f);
      } else {
        f.editor = f.outer = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(f.editor), p.props->placeholder.c_str());
        if (!p.props->placeholder.empty())  // what a reader calls the field
          atk_object_set_name(gtk_widget_get_accessible(f.editor), p.props->placeholder.c_str());
        gtk_entry_set_visibility(GTK_ENTRY(f.editor), !p.props->obscure);
        g_signal_connect(f.editor, "changed", G_CALLBACK(onEntryChanged), &f);
        g_signal_connect(f.editor, "activate", G_CALLBACK(onActivate), &f);
      }
      // This can fire from the autofocus grab below, before the controller is set, which is why
      // onFocusChange tests for a null controller.
      g_signal_connect(f.editor, "notify::is-focus", G_CALLBACK(onFocusChange), &f);
      f.host = this;
      g_signal_connect(f.editor, "key-press-event", G_CALLBACK(onFieldKey), &f);
      // Releases take the same path as presses so that heldKeys_ forgets the key. Otherwise the
      // next Escape press would count as a repeat.
      g_signal_connect(f.editor, "key-release-event", G_CALLBACK(onFieldKey), &f);
      g_signal_connect(f.outer, "destroy", G_CALLBACK(onFieldDestroyed), &f);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), f.outer);
      gtk_widget_show_all(f.outer);
      if (p.props->autofocus) gtk_widget_grab_focus(f.editor);
    }
    slot->controller = p.props->controller;
    // A focus taken before the controller was attached (autofocus) reaches it here.
    if (slot->controller && slot->editor) slot->controller->setFocused(gtk_widget_is_focus(slot->editor));
    // The widget was destroyed while its node is still placed. The slot exists, so no new widget
    // is made, and there is nothing to fill or move.
    if (!slot->outer) continue;
    slot->setWidgetText(slot->controller->text());
    if (!(slot->rect == p.rect)) {
      // Stored before the resize is queued, because the new allocation makes the overlay call
      // onChildPosition, which reads this rectangle.
      slot->rect = p.rect;
      gtk_widget_queue_resize(slot->outer);
    }
  }
}

gboolean GtkHost::onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  for (auto& [n, f] : h->fields_) {
    if (f->outer != child) continue;
    out->x = int(std::lround(f->rect.x));
    out->y = int(std::lround(f->rect.y));
    // At least one pixel each way, so a field laid out with zero height still gets a valid
    // allocation. A width of 99.7 becomes 100.
    out->width = std::max(1, int(std::lround(f->rect.width)));
    out->height = std::max(1, int(std::lround(f->rect.height)));
    return TRUE;
  }
  // For a child that is no placed field, GTK falls back to its own positioning.
  return FALSE;
}

gboolean GtkHost::onDraw(GtkWidget* w, cairo_t* cr, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  // The root gets the current allocation before it paints, so a resized window is drawn at its new
  // size. Fields are synced after the paint, and onFrameDone runs last, when both are up to date.
  h->root_.resize({double(gtk_widget_get_allocated_width(w)), double(gtk_widget_get_allocated_height(w))});
  h->root_.paint(cr);
  h->syncFields();
  if (h->onFrameDone) h->onFrameDone();
  return TRUE;
}

gboolean GtkHost::onEvent(GtkWidget*, GdkEvent* e, gpointer self) { return static_cast<GtkHost*>(self)->handle(e); }

// Reached from the area's event signal and, for Escape and Tab, from onFieldKey. Pointer events
// that get translated return true whatever the root does with them; for keys the root's answer is
// returned, and other events are left to GTK.
bool GtkHost::handle(GdkEvent* e) {
  PointerEvent p;
  double x = 0, y = 0;
  gdk_event_get_coords(e, &x, &y);
  p.position = {x, y};
  p.kind = kindOf(e);
  double pressure = 1;
  // A device without a pressure axis leaves the event's default pressure untouched.
  if (gdk_event_get_axis(e, GDK_AXIS_PRESSURE, &pressure)) p.pressure = std::clamp(pressure, 0.0, 1.0);
  GdkModifierType state{};
  gdk_event_get_state(e, &state);
  // GDK's state describes the buttons as they were before this event: a first press does not yet
  // show its own button. The press and release case therefore sets the buttons itself.
  p.buttons = buttonsOf(state);
  bool pointerEvent = true;
  switch (e->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      guint b = e->button.button;
      p.phase = e->type == GDK_BUTTON_PRESS ? PointerPhase::down : PointerPhase::up;
      if (p.kind == PointerKind::pen || p.kind == PointerKind::eraser) {
        p.buttons = kPrimaryButton;
        // Stylus side buttons arrive as buttons 2 and 3 while the tip is the first. Their press
        // or release changes what is held; it is a move of the pen, not a touch of the tip.
        if (b == 2 || b == 3) {
          uint32_t bit = b == 2 ? kBarrelButton : kSecondBarrelButton;
          stylusHeld_ = p.phase == PointerPhase::down ? stylusHeld_ | bit : stylusHeld_ & ~bit;
          // The state still tells whether the tip is down, since this event concerns a side
          // button. Pressing one in mid-stroke gives a move with the primary button held; with the
          // tip lifted it gives a hover with no buttons. In neither case does the focus grab below
          // run.
          bool tipDown = (state & GDK_BUTTON1_MASK) != 0;
          p.phase = tipDown ? PointerPhase::move : PointerPhase::hover;
          p.buttons = tipDown ? kPrimaryButton : 0;
        }
      } else {
        // Names the one button that changed, not the set of buttons held.
        p.buttons = b == 3 ? kSecondaryButton : b == 2 ? kMiddleButton : kPrimaryButton;
      }
      if (p.phase == PointerPhase::down) gtk_widget_grab_focus(area_);
      break;
    }
    case GDK_MOTION_NOTIFY:
      // Side buttons are masked out, so a pen moving with only a side button held is a hover and
      // not a drag. They are reported through stylusButtons instead.
      if (p.kind == PointerKind::pen || p.kind == PointerKind::eraser) p.buttons &= kPrimaryButton;
      p.phase = p.buttons ? PointerPhase::move : PointerPhase::hover;
      break;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      p.kind = PointerKind::touch;
      // The sequence stays the same from begin to end, so all events of one finger share an id. A
      // sequence value of 4 gives pointer 5.
      p.pointer = int(GPOINTER_TO_INT(gdk_event_get_event_sequence(e))) + 1;
      p.phase = e->type == GDK_TOUCH_BEGIN ? PointerPhase::down
              : e->type == GDK_TOUCH_UPDATE ? PointerPhase::move
              : e->type == GDK_TOUCH_END    ? PointerPhase::up
                                            : PointerPhase::cancel;
      p.buttons = kPrimaryButton;
      break;
    case GDK_SCROLL: {
      p.phase = PointerPhase::scroll;
      double dx = 0, dy = 0;
      constexpr double kWheelStep = 48;  // logical pixels per wheel click
      // Smooth scrolling supplies fractional deltas: a dy of 0.5 scrolls 24 pixels. Events without
      // deltas carry only a direction and scroll one full step of 48.
      if (gdk_event_get_scroll_deltas(e, &dx, &dy)) {
        p.scrollDelta = {dx * kWheelStep, dy * kWheelStep};
      } else {
        GdkScrollDirection dir{};
        gdk_event_get_scroll_direction(e, &dir);
        p.scrollDelta = {dir == GDK_SCROLL_LEFT ? -kWheelStep : dir == GDK_SCROLL_RIGHT ? kWheelStep : 0,
                         dir == GDK_SCROLL_UP ? -kWheelStep : dir == GDK_SCROLL_DOWN ? kWheelStep : 0};
      }
      break;
    }
    case GDK_LEAVE_NOTIFY:
      p.phase = PointerPhase::hover;
      p.position = {-1e9, -1e9};  // nowhere: every hover region is left
      break;
    case GDK_FOCUS_CHANGE:
      if (!e->focus_change.in) heldKeys_.clear();  // their releases go elsewhere
      return false;
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      pointerEvent = false;
      KeyEvent k;
      k.down = e->type == GDK_KEY_PRESS;
      if (k.down) {
        // Inserting fails when the keycode is already held, which marks the press as a repeat. The
        // hardware keycode is used because the keyval can change between press and release, as
        // when Shift goes down in between.
        k.repeat = !heldKeys_.insert(e->key.hardware_keycode).second;
      } else {
        heldKeys_.erase(e->key.hardware_keycode);
      }
      k.keyval = e->key.keyval;
      k.modifiers = modifiersOf(e->key.state);
      gunichar u = gdk_keyval_to_unicode(e->key.keyval);
      // Combinations with Ctrl, Alt or Meta carry no text, so a shortcut is not also typed as a
      // letter. Shift is allowed, since the keyval already reflects it.
      if (u && !(k.modifiers & (kCtrl | kAlt | kMeta))) {
        // g_unichar_to_utf8 writes at most 6 bytes and no terminator; the zeroed buffer supplies
        // it.
        char buf[8] = {};
        g_unichar_to_utf8(u, buf);
        k.text = buf;
      }
      return root_.dispatchKey(k);
    }
    default: return false;
  }
  if (p.kind == PointerKind::pen || p.kind == PointerKind::eraser) p.stylusButtons = stylusHeld_;
  if (pointerEvent) root_.dispatchPointer(p);
  // Runs after the dispatch, because handling the event can change which cursor the root wants.
  updateCursor();
  return true;
}

void GtkHost::updateCursor() {
  std::string name = root_.cursor();
  // This is called after each dispatched pointer event, so an unchanged name returns before a new
  // cursor is created.
  if (name == cursorName_) return;
  cursorName_ = name;
  GdkWindow* win = gtk_widget_get_window(area_);
  if (!win) return;
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(win), name.c_str());
  gdk_window_set_cursor(win, c);
  // The window keeps its own reference. An unknown name yields a null cursor, which makes the
  // window use its parent's.
  if (c) g_object_unref(c);
}

}  // namespace plumo::ui
