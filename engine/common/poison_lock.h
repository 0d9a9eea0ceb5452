// A mutex that remembers an exception leaving a section it guarded. The mark is permanent: each
// caller decides whether to carry on without the guarded data or to fail.
#pragma once

#include <exception>
#include <mutex>

namespace plumo {

class PoisonMutex {
 private:
  friend class PoisonGuard;
  std::mutex mu_;
  bool poisoned_ = false;  // read and written under mu_
};

class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonMutex& m) : m_(m), lock_(m.mu_), uncaught_(std::uncaught_exceptions()) {}
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > uncaught_) m_.poisoned_ = true;
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

  bool poisoned() const { return m_.poisoned_; }

 private:
  PoisonMutex& m_;
  std::lock_guard<std::mutex> lock_;
  int uncaught_;
};

inline constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

}  // namespace plumo
