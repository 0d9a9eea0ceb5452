#include "app/sync/notebook_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace plumo::app {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

void syncDirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("could not open " + dir, errno);
  int rc = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (rc != 0) fail("could not sync " + dir, error);
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) fail("could not create a file beside " + path, errno);
  auto abandon = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    fail(what, error);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) abandon("could not write " + path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; a notebook keeps the usual permissions.
  ::fchmod(fd, 0644);
  if (::fsync(fd) != 0) abandon("could not sync " + path, errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    fail("could not close " + path, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    fail("could not replace " + path, error);
  }
  syncDirectoryOf(path);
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
