// Reader of a safetensors weight file, memory-mapped: a little-endian u64 header length, a JSON
// header naming each tensor's dtype, shape and byte range, then the data. The file is untrusted:
// every length and range is checked against the file before use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumo::services {

class SafetensorsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Safetensors {
 public:
  static constexpr uint64_t kMaxHeaderBytes = 100ull << 20;

  // Throws SafetensorsError naming the file and the fault.
  static Safetensors open(const std::string& path);

  struct Tensor {
    std::vector<uint64_t> shape;
    const float* data = nullptr;  // product of shape values
  };

  bool contains(const std::string& name) const { return entries_.count(name) != 0; }
  const std::vector<uint64_t>& shape(const std::string& name) const;
  // F32 is read in place when aligned; BF16 and F16 are converted once and kept. Throws for a
  // missing tensor or another dtype.
  Tensor f32(const std::string& name);

 private:
  struct Mapping;
  struct Entry {
    std::string dtype;
    std::vector<uint64_t> shape;
    uint64_t begin = 0, end = 0;  // within the data
  };
  std::shared_ptr<Mapping> map_;
  const uint8_t* data_ = nullptr;
  std::string path_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::vector<float>> converted_;
};

std::string shapeText(const std::vector<uint64_t>& shape);  // "[8, 16]"

}  // namespace plumo::services
