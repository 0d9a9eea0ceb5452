// The one opcode table of the script VM. Dispatch, instruction lengths, the symbol patcher,
// method-body adjustment, the assembler and the disassembler all expand from PLUMO_WREN_OPCODES.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace plumo::script {

// How an instruction's operands are laid out (and what they refer to).
enum class Operands : uint8_t {
  none,      // opcode only
  byte,      // 1 byte: slot, upvalue index or field count
  field,     // 1 byte: field index, shifted by the inherited field count at binding
  constant,  // 2 bytes: constant index
  variable,  // 2 bytes: module variable slot
  symbol,    // 2 bytes: method symbol
  super,     // 2 bytes symbol, 2 bytes constant index (the superclass slot)
  jump,      // 2 bytes forward offset
  loop,      // 2 bytes backward offset
  closure,   // 2 bytes constant index, then 2 bytes per upvalue of that function
};

#define PLUMO_WREN_OPCODES(X)                                                                         \
  X(CODE_CONSTANT, constant) X(CODE_NULL, none) X(CODE_FALSE, none) X(CODE_TRUE, none)                \
  X(CODE_LOAD_LOCAL_0, none) X(CODE_LOAD_LOCAL_1, none) X(CODE_LOAD_LOCAL_2, none)                     \
  X(CODE_LOAD_LOCAL_3, none) X(CODE_LOAD_LOCAL_4, none) X(CODE_LOAD_LOCAL_5, none)                     \
  X(CODE_LOAD_LOCAL_6, none) X(CODE_LOAD_LOCAL_7, none) X(CODE_LOAD_LOCAL_8, none)                     \
  X(CODE_LOAD_LOCAL, byte) X(CODE_STORE_LOCAL, byte) X(CODE_LOAD_UPVALUE, byte)                        \
  X(CODE_STORE_UPVALUE, byte) X(CODE_LOAD_MODULE_VAR, variable) X(CODE_STORE_MODULE_VAR, variable)    \
  X(CODE_LOAD_FIELD_THIS, field) X(CODE_STORE_FIELD_THIS, field) X(CODE_LOAD_FIELD, field)             \
  X(CODE_STORE_FIELD, field) X(CODE_POP, none)                                                         \
  X(CODE_CALL_0, symbol) X(CODE_CALL_1, symbol) X(CODE_CALL_2, symbol) X(CODE_CALL_3, symbol)          \
  X(CODE_CALL_4, symbol) X(CODE_CALL_5, symbol) X(CODE_CALL_6, symbol) X(CODE_CALL_7, symbol)          \
  X(CODE_CALL_8, symbol) X(CODE_CALL_9, symbol) X(CODE_CALL_10, symbol) X(CODE_CALL_11, symbol)        \
  X(CODE_CALL_12, symbol) X(CODE_CALL_13, symbol) X(CODE_CALL_14, symbol) X(CODE_CALL_15, symbol)      \
  X(CODE_CALL_16, symbol)                                                                              \
  X(CODE_SUPER_0, super) X(CODE_SUPER_1, super) X(CODE_SUPER_2, super) X(CODE_SUPER_3, super)          \
  X(CODE_SUPER_4, super) X(CODE_SUPER_5, super) X(CODE_SUPER_6, super) X(CODE_SUPER_7, super)          \
  X(CODE_SUPER_8, super) X(CODE_SUPER_9, super) X(CODE_SUPER_10, super) X(CODE_SUPER_11, super)        \
  X(CODE_SUPER_12, super) X(CODE_SUPER_13, super) X(CODE_SUPER_14, super) X(CODE_SUPER_15, super)      \
  X(CODE_SUPER_16, super)                                                                              \
  X(CODE_JUMP, jump) X(CODE_LOOP, loop) X(CODE_JUMP_IF, jump) X(CODE_AND, jump) X(CODE_OR, jump)       \
  X(CODE_CLOSE_UPVALUE, none) X(CODE_RETURN, none) X(CODE_CLOSURE, closure) X(CODE_CONSTRUCT, none)    \
  X(CODE_FOREIGN_CONSTRUCT, none) X(CODE_CLASS, byte) X(CODE_END_CLASS, none)                          \
  X(CODE_FOREIGN_CLASS, none) X(CODE_METHOD_INSTANCE, symbol) X(CODE_METHOD_STATIC, symbol)            \
  X(CODE_END_MODULE, none) X(CODE_IMPORT_MODULE, constant) X(CODE_IMPORT_VARIABLE, constant)          \
  X(CODE_END, none)

enum Opcode : uint8_t {
#define PLUMO_OPCODE_ENUM(name, kind) name,
  PLUMO_WREN_OPCODES(PLUMO_OPCODE_ENUM)
#undef PLUMO_OPCODE_ENUM
      kOpcodeCount
};
static_assert(kOpcodeCount == 77);

constexpr Operands kOperandsOf[kOpcodeCount] = {
#define PLUMO_OPCODE_KIND(name, kind) Operands::kind,
    PLUMO_WREN_OPCODES(PLUMO_OPCODE_KIND)
#undef PLUMO_OPCODE_KIND
};

constexpr std::string_view kOpcodeNames[kOpcodeCount] = {
#define PLUMO_OPCODE_NAME(name, kind) std::string_view(#name).substr(5),
    PLUMO_WREN_OPCODES(PLUMO_OPCODE_NAME)
#undef PLUMO_OPCODE_NAME
};

constexpr int lengthOfOperands(Operands k) {
  switch (k) {
    case Operands::none: return 1;
    case Operands::byte:
    case Operands::field: return 2;
    case Operands::constant:
    case Operands::variable:
    case Operands::symbol:
    case Operands::jump:
    case Operands::loop: return 3;
    case Operands::super: return 5;
    case Operands::closure: return 0;  // 3 + 2 per upvalue of the referenced function
  }
  return 0;
}

// Static lengths of all 256 byte values: 0 for CODE_CLOSURE (variable) and for unknown opcodes.
constexpr std::array<uint8_t, 256> kStaticLengths = [] {
  std::array<uint8_t, 256> t{};
  for (int op = 0; op < kOpcodeCount; ++op) t[op] = static_cast<uint8_t>(lengthOfOperands(kOperandsOf[op]));
  return t;
}();

// Shortest length of each byte value; 1 for unknown ones, which dispatch reports as unknown.
constexpr std::array<uint8_t, 256> kMinLengths = [] {
  std::array<uint8_t, 256> t{};
  for (int op = 0; op < 256; ++op) t[op] = op == CODE_CLOSURE ? 3 : op < kOpcodeCount ? kStaticLengths[op] : 1;
  return t;
}();
constexpr size_t kMaxMinLength = [] {
  size_t m = 0;
  for (uint8_t len : kMinLengths) m = len > m ? len : m;
  return m;
}();

inline bool isCallOp(int op) { return op >= CODE_CALL_0 && op <= CODE_CALL_16; }
inline bool isSuperOp(int op) { return op >= CODE_SUPER_0 && op <= CODE_SUPER_16; }
inline bool hasSymbolOperand(int op) {
  return op < kOpcodeCount && (kOperandsOf[op] == Operands::symbol || kOperandsOf[op] == Operands::super);
}
inline int readShort(const uint8_t* code, size_t offset) { return (code[offset] << 8) | code[offset + 1]; }

}  // namespace plumo::script
