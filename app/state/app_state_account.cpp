// AppStateAccount: who the student is (a guest or a Google account), the Google sign-in, switching
// notebook sync off, the primary goal, and the desk's count of unread notifications.
#include <gio/gio.h>

#include <cstdlib>
#include <memory>

#include "app/bridge/engine_calls.h"
#include "app/bridge/url_opener.h"
#include "app/drema/drema_json.h"
#include "app/log/log.h"
#include "app/state/app_state.h"

namespace plumo::app {

bool AppState::isGuest() const { return !user || user->provider == "anon"; }

namespace {

// The engine reads its OAuth client from the same setting; without one Google has no page to show.
bool googleClientConfigured() {
  const char* id = std::getenv("PLUMO_GOOGLE_CLIENT_ID");
  return id != nullptr && *id != '\0';
}

bool browserAvailable() {
  GAppInfo* app = g_app_info_get_default_for_uri_scheme("https");
  if (app == nullptr) return false;
  g_object_unref(app);
  return true;
}

// The browser refusing the page fails the engine's call; the note says why, for the student.
async::Task<void> openOrNote(UrlOpener open, std::string url, std::shared_ptr<bool> failed) {
  try {
    co_await open(std::move(url));
  } catch (...) {
    *failed = true;
    throw;
  }
}

}  // namespace

async::Task<bool> AppState::signInWithGoogle() {
  // The loopback listener has one port: a second sign-in waits for the first and takes its result.
  if (googleSignInWaiters_) {
    auto pending = async::makePending<bool>();
    googleSignInWaiters_->push_back(std::move(pending.second));
    co_return co_await std::move(pending.first);
  }
  signInRefusal.reset();
  // Refused before the engine listens: it would wait minutes for a browser that never comes.
  if (!googleClientConfigured()) signInRefusal = kSignInNotSetUp;
  else if (!signInOpener && !browserAvailable()) signInRefusal = kNoBrowser;
  if (signInRefusal) {
    printLine("[Auth] Google sign-in failed: " + *signInRefusal);
    notifyListeners();
    co_return false;
  }
  googleSignInWaiters_.emplace();
  std::string failure;
  bool ok = false;
  auto browserFailed = std::make_shared<bool>(false);
  try {
    UrlOpener browser = signInOpener ? UrlOpener(signInOpener)
                                     : UrlOpener([](std::string url) { return openSignInUrl(std::move(url)); });
    UrlOpener open = [browser, browserFailed](std::string url) { return openOrNote(browser, std::move(url), browserFailed); };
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
  if (*browserFailed) signInRefusal = kNoBrowser;
  if (ok) {
    notifyListeners();
  } else {
    printLine("[Auth] Google sign-in failed: " + failure);
    if (signInRefusal) notifyListeners();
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
