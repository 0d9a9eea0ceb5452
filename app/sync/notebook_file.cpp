#include "app/sync/notebook_file.h"

#include <filesystem>
#include <string_view>

#include "app/platform/preferences.h"

namespace plumo::app {

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  // mkstemp makes the file private; a notebook keeps the usual permissions.
  writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644);
}

bool replaceNotebookFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  const std::string wal = path + "-wal";
  if (std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0) return false;
  std::filesystem::remove(wal, ec);
  const std::string shm = path + "-shm";
  // The shared-memory index only describes the log; with the log empty it carries nothing.
  std::filesystem::remove(shm, ec);
  writeFileAtomically(path, bytes);
  return true;
}

}  // namespace plumo::app
