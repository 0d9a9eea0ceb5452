/*
 * Decides at start-up whether to show the login page and onboarding, and builds the login page
 * with its way out. Both the start-up decision and the page's onDone go through resolveOnboarding,
 * which gets its work as two functions: one tries to adopt the account's profile, the other stores
 * the onboarded mark. The hub's adoption is raced against a timer, so neither path waits for it
 * longer than the limit.
 */
#include "velmara/login_entry.h"

#include <memory>

#include "app/auth/login_page.h"
#include "app/bridge/url_opener.h"
#include "app/platform/preferences.h"
#include "ui/element.h"

namespace plumo::app {

async::Task<bool> resolveOnboarding(AdoptProfile adopt, bool needsOnboarding, bool isGuest, MarkOnboarded markOnboarded) {
  // Neither case calls adopt: a student already onboarded gets false, a guest who still needs
  // onboarding gets true.
  if (!needsOnboarding || isGuest) co_return needsOnboarding;
  bool adopted = co_await adopt();
  // Nothing is stored on this path, so the next decision asks the account again.
  if (!adopted) co_return true;
  co_await markOnboarded();
  co_return false;
}

async::Task<bool> adoptWithin(AdoptProfile adopt, async::Millis limit, async::Scheduler& scheduler) {
  struct Race {
    Race(async::Completer<bool> d, async::Scheduler& s) : done(std::move(d)), timer(s) {}
    async::Completer<bool> done;
    async::Timer timer;
  };
  auto [task, done] = async::makePending<bool>();
  auto race = std::make_shared<Race>(done, scheduler);
  // At the limit the waiting caller gets false, but adopt is not stopped. The shared Race keeps
  // the completer and timer alive until the coroutine below has ended too.
  race->timer.start(limit, [race] { race->done.resolve(false); });
  (void)[](AdoptProfile adopt, std::shared_ptr<Race> race) -> async::Task<void> {
    // Adopt and race come in as parameters, not captures: the lambda object is gone once its
    // statement ends, while the coroutine's frame keeps its parameters.
    bool adopted = false;
    try {
      adopted = co_await adopt();
    } catch (const std::exception&) {
      // A failed adoption counts as none, so the caller goes on to onboarding instead of having to
      // handle an exception.
      adopted = false;
    }
    race->timer.cancel();
    race->done.resolve(adopted);
  }(std::move(adopt), race);
  return std::move(task);
}

AdoptProfile adoptRemoteProfileFor(AppState& state) {
  return [&state]() -> async::Task<bool> {
    // The account read has its own 4 s limit; this one also bounds the token exchange before it.
    AdoptProfile adopt = [&state] { return state.adoptRemoteProfile(kAdoptLimit); };
    return adoptWithin(std::move(adopt), kAdoptLimit, state.scheduler());
  };
}

MarkOnboarded markOnboardedFor(AppState& state) {
  return [&state] {
    if (state.preferences != nullptr) state.preferences->setBool(kOnboardedKey, true);
    return async::ready();
  };
}

async::Task<FirstScreen> decideFirstScreen(AppState& state) {
  Preferences& prefs = state.preferences != nullptr ? *state.preferences : Preferences::instance();
  FirstScreen out;
  // A missing value counts as not launched, as false does. A signed-in student skips the login
  // page whatever is stored.
  out.showLogin = prefs.getBool(kLaunchedKey) != true && state.isGuest();
  bool needsOnboarding = prefs.getBool(kOnboardedKey) != true;
  // Named first: temporaries in a co_await expression are not safe with this compiler.
  AdoptProfile adopt = adoptRemoteProfileFor(state);
  MarkOnboarded mark = markOnboardedFor(state);
  out.showOnboarding = co_await resolveOnboarding(std::move(adopt), needsOnboarding, state.isGuest(), std::move(mark));
  co_return out;
}

ui::El loginEntry(AppState& state, bool showOnboarding, std::function<void(bool)> toHome) {
  // Passed once: a second press while onboarding is being decided does nothing.
  auto passed = std::make_shared<bool>(false);
  LoginPageProps props;
  props.signIn = [&state] { return state.signInWithGoogle(); };
  props.failureText = [&state] { return state.signInRefusal.value_or(""); };
  props.openUrl = [](std::string url) { (void)openSignInUrl(std::move(url)); };
  props.assetRoot = loginAssetRoot();
  props.onDone = [&state, showOnboarding, toHome, passed] {
    if (*passed) return;
    *passed = true;
    if (state.preferences != nullptr) state.preferences->setBool(kLaunchedKey, true);
    (void)[](AppState& state, bool current, std::function<void(bool)> toHome) -> async::Task<void> {
      AdoptProfile adopt = adoptRemoteProfileFor(state);
      MarkOnboarded mark = markOnboardedFor(state);
      // The guest state is read here, after the page is done, so a sign-in made on it counts. If
      // current is already false, it stays false.
      bool show = co_await resolveOnboarding(std::move(adopt), current, state.isGuest(), std::move(mark));
      // Never from inside the page's own input handling: the page goes with the switch.
      state.scheduler().post([toHome, show] { toHome(show); });
    }(state, showOnboarding, toHome);
  };
  return loginPage(std::move(props));
}

}  // namespace plumo::app
