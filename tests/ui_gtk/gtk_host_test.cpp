// A real window (run under xvfb-run): a native text field placed over the layer takes typed
// text from synthetic key events and sits where the layout put it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/support/test_window.h"
#include "ui/focus.h"
#include "ui/gtk_host.h"
#include "ui/layout.h"
#include "ui/native_field.h"

namespace plumo::ui {
namespace {

// Runs the main loop until `done` holds, at most 5 s.
bool pumpUntil(const std::function<bool()>& done) { return plumo::test::loopUntil(done, std::chrono::seconds(5)); }

// Builds a key event that the caller must free with gdk_event_free. That call also releases the
// event's window, hence the extra reference taken here. The keycode is 38 whatever the keyval, so
// a press and a release made here always count as the same physical key.
GdkEvent* keyEvent(GtkWidget* window, GdkEventType type, guint keyval) {
  GdkEvent* ev = gdk_event_new(type);
  ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = keyval;
  ev->key.hardware_keycode = 38;
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  return ev;
}

// Sends a press and a release through gtk_main_do_event, GTK's own dispatch, so the key reaches
// whichever widget has the window's focus. The field must therefore be focused before this is
// called.
void typeKey(GtkWidget* window, guint keyval) {
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Takes the first keycode the current keymap offers for the keyval. If there is none, the
  // keycode stays at the zero gdk_event_new gave it. The returned array belongs to the caller, and
  // g_free accepts null.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) && n)
    ev->key.hardware_keycode = guint16(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  // The same event is sent again as the release, so keycode, window and device match the press.
  ev->type = GDK_KEY_RELEASE;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

TEST(GtkHost, TypedKeysReachTheNativeFieldAtItsLaidOutRectangle) {
  if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
  UiRoot root;
  auto ctrl = std::make_shared<TextFieldController>();
  std::vector<std::string> changes;
  ctrl->onChanged = [&](const std::string& t) { changes.push_back(t); };
  // With the 400 wide window, the padding leaves 400 - 30 - 30 = 340 for the stretched field. Its
  // top is the padding of 40 plus the 20 high spacer, which gives the 60 checked below.
  root.setContent(padding({30, 40, 30, 0}, column({sized(10, 20), textField({.controller = ctrl, .placeholder = "Name",
                                                                         .autofocus = true})},
                                                 0, MainAlign::start, CrossAlign::stretch)));
  plumo::test::TestWindow window(400, 300);
  GtkHost host(root);
  window.show(host.widget());
  GtkWidget* win = window.widget();

  // Keys typed before the widget is mapped and focused would go elsewhere, so the test stops here
  // if autofocus does not take effect.
  ASSERT_TRUE(pumpUntil([&] {
    GtkWidget* f = host.fieldWidget(*ctrl);
    return f && gtk_widget_get_mapped(f) && gtk_window_get_focus(GTK_WINDOW(win)) == f;
  }));
  GtkWidget* entry = host.fieldWidget(*ctrl);
  GtkAllocation a;
  // GTK reports a 1 by 1 allocation until the first layout, so a width above 1 means that real
  // numbers have arrived.
  pumpUntil([&] {
    gtk_widget_get_allocation(entry, &a);
    return a.width > 1;
  });
  int x = -1, y = -1;  // overlay children live in their own GdkWindow: translate
  gtk_widget_translate_coordinates(entry, host.widget(), 0, 0, &x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 60);
  EXPECT_EQ(a.width, 340);

  for (guint k : {GDK_KEY_h, GDK_KEY_i, GDK_KEY_exclam}) typeKey(win, k);
  pumpUntil([&] { return ctrl->text() == "hi!"; });
  EXPECT_EQ(ctrl->text(), "hi!");
  // The first change holds only the first letter, so the controller reports while typing goes on
  // and not just once at the end.
  EXPECT_EQ(changes.front(), "h");

  // The widget's focus reaches the controller, both ways.
  EXPECT_TRUE(pumpUntil([&] { return ctrl->focused(); }));
  gtk_window_set_focus(GTK_WINDOW(win), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return !ctrl->focused(); }));
  // Focus goes back to the field, so the text set from code arrives at a widget that was edited
  // and focused before.
  gtk_widget_grab_focus(entry);

  ctrl->setText("set from code");
  root.requestFrame();
  pumpUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "set from code"; });
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "set from code");

  // Removing the field from the tree removes the widget.
  root.setContent(box({}));
  // The widget may be gone after this, so entry is not used again.
  pumpUntil([&] { return host.fieldWidget(*ctrl) == nullptr; });
  EXPECT_EQ(host.fieldWidget(*ctrl), nullptr);
}

// GTK 3 marks no auto-repeat: a second press of a held keycode is the repeat, until its release
// or a focus loss.
TEST(GtkHost, APressOfAHeldKeyIsARepeat) {
  if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
  UiRoot root;
  std::vector<std::pair<bool, bool>> seen;  // (down, repeat)
  FocusProps keys;
  keys.autofocus = true;
  keys.onKey = [&](const KeyEvent& e) {
    seen.push_back({e.down, e.repeat});
    return true;
  };
  keys.child = box({});
  root.setContent(focusable(std::move(keys)));
  plumo::test::TestWindow window(-1, -1);
  GtkHost host(root);
  window.show(host.widget());
  GtkWidget* win = window.widget();
  // Before it is realized the drawing area has no GdkWindow, and the focus event below needs one.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_realized(host.drawingArea()); }));
  GtkWidget* area = host.drawingArea();
  auto send = [&](GdkEventType type) {
    GdkEvent* ev = keyEvent(win, type, GDK_KEY_a);
    // Handed straight to the drawing area, so the result does not depend on which widget the
    // window has focused.
    gtk_widget_event(area, ev);
    gdk_event_free(ev);
  };
  send(GDK_KEY_PRESS);
  send(GDK_KEY_PRESS);
  send(GDK_KEY_RELEASE);
  send(GDK_KEY_PRESS);
  // A focus-out made by hand, sent while the key is still held from the press before it.
  GdkEvent* out = gdk_event_new(GDK_FOCUS_CHANGE);
  out->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
  out->focus_change.in = FALSE;
  gtk_widget_event(area, out);
  gdk_event_free(out);
  send(GDK_KEY_PRESS);
  // Press, press, release, press gives first, repeat, up, first. The focus loss adds no entry of
  // its own, but it clears the held key: the last press counts as a first one although no release
  // came in between.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {false, false}, {true, false},
                                                      {true, false}}));
}

}  // namespace
}  // namespace plumo::ui
