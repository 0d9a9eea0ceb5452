#include "engine/storage/library_probe.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace plumo::storage::library {

namespace {

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

std::string header_damage(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return "cannot read the file: " + ec.message();
  if (size == 0) return "the file is empty";
  std::ifstream in(file, std::ios::binary);
  unsigned char h[100] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return size < sizeof h ? "file is not a database" : "cannot read the file";
  if (std::memcmp(h, "SQLite format 3", 16) != 0) return "file is not a database";
  const uint32_t pageSize = (h[16] << 8 | h[17]) == 1 ? 65536u : uint32_t(h[16] << 8 | h[17]);
  const uint32_t pages = be32(h + 28);
  // The header's page count holds when its change counter matches; with a write-ahead log beside
  // the file a checkpoint cut short may leave the file shorter, and the log then holds the rest.
  const bool countHolds = pages != 0 && be32(h + 24) == be32(h + 92);
  const bool logBeside = fs::file_size(fs::path(file.native() + "-wal"), ec) > 0 && !ec;
  const uintmax_t expected = uintmax_t{pages} * pageSize;
  if (countHolds && !logBeside && size < expected)
    return "the file is cut short: " + std::to_string(size) + " of " + std::to_string(expected) + " bytes";
  return {};
}

}  // namespace plumo::storage::library
