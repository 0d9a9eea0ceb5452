// The app root against GTK itself: the platform's brightness in the system theme mode, and the
// window buttons of a real app view.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "base/async/fake_scheduler.h"
#include "app/screens/app_host.h"
#include "app/screens/palette.h"
#include "app/screens/plumo_app.h"
#include "tests/support/test_window.h"
#include "ui/layout.h"
#include "ui/root.h"

using namespace plumo;
using namespace plumo::ui;

namespace {

// Keeps the address of the palette it last read in a shared cell, since build() is const. The test
// compares that address with the palette constants.
struct PaletteProbe : StatelessElement {
  std::shared_ptr<const app::MockPalette*> seen = std::make_shared<const app::MockPalette*>(nullptr);
  El build(BuildContext& ctx) const override {
    *seen = &app::PlumoTheme::of(ctx);
    return box({});
  }
};

int count(UiRoot& root, const std::string& label) {
  int n = 0;
  for (auto& s : root.semantics()) n += s.label == label;
  return n;
}

TEST(PlumoAppWindow, SystemModeFollowsTheGtkSettings) {
  if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
  GtkSettings* settings = gtk_settings_get_default();
  // The settings object is shared by the whole process, so a known light state is set before the
  // app is first shown.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita", nullptr);
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  app::AppState state(clock);
  UiRoot root(clock);
  auto probe = std::make_shared<PaletteProbe>();
  root.setContent(app::plumoApp(state, probe));
  root.flush();
  EXPECT_EQ(*probe->seen, &app::lightPalette);

  // Either setting is enough for dark: the preference flag, or a theme name ending in "-dark" or
  // ":dark". The plain "Adwaita" steps check the way back to light.
  struct Step {
    gboolean preferDark;
    const char* themeName;
    const app::MockPalette* expected;
  } steps[] = {{TRUE, "Adwaita", &app::darkPalette},
               {FALSE, "Adwaita", &app::lightPalette},
               {FALSE, "Adwaita-dark", &app::darkPalette},
               {FALSE, "Adwaita:dark", &app::darkPalette},
               {FALSE, "Adwaita", &app::lightPalette}};
  for (const auto& s : steps) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", s.preferDark, "gtk-theme-name", s.themeName, nullptr);
    root.flush();
    EXPECT_EQ(*probe->seen, s.expected) << s.themeName << " " << s.preferDark;
  }

  // The desktop now asks for dark while the app is set to light, and the app's own choice must
  // win.
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  state.setThemeMode(app::ThemeMode::light);
  root.flush();
  EXPECT_EQ(*probe->seen, &app::lightPalette);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);

  // Once removed, the root no longer follows the settings.
  root.setContent(box({}));
  // Applies the removal before the settings change again. The two writes below carry no
  // expectation; they have to pass quietly with the app content gone, and they leave the flag at
  // FALSE.
  root.flush();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST(PlumoAppWindow, TheThemedRootBringsTheOnlyRowOfWindowButtons) {
  if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
  // Declared before the view is made and destroyed at scope end, so the state outlives the app
  // content that uses it.
  app::AppState state;
  GtkWidget* view = app::createAppView();
  // A new widget starts with a floating reference. Sinking it gives the test a reference of its
  // own, which keeps the object in memory through gtk_widget_destroy() until the unref at the end.
  g_object_ref_sink(view);
  UiRoot* root = app::rootOfView(view);
  ASSERT_NE(root, nullptr);

  app::showThemedRoot(view, app::plumoApp(state, box({})));
  root->flush();
  // Exactly one: a row from the view added to the one from the themed root would count 2.
  EXPECT_EQ(count(*root, "Minimise"), 1);
  EXPECT_EQ(count(*root, "Close"), 1);

  // Screens without a state keep the plain wrapper.
  app::showRoot(view, box({}));
  // The plain content has replaced the themed root, and there must still be one row, neither none
  // nor two.
  root->flush();
  EXPECT_EQ(count(*root, "Minimise"), 1);

  gtk_widget_destroy(view);
  g_object_unref(view);
  // Lets work still queued on the main loop run now, while `state` is alive.
  plumo::test::drainMainContext();
}

}  // namespace
