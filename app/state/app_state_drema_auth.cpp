// AppStateDrema, the token part: the one DremaClient, and the Drema token it carries. The token
// comes from exchanging a fresh Google ID token at the service's sign-in; concurrent callers share
// one exchange, failures back off (2 s doubling to 5 min, on the monotonic clock; nothing retries
// on its own), and a 401/403 from the sign-in signs the student out of the account.
#include <algorithm>
#include <cctype>
#include <string>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/device_id.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"

namespace plumo::app {
namespace {

constexpr async::Millis kFirstBackoff{2'000};
constexpr async::Millis kMaxBackoff{300'000};

// A token that could not travel as a header value is no token.
bool usableToken(const std::string& token) {
  return !token.empty() && token.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

bool isTransportFailure(const std::exception_ptr& error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const DremaException& e) {
    // The client words every reply-less request this way; status 0 alone also covers refusals.
    return e.status() == 0 && e.error().starts_with("network error");
  } catch (const HttpError&) {
    return true;
  } catch (const std::exception& e) {
    // The engine's own requests (the Google refresh) carry libcurl's text and no kind.
    text = e.what();
  } catch (...) {
    return false;
  }
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* words : {"failed to connect", "couldn't connect", "could not connect", "could not resolve",
                            "couldn't resolve", "timed out", "connection refused", "network is unreachable"})
    if (text.find(words) != std::string::npos) return true;
  return false;
}

bool dremaCredentialIsDead(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DremaException& e) {
    return e.status() == 401 || e.status() == 403;
  } catch (...) {
    return false;
  }
}

DremaClient& AppState::drema() {
  if (!dremaClient_) {
    dremaClient_ = std::make_unique<DremaClient>(
        [] { return DeviceId::current(); }, [] { return std::string(DeviceId::platform); },
        [this] { return reexchangeDremaToken(); }, [this] { return dremaToken; });
  }
  return *dremaClient_;
}

async::Task<bool> AppState::ensureDremaAuth(bool retryNow) {
  auto now = EpochMillis(std::chrono::milliseconds(static_cast<int64_t>(scheduler_.epochMillis())));
  if (!jwtNeedsRefresh(dremaToken, now)) return async::ready(true);
  dremaToken.reset();
  refreshSyncEnabled();
  detach(enableSyncIfReady());
  if (dremaExchange_) return coalescedExchange();
  if (!retryNow && dremaRetryAt_ && scheduler_.monotonicNow() < *dremaRetryAt_) return async::ready(false);
  return coalescedExchange();
}

async::Task<bool> AppState::reexchangeDremaToken() {
  dremaToken.reset();
  authClearDremaToken();
  return coalescedExchange();
}

async::Task<bool> AppState::coalescedExchange() {
  if (dremaExchange_) {
    auto [task, done] = async::makePending<bool>();
    dremaExchange_->push_back(std::move(done));
    return std::move(task);
  }
  dremaExchange_.emplace();
  return runDremaExchange();
}

async::Task<bool> AppState::runDremaExchange() {
  bool ok = co_await guard(exchangeDremaToken());
  auto waiters = std::move(*dremaExchange_);
  dremaExchange_.reset();
  for (auto& w : waiters) w.resolve(ok);
  co_return ok;
}

async::Task<bool> AppState::exchangeDremaToken() {
  int signOuts = signOuts_;
  std::exception_ptr failure;
  try {
    std::string idToken = co_await guard(authGoogleFreshIdToken());
    std::string token = co_await guard(drema().signInWithGoogle(idToken));
    if (!usableToken(token)) throw DremaFormatError("/api/v1/auth/google", "token", "one line of text");
    // Signed out while this ran: the token belongs to nobody now.
    if (signOuts != signOuts_) co_return false;
    dremaToken = token;
    authSaveDremaToken(token);
    refreshSyncEnabled();
    detach(enableSyncIfReady());
    dremaBackoff_ = async::Millis(0);
    dremaRetryAt_.reset();
    dremaUnreachable_ = false;
    printLine("[Drema] authenticated");
    co_return true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (signOuts != signOuts_) co_return false;
  dremaUnreachable_ = isTransportFailure(failure);
  if (dremaCredentialIsDead(failure)) {
    user.reset();
    dremaToken.reset();
    authClearDremaToken();
    refreshSyncEnabled();
    detach(enableSyncIfReady());
  }
  dremaBackoff_ = dremaBackoff_.count() == 0 ? kFirstBackoff : std::min(dremaBackoff_ * 2, kMaxBackoff);
  dremaRetryAt_ = scheduler_.monotonicNow() + dremaBackoff_;
  printLine("[Drema] auth skipped (anonymous): " + failureText(failure) + " (retry in " +
            std::to_string(dremaBackoff_.count() / 1000) + "s)");
  co_return false;
}

}  // namespace plumo::app
