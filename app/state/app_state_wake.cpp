// AppStateWake: when the wake word listens (the switch is on, no tutor session or session
// microphone holds the microphone, the app is in front) and what a wake does. Sync requests run
// one after another, each deciding after the previous start or stop has ended, so the listener
// and a session never hold the microphone at once.
#include "app/state/app_state_wake.h"

#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "tutor/wake/wake_word.h"

namespace plumo::app {

AppLifecycle& AppLifecycle::instance() {
  static auto* lifecycle = new AppLifecycle;  // never destroyed: states may unlisten during exit
  return *lifecycle;
}

int AppLifecycle::listen(Handler h) {
  handlers_.emplace(next_, std::move(h));
  return next_++;
}

void AppLifecycle::unlisten(int token) { handlers_.erase(token); }

void AppLifecycle::notify(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  auto snapshot = handlers_;
  for (auto& [token, h] : snapshot) h(hidden);
}

void AppState::loadWakeSetting() {
  if (preferences == nullptr) return;
  wakeEnabled = preferences->getBool(kPrefWakeWord).value_or(false);
}

void AppState::initWake() {
  wakeWord->onWake = life_.bind([this] { detach(onWakeFired()); });
  AppLifecycle* source = lifecycleSource != nullptr ? lifecycleSource : &AppLifecycle::instance();
  if (lifecycleToken_ != 0 && lifecycleOwner_ != nullptr) lifecycleOwner_->unlisten(lifecycleToken_);
  lifecycleOwner_ = source;
  lifecycleToken_ = source->listen(life_.bind([this](bool hidden) { detach(setWakePaused(hidden)); }));
  if (wakeEnabled) detach(syncWakeListening());
}

async::Task<void> AppState::setWakeEnabled(bool enabled) {
  wakeEnabled = enabled;
  if (preferences != nullptr) preferences->setBool(kPrefWakeWord, enabled);
  notifyListeners();
  if (enabled) {
    co_await guard(syncWakeListening());
  } else {
    co_await guard(wakeWord->unload());
    notifyListeners();
  }
}

async::Task<void> AppState::setWakePaused(bool paused) {
  if (paused == wakePaused) co_return;
  wakePaused = paused;
  co_await guard(syncWakeListening());
}

async::Task<void> AppState::setInChatMode(bool chat) {
  if (chat == inChatMode) co_return;
  inChatMode = chat;
  co_await guard(syncWakeListening());
}

async::Task<void> AppState::syncWakeListening() {
  co_await guard(wakeGate_.enter());
  try {
    co_await guard(syncWakeListeningNow());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    wakeGate_.leave();
    throw;
  }
  wakeGate_.leave();
}

async::Task<void> AppState::syncWakeListeningNow() {
  const bool listen = wakeEnabled && !ruvoConnected && !micOpen && !wakePaused;
  if (listen == wakeWord->listening.value()) co_return;
  const char* reason = !wakeEnabled     ? "the switch is off"
                       : ruvoConnected  ? "a session has the microphone"
                       : micOpen        ? "the session microphone is open"
                       : wakePaused     ? "the app is in the background"
                                        : "nothing else holds the microphone";
  printLine(std::string("[Wake] ") + (listen ? "listening" : "not listening") + ": " + reason);
  if (listen) {
    const bool started = co_await guard(wakeWord->start());
    if (!started) printLine("[Wake] could not start listening");
  } else {
    co_await guard(wakeWord->stop());
  }
  notifyListeners();
}

async::Task<void> AppState::onWakeFired() {
  // A wake that lands after the switch went off, the app went to the background or a session
  // took the microphone is stale.
  if (ruvoConnected || micOpen || !wakeEnabled || wakePaused) co_return;
  printLine("[Wake] heard \"Hey Ruvo\" — opening a session");
  co_await guard(wakeWord->stop());
  notifyListeners();
  // A session that cannot open (no network, a failed sign-in) must not leave the wake word off.
  bool talking = false;
  try {
    talking = co_await guard(ruvoStartTalking());
  } catch (const std::exception& e) {
    printLine(std::string("[Wake] could not open a session: ") + e.what());
  }
  if (!talking) co_await guard(syncWakeListening());
}

}  // namespace plumo::app
