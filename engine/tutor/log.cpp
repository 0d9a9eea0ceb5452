#include "engine/tutor/log.h"

#include <cstdio>
#include <string>

namespace plumo::tutor {

void ruvoLog(std::string_view message) {
  // One write per line so lines of the worker and the UI thread never interleave.
  std::string line = "[ruvo] ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace plumo::tutor
