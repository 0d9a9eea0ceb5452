/*
 * Generates the wake-word models by running a Python script on first use, keeps their directory in
 * a function-local static and reads single models from it as bytes.
 */
#include "tests/engine/tutor/wake_models.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plumo::test {

namespace {
struct ModelDir {
  std::string path;
  ~ModelDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

const std::string& wakeModelDir() {
  static const ModelDir dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("wake_models_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::string cmd = std::string("/usr/bin/python3 ") + PLUMO_SOURCE_DIR + "/tests/engine/tutor/make_wake_models.py " +
                      d.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Built directly in the static without a copy; a temporary's destructor would delete the
    // directory just filled.
    return ModelDir{d.string()};
  }();
  return dir.path;
}

std::vector<uint8_t> wakeModel(const std::string& name) {
  std::ifstream in(wakeModelDir() + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace plumo::test
