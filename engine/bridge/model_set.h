// The opaque model-set handle: a process-wide registry of reference-counted model sets.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace plumo::bridge {

struct ModelSet {
  uint64_t approx_bytes = 0;
};

// One model set with its own reader-writer lock; lockOrder orders several of them.
struct SharedModelSet {
  std::shared_mutex lock;
  ModelSet value;
  uint64_t lockOrder = 0;
};

// Registers a model set with a count of 1 and answers its handle id. Nothing in the table creates
// one; engine code and tests do.
uint64_t registerModelSet(ModelSet value);

// The entry's count, or -1 when the id is not registered.
int32_t modelSetCount(uint64_t id);

}  // namespace plumo::bridge
