// A bench process's own folder under the temporary directory, removed when the process exits, so
// repeated side-by-side runs leave nothing behind.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace plumo::bench {

inline std::filesystem::path scratchDir(const std::string& name) {
  static std::filesystem::path dir;
  dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  return dir;
}

}  // namespace plumo::bench
