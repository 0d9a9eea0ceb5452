// Turns parsed chunks and bundles into live modules: checks that they fit the VM, lines variable
// slots up, rewrites method-symbol operands to the VM's symbols and runs the module code.
#pragma once

#include <span>
#include <stdexcept>
#include <string>

#include "script_vm/vm.h"
#include "script_vm/wbc_format.h"

namespace plumo::script {

class WbcLoadException : public std::runtime_error {
 public:
  explicit WbcLoadException(const std::string& message)
      : std::runtime_error("WbcLoadException: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

InterpretResult loadChunk(Vm& vm, std::span<const uint8_t> bytes);
InterpretResult runChunk(Vm& vm, const WbcChunk& chunk);
InterpretResult loadBundle(Vm& vm, std::span<const uint8_t> bytes);
InterpretResult runBundle(Vm& vm, const WbcBundle& bundle);

}  // namespace plumo::script
