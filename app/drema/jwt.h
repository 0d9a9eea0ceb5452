// Token expiry of the Drema bearer token, read from its JSON Web Token payload (unverified: the
// service checks the signature; the app only decides when to exchange the token again).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace plumo::app {

using EpochSeconds = std::chrono::sys_seconds;
using EpochMillis = std::chrono::sys_time<std::chrono::milliseconds>;

// The "exp" instant of a three-part token whose payload is base64url JSON; none otherwise.
std::optional<EpochSeconds> jwtExpiry(const std::string& token);
// True for no token or an empty one, and for one that expires within 120 s of `now`; a token
// without a readable expiry is used as it is.
bool jwtNeedsRefresh(const std::optional<std::string>& token, EpochMillis now);

}  // namespace plumo::app
