// Guest sign-in: a challenge from the product web API, a proof of work, and the guest token.
#include <openssl/sha.h>

#include <bit>
#include <cstring>

#include "engine/services/settings.h"
#include "engine/services/signin.h"

namespace plumo::services {
namespace {

// Never throws on an odd reply: a non-object, a missing key and a value of another type all give
// the fallback.
std::string textOr(const nlohmann::json& j, const char* key, const char* fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

}  // namespace

// Also limits the Google exchanges. It covers one HTTP exchange, not a whole sign-in, which makes
// several.
long signinTimeoutSeconds() { return settingSeconds("PLUMO_SIGNIN_TIMEOUT_S", 60); }

// Only the token is required. A missing uid or name becomes empty and a missing provider "anon".
// The Google sign-in reads its final reply here too.
bridge::Outcome<bridge::AuthResultDto> parse_auth_response(const nlohmann::json& reply) {
  if (!reply.is_object() || !reply.contains("token") || !reply["token"].is_string())
    return bridge::fail("no token in response");
  return bridge::AuthResultDto{reply["token"].get<std::string>(),
                               {textOr(reply, "uid", ""), textOr(reply, "name", ""), textOr(reply, "provider", "anon")}};
}

bridge::Outcome<nlohmann::json> postSigninJson(const std::string& url, const std::string& body,
                                               std::vector<std::string> headers) {
  headers.insert(headers.begin(), "Content-Type: application/json");
  auto reply = httpExchange({"POST", url, std::move(headers), body, signinTimeoutSeconds()});
  if (!reply.ok()) return bridge::fail(reply.error());
  // Here the status decides before the body is parsed, and the error text carries the status
  // alone.
  if (reply.value().status < 200 || reply.value().status > 299)
    return bridge::fail("HTTP " + statusText(reply.value().status));
  try {
    return nlohmann::json::parse(reply.value().body);
  } catch (const nlohmann::json::exception& e) {
    return bridge::fail(undecodableBody(e.what()));
  }
}

// Whole zero bytes count 8 each, then the zero bits at the top of the first other byte: 00 00 1F
// gives 16 + 3 = 19. The digest must hold 32 bytes.
unsigned leadingZeroBits(const unsigned char* digest) {
  for (unsigned i = 0; i < SHA256_DIGEST_LENGTH; ++i)
    if (digest[i] != 0) return 8 * i + static_cast<unsigned>(std::countl_zero(digest[i]));
  return 256;
}

void sha256Digest(const unsigned char* data, size_t length, unsigned char* out) { SHA256(data, length, out); }

// Finds the smallest n for which the digest of the challenge followed by n in decimal, without
// padding, starts with at least the wanted number of zero bits. Each further bit doubles the
// expected work: 20 bits take about a million digests. The loop has no other exit, so proofOfWork
// turns away impossible difficulties first.
uint64_t solvePow(std::string_view challenge, unsigned bits, PowDigest digest) {
  if (bits == 0) return 0;
  std::string text(challenge);
  const size_t prefix = text.size();
  // Room for the longest uint64_t, 18446744073709551615 with its 20 digits, so the loop never
  // reallocates.
  text.resize(prefix + 20);
  unsigned char hash[SHA256_DIGEST_LENGTH];
  for (uint64_t n = 0;; ++n) {
    char digits[20];
    size_t len = 0;
    uint64_t v = n;
    do {
      digits[len++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    // The digits were produced lowest first, so they are copied in reverse: 120 is held as 0, 2,
    // 1. Only prefix + len bytes are hashed, which leaves the unused tail out.
    for (size_t i = 0; i < len; ++i) text[prefix + i] = digits[len - 1 - i];
    digest(reinterpret_cast<const unsigned char*>(text.data()), prefix + len, hash);
    if (leadingZeroBits(hash) >= bits) return n;
  }
}

bridge::Outcome<uint64_t> proofOfWork(std::string_view challenge, uint64_t bits, PowDigest digest) {
  // Any other difficulty is met some day, however long the search takes.
  if (bits > kMaxPowBits)
    return bridge::fail("proof-of-work difficulty " + std::to_string(bits) + " can never be met: a digest has 256 bits");
  return solvePow(challenge, static_cast<unsigned>(bits), digest);
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

Outcome<ChallengeDto> auth_fetch_challenge(Text base_url) {
  auto reply = postSigninJson(joinUrl(base_url, "/auth/challenge"), "{}", {});
  if (!reply.ok()) return fail(reply.error());
  const nlohmann::json& j = reply.value();
  // Stays at 20 if the field is missing, negative, fractional or not a number.
  uint64_t bits = 20;
  if (j.is_object() && j.contains("bits")) {
    const auto& b = j["bits"];
    if (b.is_number_unsigned()) bits = b.get<uint64_t>();
    else if (b.is_number_integer() && b.get<int64_t>() >= 0) bits = static_cast<uint64_t>(b.get<int64_t>());
  }
  return ChallengeDto{textOr(j, "challenge", ""), bits, textOr(j, "suggested_name", ""), textOr(j, "suggested_uid", "")};
}

Outcome<uint64_t> auth_solve_pow(Text challenge, uint64_t bits) { return proofOfWork(challenge, bits); }

// The nonce must have been solved for this same challenge, as auth_solve_pow does.
Outcome<AuthResultDto> auth_anon(Text base_url, Text uid, Text display_name, Text challenge, uint64_t nonce) {
  nlohmann::json body = {{"uid", uid}, {"display_name", display_name}, {"challenge", challenge}, {"nonce", nonce}};
  // The user types the display name, and invalid UTF-8 in it becomes U+FFFD where a plain dump
  // would throw.
  auto reply = postSigninJson(joinUrl(base_url, "/auth/anon"),
                              body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                              {"X-Device-Platform: linux"});
  if (!reply.ok()) return fail(reply.error());
  return parse_auth_response(reply.value());
}

}  // namespace plumo::bridge::ops
