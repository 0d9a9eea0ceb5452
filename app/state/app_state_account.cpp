// AppStateAccount: who the student is (a guest or a Google account), the Google sign-in, switching
// notebook sync off, and the primary goal.
#include "app/bridge/engine_calls.h"
#include "app/bridge/url_opener.h"
#include "app/log/log.h"
#include "app/state/app_state.h"

namespace plumo::app {

bool AppState::isGuest() const { return !user || user->provider == "anon"; }

async::Task<bool> AppState::signInWithGoogle() {
  std::string failure;
  try {
    UrlOpener open = [](std::string url) { return openSignInUrl(std::move(url)); };
    bridge::AuthResultDto result = co_await guard(authGoogle(authLoadToken(), open));
    authSaveToken(result.token);
    user = result.user;
    // A new account may exchange its Drema token at once.
    dremaRetryAt_.reset();
    dremaBackoff_ = async::Millis(0);
    notifyListeners();
    co_return true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  printLine("[Auth] Google sign-in failed: " + failure);
  co_return false;
}

void AppState::refreshSyncEnabled() { logMissing("sync engine"); }

std::optional<DremaGoal> AppState::primaryGoal() const {
  for (const auto& g : goals) {
    if (g.isPrimary) return g;
  }
  if (goals.empty()) return std::nullopt;
  return goals.front();
}

}  // namespace plumo::app
