// AppStateAccount: who the student is (a guest or a Google account), the Google sign-in, switching
// notebook sync off, pairing approval, the primary goal and notes mode, and the desk's account
// counters (unread notifications, overall sync state) until their services exist.
#include "app/bridge/engine_calls.h"
#include "app/bridge/url_opener.h"
#include "app/drema/drema_json.h"
#include "app/log/log.h"
#include "app/state/app_state.h"

namespace plumo::app {

bool AppState::isGuest() const { return !user || user->provider == "anon"; }

async::Task<bool> AppState::signInWithGoogle() {
  // The loopback listener has one port: a second sign-in waits for the first and takes its result.
  if (googleSignInWaiters_) {
    auto pending = async::makePending<bool>();
    googleSignInWaiters_->push_back(std::move(pending.second));
    co_return co_await std::move(pending.first);
  }
  googleSignInWaiters_.emplace();
  std::string failure;
  bool ok = false;
  try {
    UrlOpener open = signInOpener ? UrlOpener(signInOpener)
                                  : UrlOpener([](std::string url) { return openSignInUrl(std::move(url)); });
    bridge::AuthResultDto result = co_await guard(authGoogle(authLoadToken(), open));
    authSaveToken(result.token);
    user = result.user;
    // A new account may exchange its Drema token at once.
    dremaRetryAt_.reset();
    dremaBackoff_ = async::Millis(0);
    ok = true;
  } catch (const async::TaskCancelled&) {
    throw;  // the state is gone: nothing of it may be touched
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::vector<async::Completer<bool>> waiting = std::move(*googleSignInWaiters_);
  googleSignInWaiters_.reset();
  if (ok) {
    notifyListeners();
  } else {
    printLine("[Auth] Google sign-in failed: " + failure);
  }
  for (auto& w : waiting) w.resolve(ok);
  co_return ok;
}

void AppState::refreshSyncEnabled() {
  if (syncEngine) syncEngine->disable();
}

std::optional<DremaGoal> AppState::primaryGoal() const {
  for (const auto& g : goals) {
    if (g.isPrimary) return g;
  }
  if (goals.empty()) return std::nullopt;
  return goals.front();
}

int AppState::unreadNotifications() const {
  int unread = 0;
  for (const DremaNotification& n : notifications) {
    if (!seenNotificationIds.contains(n.id) && !dismissedNotificationIds.contains(n.id)) ++unread;
  }
  return unread;
}


}  // namespace plumo::app
