// The first screen: the login entry for a guest who has not passed it on this device, else the
// home shell; and whether the home shell opens onboarding. The login entry stores "launched" once
// either of its buttons is used and then hands over to the home shell.
#pragma once

#include <functional>

#include "app/state/app_state.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "ui/element.h"

namespace plumo::app {

inline constexpr const char* kLaunchedKey = "launched";
inline constexpr const char* kOnboardedKey = "onboarded";
inline constexpr async::Millis kAdoptLimit{4000};

using AdoptProfile = std::function<async::Task<bool>()>;
using MarkOnboarded = std::function<async::Task<void>()>;

// Whether to open onboarding: asked of the account's profile only for a signed-in student who
// still needs it; an adopted profile marks the student onboarded.
async::Task<bool> resolveOnboarding(AdoptProfile adopt, bool needsOnboarding, bool isGuest, MarkOnboarded markOnboarded);

// `adopt` within `limit`: false when it fails or answers late.
async::Task<bool> adoptWithin(AdoptProfile adopt, async::Millis limit, async::Scheduler& scheduler);

// The hub's profile adoption within 4 s, and the "onboarded" mark.
AdoptProfile adoptRemoteProfileFor(AppState& state);
MarkOnboarded markOnboardedFor(AppState& state);

struct FirstScreen {
  bool showLogin = false;
  bool showOnboarding = false;
};
async::Task<FirstScreen> decideFirstScreen(AppState& state);

// The login page; once passed, "launched" is stored, onboarding is decided again (a student who
// just signed in to an account with a profile skips it) and toHome shows the home shell.
ui::El loginEntry(AppState& state, bool showOnboarding, std::function<void(bool showOnboarding)> toHome);

}  // namespace plumo::app
