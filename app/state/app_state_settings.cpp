// AppStateSettings: read once at start-up, written back at once on every change (the store's
// write is not waited for), and announced to every screen.
#include "app/state/app_state_settings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"

namespace plumo::app {

namespace {

template <class E>
E enumAt(std::optional<int64_t> stored, int64_t absent, int64_t last) {
  return static_cast<E>(std::clamp<int64_t>(stored.value_or(absent), 0, last));
}

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

void AppState::loadSettings() {
  if (preferences == nullptr) return;
  Preferences& p = *preferences;
  profileName = p.getString(prefkeys::kProfileName);
  auto keys = p.keys();
  if (std::find(keys.begin(), keys.end(), prefkeys::kProfileAge) != keys.end()) p.remove(prefkeys::kProfileAge);
  profileGoal = p.getString(prefkeys::kProfileGoal);
  ruvoLanguage = p.getString(prefkeys::kRuvoLang).value_or("en");
  replyMode = enumAt<RuvoReplyMode>(p.getInt(prefkeys::kReplyMode), 1, 2);
  rememberLastPage = p.getBool(prefkeys::kRememberPage).value_or(true);
  touchDrawDefault = p.getBool(prefkeys::kTouchDefault).value_or(false);
  themeMode = enumAt<ThemeMode>(p.getInt(prefkeys::kThemeMode), 0, 2);
  accent = enumAt<ThemeAccent>(p.getInt(prefkeys::kAccent), 0, 4);
}

void AppState::setRuvoLanguage(const std::string& code) {
  ruvoLanguage = code;
  if (preferences != nullptr) preferences->setString(prefkeys::kRuvoLang, code);
  if (ruvoConnected)
    if (auto* t = transport()) t->sendControl(tutor::setLanguagePacket(code));
  notifyListeners();
}

void AppState::setReplyMode(RuvoReplyMode mode) {
  replyMode = mode;
  if (preferences != nullptr) preferences->setInt(prefkeys::kReplyMode, static_cast<int64_t>(mode));
  if (mode != RuvoReplyMode::subtitle) hideSubtitle();
  notifyListeners();
}

void AppState::cycleReplyMode() { setReplyMode(static_cast<RuvoReplyMode>((static_cast<int>(replyMode) + 1) % 3)); }

void AppState::setRememberLastPage(bool on) {
  rememberLastPage = on;
  if (preferences != nullptr) preferences->setBool(prefkeys::kRememberPage, on);
  notifyListeners();
}

void AppState::setTouchDrawDefault(bool on) {
  touchDrawDefault = on;
  if (preferences != nullptr) preferences->setBool(prefkeys::kTouchDefault, on);
  notifyListeners();
}

void AppState::setThemeMode(ThemeMode mode) {
  themeMode = mode;
  if (preferences != nullptr) preferences->setInt(prefkeys::kThemeMode, static_cast<int64_t>(mode));
  notifyListeners();
}

void AppState::setAccent(ThemeAccent a) {
  accent = a;
  if (preferences != nullptr) preferences->setInt(prefkeys::kAccent, static_cast<int64_t>(a));
  notifyListeners();
}

void AppState::setPerfOverlay(bool on) {
  perfOverlay = on;
  notifyListeners();
}

async::Task<void> AppState::saveOnboardingProfile(std::string goal, std::string name, std::string stage) {
  std::string clean = trimmed(name);
  profileName = clean;
  profileGoal = goal;
  if (preferences != nullptr) {
    preferences->setString(prefkeys::kProfileName, clean);
    preferences->setString(prefkeys::kProfileStage, stage);
    preferences->setString(prefkeys::kProfileGoal, goal);
  }
  notifyListeners();
  logMissing("Drema client (profile update)");
  co_return;
}

}  // namespace plumo::app
