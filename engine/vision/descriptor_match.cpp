/*
 * Finds the closest partner of each query descriptor and, on request, of each train descriptor, by
 * counting differing bits over all pairs. nearest_descriptors hands the work to nearestWide, which
 * takes eight train descriptors per step, or to the scalar nearestNarrow, as wide() decides. Both
 * compare with the distances already in the lists, so the caller must size and preset them; with
 * an empty train list they stay as they came.
 */
#include "engine/vision/descriptor_match.h"

#include <cstring>

#include <immintrin.h>

namespace plumo::vision {

namespace {

// Eight train descriptors at a time, word k of each in one register, so a query costs four
// exclusive-ors and four population counts per eight distances.
__attribute__((target("avx512f,avx512vpopcntdq"))) void nearestWide(const std::vector<Descriptor>& query,
                                                                     const std::vector<Descriptor>& train,
                                                                     std::vector<Nearest>& forward,
                                                                     std::vector<Nearest>* backward) {
  // Rounded up to whole blocks of 32 words, eight for each k. With 10 train descriptors there are
  // 2 blocks, and word 2 of descriptor 9 lands at 1 * 32 + 2 * 8 + 1 = 49.
  const size_t blocks = (train.size() + 7) / 8;
  std::vector<uint64_t> words(blocks * 32, 0);
  for (size_t j = 0; j < train.size(); ++j)
    for (size_t k = 0; k < 4; ++k) std::memcpy(&words[(j / 8) * 32 + k * 8 + j % 8], train[j].data() + k * 8, 8);
  // Padded to whole blocks like words, so the last load and store stay inside. A real distance is
  // at most 256, so UINT32_MAX marks a lane without a match.
  std::vector<uint64_t> backDist(blocks * 8, UINT32_MAX), backIndex(blocks * 8, 0);
  const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  for (size_t i = 0; i < query.size(); ++i) {
    uint64_t q[4];
    std::memcpy(q, query[i].data(), 32);
    const __m512i q0 = _mm512_set1_epi64(int64_t(q[0])), q1 = _mm512_set1_epi64(int64_t(q[1]));
    const __m512i q2 = _mm512_set1_epi64(int64_t(q[2])), q3 = _mm512_set1_epi64(int64_t(q[3]));
    const __m512i self = _mm512_set1_epi64(int64_t(i));
    __m512i bestDist = _mm512_set1_epi64(UINT32_MAX), bestIndex = _mm512_setzero_si512();
    for (size_t b = 0; b < blocks; ++b) {
      const uint64_t* w = &words[b * 32];
      __m512i d = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w), q0));
      d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w + 8), q1)));
      d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w + 16), q2)));
      d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(w + 24), q3)));
      // Only the first live lanes of the last block hold descriptors: 10 of them leave 2 for block
      // 1, mask 0b11. Unmasked, the zero padding would compete as a descriptor.
      const size_t live = train.size() - b * 8;
      const __mmask8 valid = live >= 8 ? __mmask8(0xFF) : __mmask8((1u << live) - 1);
      // Strictly closer only: each lane keeps the first of its smallest, train indices rising.
      const __mmask8 closer = _mm512_mask_cmplt_epu64_mask(valid, d, bestDist);
      bestDist = _mm512_mask_mov_epi64(bestDist, closer, d);
      bestIndex = _mm512_mask_mov_epi64(bestIndex, closer, _mm512_add_epi64(lane, _mm512_set1_epi64(int64_t(b * 8))));
      if (backward) {
        const __m512i bd = _mm512_loadu_si512(&backDist[b * 8]);
        const __mmask8 nearer = _mm512_mask_cmplt_epu64_mask(valid, d, bd);
        _mm512_storeu_si512(&backDist[b * 8], _mm512_mask_mov_epi64(bd, nearer, d));
        _mm512_mask_storeu_epi64(&backIndex[b * 8], nearer, self);
      }
    }
    // Across the lanes: the smallest distance, and of equals the smallest index.
    uint64_t dist[8], index[8];
    _mm512_storeu_si512(dist, bestDist);
    _mm512_storeu_si512(index, bestIndex);
    Nearest& best = forward[i];
    // A lane only sees indices equal to its number modulo 8, so ties between lanes are settled
    // here: lane 0 with index 8 and lane 3 with index 3 give 3. Lanes still at UINT32_MAX found
    // nothing.
    for (int l = 0; l < 8; ++l)
      if (dist[l] < best.distance || (dist[l] == best.distance && dist[l] != UINT32_MAX && index[l] < best.index))
        best = {uint32_t(index[l]), uint32_t(dist[l])};
  }
  if (backward)
    for (size_t j = 0; j < train.size(); ++j)
      if (backDist[j] < (*backward)[j].distance) (*backward)[j] = {uint32_t(backIndex[j]), uint32_t(backDist[j])};
}

// The clone with the popcnt instruction is chosen at load time where the processor has it. Indices
// rise and comparisons are strict, so the first of equals wins, as in nearestWide.
__attribute__((target_clones("popcnt", "default"))) void nearestNarrow(const std::vector<Descriptor>& query,
                                                                        const std::vector<Descriptor>& train,
                                                                        std::vector<Nearest>& forward,
                                                                        std::vector<Nearest>* backward) {
  for (size_t i = 0; i < query.size(); ++i) {
    uint64_t q[4];
    std::memcpy(q, query[i].data(), 32);
    Nearest& best = forward[i];
    for (size_t j = 0; j < train.size(); ++j) {
      uint64_t t[4];
      std::memcpy(t, train[j].data(), 32);
      const uint32_t d = uint32_t(__builtin_popcountll(q[0] ^ t[0]) + __builtin_popcountll(q[1] ^ t[1]) +
                                  __builtin_popcountll(q[2] ^ t[2]) + __builtin_popcountll(q[3] ^ t[3]));
      if (d < best.distance) best = {uint32_t(j), d};
      if (backward && d < (*backward)[j].distance) (*backward)[j] = {uint32_t(i), d};
    }
  }
}

// nearestWide is compiled for both features, so both must be present.
bool wide() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
  return has;
}

}  // namespace

void nearest_descriptors(const std::vector<Descriptor>& query, const std::vector<Descriptor>& train,
                         std::vector<Nearest>& forward, std::vector<Nearest>* backward) {
  if (wide())
    nearestWide(query, train, forward, backward);
  else
    nearestNarrow(query, train, forward, backward);
}

}  // namespace plumo::vision
