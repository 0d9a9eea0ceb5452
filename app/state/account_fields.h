// The hub's account fields: where the Google sign-in sends the consent address, and the callers
// waiting on the sign-in in flight (the loopback listener has one port, so there is one at a time).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"

namespace plumo::app {

struct AccountFields {
  // Opens the consent page; empty: the desktop's browser.
  std::function<async::Task<void>(std::string url)> signInOpener;

 protected:
  std::optional<std::vector<async::Completer<bool>>> googleSignInWaiters_;
};

}  // namespace plumo::app
