/*
 * Maps a weight file read-only and hands out its tensors as float arrays. open checks each header
 * entry against the file size and stores byte ranges relative to data_, and f32 relies on those
 * checks without repeating them. f32 returns a pointer either into the mapping or into converted_,
 * so the Safetensors object must outlive the pointers it gave out. It may also add to converted_
 * without a lock, so concurrent calls on one object need outside locking.
 */
#include "engine/services/safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/services/fd.h"

namespace plumo::services {

namespace {

using Json = nlohmann::json;

// 0 stands for an unknown dtype. open refuses such entries, which is why f32 can divide by this
// value.
size_t dtypeBytes(const std::string& d) {
  if (d == "F64" || d == "I64" || d == "U64") return 8;
  if (d == "F32" || d == "I32" || d == "U32") return 4;
  if (d == "F16" || d == "BF16" || d == "I16" || d == "U16") return 2;
  if (d == "I8" || d == "U8" || d == "BOOL" || d == "F8_E4M3" || d == "F8_E5M2") return 1;
  return 0;
}

// BF16 is the upper half of an F32: 0x3F80 becomes 0x3F800000, which is 1.0.
float fromBf16(uint16_t h) {
  uint32_t bits = static_cast<uint32_t>(h) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Widens by moving the exponent bias from 15 to 127, a difference of 112, and the 10-bit mantissa
// up to 23 bits, a shift of 13. 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float fromF16(uint16_t h) {
  uint32_t sign = (h & 0x8000u) << 16, exp = (h >> 10) & 0x1F, man = h & 0x3FFu, bits;
  if (exp == 0x1F) {
    // Infinity and NaN keep an all-ones exponent; the shifted mantissa still tells them apart.
    bits = sign | 0x7F800000u | (man << 13);
  } else if (exp != 0) {
    bits = sign | ((exp + 112) << 23) | (man << 13);
  } else if (man == 0) {
    bits = sign;
  } else {  // subnormal: shift the mantissa up until its leading one is the implicit bit
    // e ends one below the number of shifts. The smallest value, 0x0001, takes ten shifts, so e is
    // 9 and the exponent 103, giving 2^(103-127) = 2^-24.
    int e = -1;
    do {
      ++e;
      man <<= 1;
    } while ((man & 0x400u) == 0);
    bits = sign | (static_cast<uint32_t>(112 - e) << 23) | ((man & 0x3FFu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

// MAP_FAILED marks "nothing mapped", so the destructor does nothing when mmap failed. Copies of a
// Safetensors share one Mapping, and the last one unmaps it.
struct Safetensors::Mapping {
  void* base = MAP_FAILED;
  size_t size = 0;
  ~Mapping() {
    if (base != MAP_FAILED) ::munmap(base, size);
  }
};

std::string shapeText(const std::vector<uint64_t>& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

Safetensors Safetensors::open(const std::string& path) {
  // Builds the exception with the path in front but does not throw it; the call sites do.
  auto fail = [&](const std::string& what) -> SafetensorsError { return SafetensorsError(path + ": " + what); };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw fail(std::strerror(errno));
  auto size = static_cast<uint64_t>(st.st_size);
  // This also keeps size - 8 below from wrapping around.
  if (size < 8) throw fail("too short for a safetensors header");
  Safetensors out;
  out.path_ = path;
  out.map_ = std::make_shared<Mapping>();
  // The mapping outlives the descriptor, which closes when open returns.
  out.map_->base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (out.map_->base == MAP_FAILED) throw fail(std::strerror(errno));
  out.map_->size = size;
  const auto* bytes = static_cast<const uint8_t*>(out.map_->base);
  uint64_t headerBytes = 0;
  // Folds the bytes from the highest down, so the result does not depend on the host's byte order:
  // 0x10, 0x01 and six zeros give 0x0110, or 272.
  for (int i = 7; i >= 0; --i) headerBytes = headerBytes << 8 | bytes[i];
  if (headerBytes > kMaxHeaderBytes) throw fail("header of " + std::to_string(headerBytes) + " bytes is over 100 MB");
  // A header that ends exactly at the end of the file passes and leaves zero data bytes.
  if (headerBytes > size - 8)
    throw fail("header of " + std::to_string(headerBytes) + " bytes runs past the end of the file");
  out.data_ = bytes + 8 + headerBytes;
  const uint64_t dataBytes = size - 8 - headerBytes;
  Json header;
  try {
    header = Json::parse(bytes + 8, bytes + 8 + headerBytes);
  } catch (const Json::exception& e) {
    throw fail(std::string("header: ") + e.what());
  }
  if (!header.is_object()) throw fail("header is not a JSON object");
  for (auto it = header.begin(); it != header.end(); ++it) {
    // The format reserves this key for free-form text; it is not a tensor.
    if (it.key() == "__metadata__") continue;
    const std::string& name = it.key();
    auto bad = [&](const std::string& what) { return fail(name + ": " + what); };
    const Json& t = *it;
    if (!t.is_object() || !t.contains("dtype") || !t["dtype"].is_string()) throw bad("no dtype");
    Entry e;
    e.dtype = t["dtype"].get<std::string>();
    size_t unit = dtypeBytes(e.dtype);
    if (unit == 0) throw bad("dtype " + e.dtype + " is unknown");
    auto shape = t.find("shape");
    if (shape == t.end() || !shape->is_array()) throw bad("no shape");
    // Starting at 1 gives a scalar, whose shape is [], one element.
    uint64_t count = 1;
    for (const Json& d : *shape) {
      // The JSON library stores non-negative integers as unsigned, so -1 and 2.0 are both refused
      // here.
      if (!d.is_number_unsigned()) throw bad("shape " + shape->dump() + " is not a list of sizes");
      uint64_t v = d.get<uint64_t>();
      // Dividing tests the product before it can wrap. A zero dimension is let through without the
      // division and makes the count 0.
      if (v != 0 && count > UINT64_MAX / v) throw bad("shape " + shape->dump() + " overflows");
      count *= v;
      e.shape.push_back(v);
    }
    auto offsets = t.find("data_offsets");
    if (offsets == t.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
        !(*offsets)[1].is_number_unsigned())
      throw bad("no data_offsets pair");
    e.begin = (*offsets)[0].get<uint64_t>();
    e.end = (*offsets)[1].get<uint64_t>();
    if (e.begin > e.end || e.end > dataBytes)
      throw bad("data_offsets [" + std::to_string(e.begin) + ", " + std::to_string(e.end) + "] outside the " +
                std::to_string(dataBytes) + " data bytes");
    // The range must fit exactly: F32 [8, 16] needs 8 * 16 * 4 = 512 bytes. The order checked
    // above keeps end - begin from wrapping.
    if (count > UINT64_MAX / unit || e.end - e.begin != count * unit)
      throw bad(std::to_string(e.end - e.begin) + " bytes for " + e.dtype + " " + shapeText(e.shape));
    out.entries_.emplace(name, std::move(e));
  }
  return out;
}

const std::vector<uint64_t>& Safetensors::shape(const std::string& name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) throw SafetensorsError(name + ": not in " + path_);
  return it->second.shape;
}

Safetensors::Tensor Safetensors::f32(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) throw SafetensorsError(name + ": not in " + path_);
  const Entry& e = it->second;
  const uint8_t* raw = data_ + e.begin;
  const size_t count = (e.end - e.begin) / dtypeBytes(e.dtype);
  // The data starts at 8 + header length, so alignment depends on the file: a 13-byte header puts
  // it at offset 21. A misaligned F32 tensor is copied below instead.
  if (e.dtype == "F32" && reinterpret_cast<uintptr_t>(raw) % alignof(float) == 0)
    return {e.shape, reinterpret_cast<const float*>(raw)};
  auto done = converted_.find(name);
  if (done != converted_.end()) return {e.shape, done->second.data()};
  std::vector<float> values(count);
  if (e.dtype == "F32") {
    std::memcpy(values.data(), raw, count * 4);
  } else if (e.dtype == "BF16" || e.dtype == "F16") {
    for (size_t i = 0; i < count; ++i) {
      // Joins the low byte first, which needs no alignment: 0x80, 0x3F give 0x3F80.
      uint16_t h = static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
      values[i] = e.dtype == "BF16" ? fromBf16(h) : fromF16(h);
    }
  } else {
    throw SafetensorsError(name + ": dtype " + e.dtype + " cannot be read as F32");
  }
  // Later insertions do not move a map's elements, so pointers returned by earlier calls stay
  // valid.
  return {e.shape, converted_.emplace(name, std::move(values)).first->second.data()};
}

}  // namespace plumo::services
