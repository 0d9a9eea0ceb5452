// LoginPage: the first screen of a guest who has never passed it. A full-window carousel of seven
// animated slides with "Sign in with Google" and "Continue as Guest"; both end in onDone. The
// logic is LoginPresenter's; this is the view over it.
#pragma once

#include <functional>
#include <string>

#include "base/async/task.h"
#include "ui/element.h"

namespace plumo::app {

inline constexpr const char* kMakerName = "Plumo";
inline constexpr const char* kMakerUrl = "https://plumo.app";

struct LoginPageProps {
  std::function<async::Task<bool>()> signIn;  // true when the student signed in
  std::function<std::string()> failureText;   // why it failed, when the hub knows; empty otherwise
  std::function<void()> onDone;
  std::function<void(std::string url)> openUrl;
  std::string assetRoot;  // the folder the slides' "assets/…" paths start in
};
ui::El loginPage(LoginPageProps p);

// The folder holding assetsDir(): where "assets/loaders/…" resolves.
std::string loginAssetRoot();

}  // namespace plumo::app
