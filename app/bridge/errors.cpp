/*
 * Turns the calling thread's return addresses into numbered text lines.
 */
#include "app/bridge/errors.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace plumo::app {

std::string currentStackTrace() {
  void* frames[48];
  int n = backtrace(frames, 48);
  std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Starts at 1 to leave out this function; null names give an empty trace.
  for (int i = 1; i < n && names; ++i) {
    out += "#" + std::to_string(i - 1) + " " + names.get()[i] + "\n";
  }
  return out;
}

}  // namespace plumo::app
