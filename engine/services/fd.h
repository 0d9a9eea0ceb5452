// An owned file descriptor.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace plumo::services {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Writes all bytes, repeating partial and interrupted writes; false on an error.
bool writeAll(int fd, const char* data, size_t length);

// Opens `dir` and fsyncs it, so a rename inside it is durable; errors are ignored.
void syncDirectory(const std::string& dir);

}  // namespace plumo::services
