// Our ".wbc" assembler: writes parsed records back to bytes, assembles the text form (with
// linking against given bundles so variable slots match the loader's) and disassembles.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "script_vm/wbc_format.h"

namespace plumo::script::wasm {

class AsmError : public std::runtime_error {
 public:
  AsmError(int line, const std::string& message)
      : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// Flags are written as given except the core bit, which follows isCore.
std::vector<uint8_t> writeChunk(const WbcChunk& chunk, uint16_t flags);
std::vector<uint8_t> writeBundle(const WbcBundle& bundle, uint16_t flags);

struct AssembleOptions {
  // Bundles and earlier chunks the text is compiled against (core first).
  std::vector<std::vector<uint8_t>> links;
};
std::vector<uint8_t> assemble(std::string_view text, const AssembleOptions& options = {});

// Text form of a chunk or bundle that assembles back to the same bytes.
std::string disassemble(std::span<const uint8_t> bytes);

}  // namespace plumo::script::wasm
