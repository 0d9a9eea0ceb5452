/*
 * Turns the theme mode, the accent and, in the system mode, GTK's theme settings into the palette
 * above the home screen. A listener on the app state and two GTK property signals all end in
 * setState, after which build chooses the palette afresh. The framed home is made in initState and
 * replaced only when a different home element arrives, so a palette change hands the theme the
 * same child. The GTK handlers hold a raw pointer to the state object, so dispose has to
 * disconnect them.
 */
#include "app/screens/plumo_app.h"

#include <gtk/gtk.h>

#include <string_view>

#include "app/screens/palette.h"
#include "app/screens/window_buttons.h"

namespace plumo::app {
namespace {

using namespace plumo::ui;

bool endsWith(std::string_view s, std::string_view tail) {
  // The size test comes first because the subtraction would wrap round for a name shorter than the
  // tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Null before GTK has a display.
GtkSettings* platformSettings() { return gtk_settings_get_default(); }

Brightness platformBrightness() {
  GtkSettings* settings = platformSettings();
  if (settings == nullptr) return Brightness::light;
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  // g_object_get hands out a string the caller must free. `name` only views it, so `dark` is
  // worked out before g_free.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
  std::string_view name = themeName != nullptr ? themeName : "";
  bool dark = preferDark || endsWith(name, "-dark") || endsWith(name, ":dark");
  g_free(themeName);
  return dark ? Brightness::dark : Brightness::light;
}

class PlumoAppState;

class PlumoApp : public StatefulOf<PlumoAppState> {
 public:
  PlumoApp(AppState& state, El home) : state(state), home(std::move(home)) {}
  AppState& state;
  El home;
};

class PlumoAppState : public State {
 public:
  void initState() override {
    AppState& state = element<PlumoApp>().state;
    listener_ = state.addListener([this] { setState(); });
    framed_ = withWindowButtons(element<PlumoApp>().home);
    settings_ = platformSettings();
    if (settings_ != nullptr) {
      // An own reference keeps the settings object alive until dispose has disconnected the
      // handlers by their ids.
      g_object_ref(settings_);
      for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
        signals_.push_back(g_signal_connect_swapped(settings_, signal,
                                                    G_CALLBACK(+[](PlumoAppState* self) { self->setState(); }), this));
    }
  }
  void didUpdate(const Element& old) override {
    const auto& was = static_cast<const PlumoApp&>(old);
    if (&was.state != &element<PlumoApp>().state) {
      // A listener id belongs to the state that issued it, so it is given back to the old one
      // before the new one overwrites it.
      was.state.removeListener(listener_);
      listener_ = element<PlumoApp>().state.addListener([this] { setState(); });
    }
    if (was.home != element<PlumoApp>().home) framed_ = withWindowButtons(element<PlumoApp>().home);
  }
  void dispose() override {
    element<PlumoApp>().state.removeListener(listener_);
    if (settings_ != nullptr) {
      for (gulong id : signals_) g_signal_handler_disconnect(settings_, id);
      g_object_unref(settings_);
    }
    signals_.clear();
    settings_ = nullptr;
  }

  // The framed home stays the same element, so only what reads the palette rebuilds with it.
  El build(BuildContext&) override {
    const AppState& state = element<PlumoApp>().state;
    Brightness brightness = state.themeMode == ThemeMode::dark    ? Brightness::dark
                            : state.themeMode == ThemeMode::light ? Brightness::light
                                                                  : platformBrightness();
    return plumoTheme(resolvePalette(brightness, state.accent), framed_);
  }

 private:
  int listener_ = 0;
  El framed_;
  GtkSettings* settings_ = nullptr;
  std::vector<gulong> signals_;
};

}  // namespace

El plumoApp(AppState& state, El home) { return std::make_shared<PlumoApp>(state, std::move(home)); }

}  // namespace plumo::app
