/*
 * Writes buffers out completely and flushes directories, on plain POSIX calls.
 */
#include "engine/services/fd.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace plumo::services {

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      // A signal arrived before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void syncDirectory(const std::string& dir) {
  // An empty name means the current directory.
  UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
}

}  // namespace plumo::services
