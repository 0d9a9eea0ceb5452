/*
 * Appends raw bytes to a buffer allocated by the engine, growing it as needed; every encoder ends
 * in write(), and handOver() closes the buffer to further writes.
 */
#include "app/bridge/arg_buffer.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "app/bridge/engine_library.h"
#include "app/bridge/errors.h"

namespace plumo::app {

ArgBuffer::ArgBuffer(EngineLibrary& lib) : lib_(lib) {
  data_ = lib_.bufferNew(kInitialCapacity);
  if (data_ == nullptr) throw BridgeError("the engine could not allocate an argument buffer");
  capacity_ = kInitialCapacity;
}

ArgBuffer::~ArgBuffer() {
  if (!handed_ && data_ != nullptr) lib_.bufferFree(data_, capacity_);
}

void ArgBuffer::write(const void* p, size_t n) {
  if (handed_) throw BridgeStateError("argument buffer written after it was handed to the engine");
  if (n == 0) return;
  size_t needed = static_cast<size_t>(length_) + n;
  if (needed > INT32_MAX) throw BridgeError("argument message too long for the bridge");
  // Grows even on an exact fit: with 4 of 8 bytes used, writing 4 more makes needed 8 and the
  // capacity 16.
  if (needed >= static_cast<size_t>(capacity_)) {
    size_t grown = std::max(2 * static_cast<size_t>(capacity_), needed);
    // Doubling may pass the 32-bit limit while the message itself still fits, so only the needed
    // size is requested.
    if (grown > INT32_MAX) grown = needed;
    uint8_t* q = lib_.bufferResize(data_, capacity_, static_cast<int32_t>(grown));
    if (q == nullptr) throw BridgeError("the engine could not grow an argument buffer");
    data_ = q;
    capacity_ = static_cast<int32_t>(grown);
  }
  std::memcpy(data_ + length_, p, n);
  length_ = static_cast<int32_t>(needed);
}

void ArgBuffer::count(size_t n) {
  if (n > INT32_MAX) throw BridgeError("value too long for the bridge: " + std::to_string(n) + " elements");
  scalar<uint32_t>(static_cast<uint32_t>(n));
}

ArgBuffer::Handed ArgBuffer::handOver() {
  if (handed_) throw BridgeStateError("argument buffer handed to the engine twice");
  handed_ = true;
  // Nulling the pointer, along with the flag, keeps the destructor from freeing memory the engine
  // now owns.
  return Handed{std::exchange(data_, nullptr), capacity_, length_};
}

}  // namespace plumo::app
