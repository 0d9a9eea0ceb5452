// Google sign-in for installed apps (loopback redirect to 127.0.0.1:33551/callback, with state and
// PKCE) and fresh Google ID tokens from the stored refresh token.
#pragma once

#include <string>
#include <string_view>

#include "engine/bridge/ops.h"

namespace plumo::services {

inline constexpr int kRedirectPort = 33551;

// "%XX" becomes the character U+00XX; a "%" without two hex digits stays and loses what followed.
std::string percent_decode(std::string_view text);

// Shared with the curriculum requests: a fresh ID token, or the error text.
bridge::Outcome<std::string> googleFreshIdToken();

}  // namespace plumo::services
