// The drawing area's accessible in a real window (run under xvfb-run): it holds the element tree,
// follows it after each frame, and places it on the screen where the window is.
#include "runner/accessibility/area_accessible.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/test_window.h"
#include "ui/gtk_host.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"

namespace plumo::runner {
namespace {

bool pumpUntil(const std::function<bool()>& done) { return plumo::test::loopUntil(done, std::chrono::seconds(5)); }

ui::El button(const std::string& label, int* taps) {
  ui::BoxProps b;
  b.width = 100;
  b.height = 40;
  b.semanticRole = "button";
  b.semanticLabel = label;
  return ui::keyed(label, ui::gestures({.behavior = ui::HitBehavior::opaque,
                                        .onTap = [taps](ui::Point) { ++*taps; },
                                        .child = ui::box(std::move(b))}));
}

std::string nameAt(AtkObject* parent, int i) {
  AtkObject* c = atk_object_ref_accessible_child(parent, i);
  if (!c) return "";
  std::string n = atk_object_get_name(c);
  g_object_unref(c);
  return n;
}

TEST(AreaAccessible, TheAreaHoldsTheElementTreeAndFollowsIt) {
  if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
  installAccessibility();
  int taps = 0;
  auto name = std::make_shared<ui::TextFieldController>();
  ui::El field = ui::keyed("name", ui::textField({.controller = name, .placeholder = "Name"}));
  ui::UiRoot root;
  root.setContent(ui::padding({20, 30, 0, 0}, ui::column({button("Pen", &taps), button("Eraser", &taps), field}, 0, ui::MainAlign::start, ui::CrossAlign::start)));
  plumo::test::TestWindow window(400, 300);
  AtkObject* held = nullptr;
  {
    ui::GtkHost host(root);
    window.show(host.widget());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(host.drawingArea()) && !root.needsFrame(); }));

    AtkObject* area = gtk_widget_get_accessible(host.drawingArea());
    ASSERT_EQ(atk_object_get_n_accessible_children(area), 3);
    EXPECT_EQ(nameAt(area, 0), "Pen");
    EXPECT_EQ(nameAt(area, 1), "Eraser");
    // The native entry GTK makes accessible, in its place in the tree.
    AtkObject* entry = atk_object_ref_accessible_child(area, 2);
    ASSERT_TRUE(GTK_IS_ACCESSIBLE(entry));
    EXPECT_EQ(gtk_accessible_get_widget(GTK_ACCESSIBLE(entry)), host.fieldWidget(*name));
    EXPECT_TRUE(ATK_IS_EDITABLE_TEXT(entry));
    g_object_unref(entry);

    AtkObject* pen = atk_object_ref_accessible_child(area, 0);
    gint ax, ay, px, py, w, h;
    gdk_window_get_origin(gtk_widget_get_window(host.drawingArea()), &ax, &ay);
    atk_component_get_extents(ATK_COMPONENT(pen), &px, &py, &w, &h, ATK_XY_SCREEN);
    EXPECT_EQ(px, ax + 20);
    EXPECT_EQ(py, ay + 30);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 40);
    // The click runs once the reader's call has returned, as a tap through the arena.
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(pen), 0));
    EXPECT_EQ(taps, 0);
    EXPECT_TRUE(pumpUntil([&] { return taps == 1; }));
    g_object_unref(pen);

    int added = 0;
    gulong id = g_signal_connect(area, "children-changed::add", G_CALLBACK(+[](AtkObject*, guint, gpointer, int* n) { ++*n; }), &added);
    root.setContent(ui::padding({20, 30, 0, 0}, ui::column({button("Pen", &taps), button("Eraser", &taps), field, button("Lasso", &taps)}, 0, ui::MainAlign::start, ui::CrossAlign::start)));
    EXPECT_TRUE(pumpUntil([&] { return added == 1; })) << "the frame that shows it announces it";
    EXPECT_EQ(atk_object_get_n_accessible_children(area), 4);
    EXPECT_EQ(nameAt(area, 3), "Lasso");
    g_signal_handler_disconnect(area, id);
    held = ATK_OBJECT(g_object_ref(area));
  }
  // Gone with its host: a reader still holding it finds nothing.
  EXPECT_EQ(atk_object_get_n_accessible_children(held), 0);
  g_object_unref(held);
}

}  // namespace
}  // namespace plumo::runner
