// The tiny wake-word models of make_wake_models.py, written once per test process.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

namespace plumo::test {

// Directory holding the generated models (removed when the process ends).
const std::string& wakeModelDir();
std::vector<uint8_t> wakeModel(const std::string& name);

}  // namespace plumo::test
