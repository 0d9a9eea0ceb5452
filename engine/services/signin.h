// Shared pieces of the sign-in calls to the product web API and Google.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/bridge/ops.h"
#include "engine/services/http.h"

namespace plumo::services {

// Sign-in requests give up after this long (a setting: PLUMO_SIGNIN_TIMEOUT_S).
long signinTimeoutSeconds();

bridge::Outcome<bridge::AuthResultDto> parse_auth_response(const nlohmann::json& reply);

// POST a JSON body under the request conventions: a transport failure, a status outside 200..299
// ("HTTP <status>") or a body that is not JSON ends the call.
bridge::Outcome<nlohmann::json> postSigninJson(const std::string& url, const std::string& body,
                                               std::vector<std::string> headers);

// Leading zero bits of a SHA-256 digest.
unsigned leadingZeroBits(const unsigned char* digest);

// A digest of `length` bytes at `data` into 32 bytes at `out`; SHA-256 except in tests of the search.
using PowDigest = void (*)(const unsigned char* data, size_t length, unsigned char* out);
void sha256Digest(const unsigned char* data, size_t length, unsigned char* out);

// The smallest n whose digest of challenge + decimal n has at least `bits` leading zero bits.
uint64_t solvePow(std::string_view challenge, unsigned bits, PowDigest digest = &sha256Digest);

// A SHA-256 digest has 256 bits: a difficulty above that can never be met.
inline constexpr uint64_t kMaxPowBits = 256;

// auth_solve_pow: the nonce for any difficulty that can be met, an error for one that never can.
bridge::Outcome<uint64_t> proofOfWork(std::string_view challenge, uint64_t bits, PowDigest digest = &sha256Digest);

}  // namespace plumo::services
