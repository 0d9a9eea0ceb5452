// The one source of random bytes for keys and nonces: the kernel's getrandom, checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plumo::services {

// Fills `out` completely or throws bridge::Panic("Error: <cause>") (a status-3 answer, never an abort).
void fillRandom(uint8_t* out, size_t length);

// Test seam: replaces the source (nullptr restores getrandom). The source returns 0 or an errno value.
using RandomSource = int (*)(uint8_t* out, size_t length);
void setRandomSource(RandomSource source);

}  // namespace plumo::services
