// Parsed records of ".wbc" chunks and bundles and the reader that builds them. The reader checks
// form only; whether input fits a VM is the loader's concern. Records own copies of their bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace plumo::script {

class WbcFormatException : public std::runtime_error {
 public:
  explicit WbcFormatException(const std::string& message)
      : std::runtime_error("WbcFormatException: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct WbcFn;
struct WbcNull {};
struct WbcBool { bool value; };
struct WbcNum { double value; };
struct WbcString { std::string bytes; };
struct WbcFnConst { std::shared_ptr<const WbcFn> fn; };
using WbcConst = std::variant<WbcNull, WbcBool, WbcNum, WbcString, WbcFnConst>;

struct WbcFn {
  uint8_t arity = 0;
  uint16_t maxSlots = 0;
  uint8_t numUpvalues = 0;
  std::vector<uint8_t> code;
  std::vector<WbcConst> constants;
  std::optional<std::string> debugName;
  std::optional<std::vector<uint32_t>> lines;
};

struct WbcChunk {
  std::string moduleName;
  uint32_t variableCount = 0;
  std::vector<uint32_t> symbolIds;
  std::vector<std::string> symbolNames;
  std::vector<std::string> variableNames;
  WbcFn fn;
  static WbcChunk parse(std::span<const uint8_t> bytes);
};

struct WbcModule {
  std::string name;
  std::vector<std::string> variableNames;
  WbcFn fn;
};

inline constexpr uint32_t kNoRootModule = 0xFFFFFFFFu;
inline constexpr uint16_t kWbcFormatVersion = 2;
inline constexpr uint32_t kWrenVersion = 4000;
inline constexpr uint16_t kFlagDebug = 1;
inline constexpr uint16_t kFlagCore = 2;
// Function records nest no deeper than this; deeper input is refused rather than recursed into.
inline constexpr int kMaxFnNesting = 64;

struct WbcBundle {
  bool isCore = false;
  uint32_t coreVariableCount = 0;
  uint32_t rootModule = kNoRootModule;
  std::vector<std::string> requiredModules;
  std::vector<std::string> symbolNames;
  std::vector<WbcModule> modules;
  static WbcBundle parse(std::span<const uint8_t> bytes);
};

// Length of the instruction at offset in a parsed function (0 for an unknown opcode).
size_t instructionLength(const WbcFn& fn, size_t offset);

// UTF-8 text with every malformed sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

}  // namespace plumo::script
