/*
 * Decides whether a bearer token is due for exchange from the expiry in its payload.
 * jwtNeedsRefresh() asks jwtExpiry(), which turns every decoding failure into none instead of
 * throwing.
 */
#include "app/drema/jwt.h"

#include <charconv>

#include "app/drema/base64.h"
#include "app/drema/drema_json.h"

namespace plumo::app {

std::optional<EpochSeconds> jwtExpiry(const std::string& token) {
  size_t first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  size_t second = token.find('.', first + 1);
  // Exactly two dots are accepted; "a.b" and "a.b.c.d" both give none.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return std::nullopt;
  auto payload = decodeBase64(std::string_view(token).substr(first + 1, second - first - 1), Base64Alphabet::url);
  if (!payload) return std::nullopt;
  Json claims;
  try {
    claims = parseReply(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()), {});
  } catch (const DremaFormatError&) {
    return std::nullopt;
  }
  if (!claims.is_object()) return std::nullopt;
  auto exp = claims.find("exp");
  if (exp == claims.end()) return std::nullopt;
  int64_t seconds = 0;
  if (exp->is_number()) {
    seconds = kind::truncate(*exp);
  } else {
    // An expiry sent as a string is accepted when the whole text is an integer: "1700000000"
    // passes, "12.5" and null do not.
    std::string text = exp->is_null() ? std::string() : kind::textForm(*exp);
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars does not take a leading plus sign, so it is skipped here.
    if (begin != end && *begin == '+') ++begin;
    auto [at, ec] = std::from_chars(begin, end, seconds);
    if (ec != std::errc() || at != end || begin == end) return std::nullopt;
  }
  return EpochSeconds(std::chrono::seconds(seconds));
}

bool jwtNeedsRefresh(const std::optional<std::string>& token, EpochMillis now) {
  if (!token || token->empty()) return true;
  auto expiry = jwtExpiry(*token);
  if (!expiry) return false;
  // exp > now + 120 s, compared in whole seconds so a far-off exp cannot overflow.
  int64_t limitMs = now.time_since_epoch().count() + 120'000;
  // Rounds down for negative times too, as plain division would round toward zero. With now at
  // 1,000,500 ms the limit is 1120 s: an expiry of 1120 needs a refresh, 1121 does not.
  int64_t limitS = limitMs >= 0 ? limitMs / 1000 : -((-limitMs + 999) / 1000);
  return !(expiry->time_since_epoch().count() > limitS);
}

}  // namespace plumo::app
