// The proof-of-work search against a bare SHA256() loop over the same texts (challenge + decimal n).
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "engine/services/signin.h"

namespace {

// Both benchmarks use this one prefix, so the number found by the search also sets how much the
// bare loop has to hash.
const std::string kChallenge = "bench-challenge-";

void PowSearchBits20(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plumo::services::solvePow(kChallenge, 20));
}

void BareSha256LoopSameTexts(benchmark::State& state) {
  // Found once outside the timing; the loop below includes it, so a target of 5 would mean six
  // hashes, 0 to 5.
  const uint64_t target = plumo::services::solvePow(kChallenge, 20);
  for (auto _ : state) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    for (uint64_t n = 0; n <= target; ++n) {
      std::string t = kChallenge + std::to_string(n);
      SHA256(reinterpret_cast<const unsigned char*>(t.data()), t.size(), d);
      benchmark::DoNotOptimize(d);
    }
  }
}

}  // namespace

BENCHMARK(PowSearchBits20)->Unit(benchmark::kMillisecond);
BENCHMARK(BareSha256LoopSameTexts)->Unit(benchmark::kMillisecond);
