// The URL opener the Google sign-in hands to the engine: it opens the consent page in the
// browser. The address comes from the engine's sign-in flow, so only https pages (and http on
// this machine's loopback, for the local callback listener) are opened.
#pragma once

#include <string>
#include <string_view>

#include "base/async/task.h"

namespace plumo::app {

bool isOpenableSignInUrl(std::string_view url);

// Asks the desktop to open the page; a refused or failing address raises, which the engine's
// sign-in then reports as a failed callback.
async::Task<void> openSignInUrl(std::string url);

}  // namespace plumo::app
