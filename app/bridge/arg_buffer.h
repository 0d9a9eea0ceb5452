// An argument message written straight into engine memory, so handing it to the engine copies
// nothing. Starts at 8 bytes; a write that would fill it grows it to max(2 x capacity, needed).
// The engine owns the buffer once handed over; an unsent buffer is freed through the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/bridge/wire.h"

namespace plumo::app {

class EngineLibrary;

class ArgBuffer {
 public:
  static constexpr int32_t kInitialCapacity = 8;

  explicit ArgBuffer(EngineLibrary& lib);
  ~ArgBuffer();
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;

  void write(const void* p, size_t n);
  template <class T>
  void scalar(T v) {
    write(&v, sizeof(T));
  }
  void count(size_t n);

  int32_t capacity() const { return capacity_; }
  int32_t length() const { return length_; }
  const uint8_t* data() const { return data_; }

  struct Handed {
    uint8_t* data;
    int32_t capacity;
    int32_t length;
  };
  // Gives the buffer up for an entry call; a second hand-over is a BridgeStateError.
  Handed handOver();

 private:
  EngineLibrary& lib_;
  uint8_t* data_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  bool handed_ = false;
};

// The app's encoders: the same layouts the engine's wire codec reads.
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
void encode(ArgBuffer& b, T v) {
  b.scalar(v);
}
inline void encode(ArgBuffer& b, bool v) { b.scalar<uint8_t>(v ? 1 : 0); }
inline void encode(ArgBuffer& b, const std::string& s) {
  b.count(s.size());
  b.write(s.data(), s.size());
}
// Numeric lists and byte strings go as one packed block after the count.
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
void encode(ArgBuffer& b, const std::vector<T>& v) {
  b.count(v.size());
  b.write(v.data(), v.size() * sizeof(T));
}
template <wire::WireEnum E>
void encode(ArgBuffer& b, E v) {
  b.scalar<int32_t>(static_cast<int32_t>(v));
}
template <wire::WireRecord T>
void encode(ArgBuffer& b, const T& v);
template <class T>
  requires(!std::is_arithmetic_v<T> || std::is_same_v<T, bool>)
void encode(ArgBuffer& b, const std::vector<T>& v);
template <class T>
void encode(ArgBuffer& b, const std::optional<T>& v);
template <class... A>
void encode(ArgBuffer& b, const std::variant<A...>& v);

template <class T>
  requires(!std::is_arithmetic_v<T> || std::is_same_v<T, bool>)
void encode(ArgBuffer& b, const std::vector<T>& v) {
  b.count(v.size());
  for (const auto& e : v) encode(b, e);
}
template <class T>
void encode(ArgBuffer& b, const std::optional<T>& v) {
  b.scalar<uint8_t>(v ? 1 : 0);
  if (v) encode(b, *v);
}
template <class... A>
void encode(ArgBuffer& b, const std::variant<A...>& v) {
  b.scalar<int32_t>(static_cast<int32_t>(v.index()));
  std::visit([&](const auto& alt) { encode(b, alt); }, v);
}
template <wire::WireRecord T>
void encode(ArgBuffer& b, const T& v) {
  T::eachField(v, [&](const auto& f) { encode(b, f); });
}

}  // namespace plumo::app
