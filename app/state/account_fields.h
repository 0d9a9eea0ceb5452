// The hub's account fields: where the Google sign-in sends the consent address, why it could not
// start, and the callers waiting on the sign-in in flight (the loopback listener has one port, so there is one at a time).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"

namespace plumo::app {

// Why a Google sign-in ended at once, in the words the student reads.
inline constexpr const char* kSignInNotSetUp = "Google sign-in is not set up in this copy of plumo.";
inline constexpr const char* kNoBrowser = "Couldn't open a web browser for Google sign-in.";

struct AccountFields {
  // Opens the consent page; empty: the desktop's browser.
  std::function<async::Task<void>(std::string url)> signInOpener;
  // The sentence of the last sign-in when it could not start (not set up, no browser); none after
  // any other outcome.
  std::optional<std::string> signInRefusal;

 protected:
  std::optional<std::vector<async::Completer<bool>>> googleSignInWaiters_;
};

}  // namespace plumo::app
