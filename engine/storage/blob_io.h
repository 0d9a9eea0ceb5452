// Little-endian, unaligned field access for the stored records. Reads go through memcpy and every
// bound is checked in 64-bit arithmetic, so a lying length never reads past the buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::storage {

class BlobReader {
 public:
  BlobReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  explicit BlobReader(std::string_view b) : BlobReader(reinterpret_cast<const uint8_t*>(b.data()), b.size()) {}

  size_t size() const { return n_; }
  size_t pos() const { return pos_; }
  uint64_t remaining() const { return n_ - pos_; }
  bool has(uint64_t k) const { return k <= remaining(); }
  void seek(size_t at) { pos_ = at; }

  template <class T>
  T get() {  // caller has checked has(sizeof(T))
    T v;
    std::memcpy(&v, p_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::string_view bytes(uint64_t k) {  // caller has checked has(k)
    std::string_view v(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(k));
    pos_ += static_cast<size_t>(k);
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

class BlobWriter {
 public:
  explicit BlobWriter(size_t reserve = 0) { out_.reserve(reserve); }
  template <class T>
  void put(T v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out_.insert(out_.end(), b, b + sizeof(T));
  }
  void raw(const void* p, size_t k) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + k);
  }
  void raw(std::string_view s) { raw(s.data(), s.size()); }
  // u32 length, then the bytes.
  void sized(std::string_view s) {
    put<uint32_t>(static_cast<uint32_t>(s.size()));
    raw(s);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// The UTF-8 check of stored texts; an empty result means valid, otherwise the decoder's message.
std::string utf8_error(std::string_view s);
// Lenient decoding: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace plumo::storage
