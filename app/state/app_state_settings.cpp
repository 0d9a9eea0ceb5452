// AppStateSettings: read once at start-up, written back at once on every change (the store's
// write is not waited for), and announced to every screen.
#include "app/state/app_state_settings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "base/text/trim.h"

namespace plumo::app {

namespace {

template <class E>
E enumAt(std::optional<int64_t> stored, int64_t absent, int64_t last) {
  // Keeps a stored number inside the enum: with last 2, a stored 7 becomes 2 and -1 becomes 0. The
  // absent value is used only when nothing is stored.
  return static_cast<E>(std::clamp<int64_t>(stored.value_or(absent), 0, last));
}

}  // namespace

void AppState::loadSettings() {
  // Without a store the fields keep the values they already have. The setters below also work
  // then, but only for this run.
  if (preferences == nullptr) return;
  Preferences& p = *preferences;
  profileName = p.getString(prefkeys::kProfileName);
  auto keys = p.keys();
  // A stored age is deleted and never read into a field. Looking for the key first avoids a
  // removal at every start.
  if (std::find(keys.begin(), keys.end(), prefkeys::kProfileAge) != keys.end()) p.remove(prefkeys::kProfileAge);
  profileGoal = p.getString(prefkeys::kProfileGoal);
  ruvoLanguage = p.getString(prefkeys::kRuvoLang).value_or("en");
  // The last argument is the highest enum value accepted. If the enum grows, it must grow too, or
  // the new choice would be clamped away on the next start.
  replyMode = enumAt<RuvoReplyMode>(p.getInt(prefkeys::kReplyMode), 1, 2);
  rememberLastPage = p.getBool(prefkeys::kRememberPage).value_or(true);
  touchDrawDefault = p.getBool(prefkeys::kTouchDefault).value_or(false);
  themeMode = enumAt<ThemeMode>(p.getInt(prefkeys::kThemeMode), 0, 2);
  accent = enumAt<ThemeAccent>(p.getInt(prefkeys::kAccent), 0, 4);
}

void AppState::setRuvoLanguage(const std::string& code) {
  ruvoLanguage = code;
  if (preferences != nullptr) preferences->setString(prefkeys::kRuvoLang, code);
  // Sent at once only while connected. A change made offline still reaches the tutor, because the
  // connected event sends ruvoLanguage.
  if (ruvoConnected)
    if (auto* t = transport()) t->sendControl(tutor::setLanguagePacket(code));
  notifyListeners();
}

void AppState::setReplyMode(RuvoReplyMode mode) {
  replyMode = mode;
  if (preferences != nullptr) preferences->setInt(prefkeys::kReplyMode, static_cast<int64_t>(mode));
  // A subtitle still on screen would otherwise stay visible in a mode that does not use it.
  if (mode != RuvoReplyMode::subtitle) hideSubtitle();
  notifyListeners();
}

// Steps 0, 1, 2 and back to 0. The 3 has to agree with the upper limit of 2 in loadSettings.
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

// Not written to the preferences, so it lasts only for this run.
void AppState::setPerfOverlay(bool on) {
  perfOverlay = on;
  notifyListeners();
}

// Stores the answers locally and announces them first, then tries the account. The stage goes to
// the preferences and the account but not into a field here.
async::Task<void> AppState::saveOnboardingProfile(std::string goal, std::string name, std::string stage) {
  std::string clean = plumo::trimmed(name);
  profileName = clean;
  profileGoal = goal;
  if (preferences != nullptr) {
    preferences->setString(prefkeys::kProfileName, clean);
    preferences->setString(prefkeys::kProfileStage, stage);
    preferences->setString(prefkeys::kProfileGoal, goal);
  }
  notifyListeners();
  // Best effort: the local profile is saved whatever the account says.
  try {
    // No update is sent when signing in gives false. Failures are swallowed, apart from
    // cancellation.
    if (co_await guard(ensureDremaAuth())) co_await guard(drema().updateProfile(goal, clean, stage));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
  }
}

namespace {
// Hands the account's reply (or its failure) to whoever still waits for it.
async::Task<void> relayAccount(async::Task<DremaMe> reply, async::Completer<DremaMe> done) {
  try {
    done.resolve(co_await std::move(reply));
  } catch (...) {
    // Catches everything, cancellation included, so that the waiting side gets an answer in each
    // case.
    done.reject(std::current_exception());
  }
}
}  // namespace

// Returns true only when the account's profile was taken over. Each false leaves the local profile
// unchanged.
async::Task<bool> AppState::adoptRemoteProfile(async::Millis timeout) {
  if (!co_await guard(ensureDremaAuth())) co_return false;
  auto [reply, done] = async::makePending<DremaMe>();
  async::Timer limit(scheduler_);
  // The limit covers only the profile request, since the sign-in above is already finished. The
  // timer and relayAccount share one completer, and whichever settles it first decides how the
  // wait below ends.
  limit.start(timeout, [done]() mutable {
    done.reject(std::make_exception_ptr(std::runtime_error("no answer from the account within the time limit")));
  });
  // Detached so that the wait can end at the time limit while the request itself is still running.
  detach(relayAccount(drema().me(), done));
  DremaMe me;
  std::string failure;
  try {
    me = co_await guard(std::move(reply));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Stopped on success and on failure alike, so it does not fire after the answer is in.
  limit.cancel();
  if (!failure.empty()) {
    Log::w("Onboarding", "could not read the account profile", failure);
    co_return false;
  }
  // The dereferences of me.goal and me.standard below rest on this check.
  if (!me.isOnboarded()) {
    Log::i("Onboarding", "the account has no profile yet — asking");
    co_return false;
  }
  // An account without a name leaves the local one in place, and that one is then written back to
  // the store.
  if (me.name) profileName = me.name;
  profileGoal = me.goal;
  if (preferences != nullptr) {
    if (profileName) preferences->setString(prefkeys::kProfileName, *profileName);
    preferences->setString(prefkeys::kProfileStage, *me.standard);
    preferences->setString(prefkeys::kProfileGoal, *me.goal);
  }
  Log::i("Onboarding", "adopted the account profile — skipping the questions",
         nlohmann::ordered_json{{"goal", *me.goal}, {"stage", *me.standard}});
  notifyListeners();
  co_return true;
}

}  // namespace plumo::app
