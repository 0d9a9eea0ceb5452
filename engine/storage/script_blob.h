// The "PCSP" script record (bytes of a type-9 row), versions 1..4, always written as 4:
// magic, version u8, origin u8, rev i64, title, source, then box (v2+), text (v3+), and
// bytecode with bytecodeRev (v4). Texts are a u32 length and UTF-8 bytes.
// Also the text block record (type-6 rows): box f32 x4, r g b, u32 length, text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plumo::storage {

struct StoredScript {
  uint8_t origin = 0;  // 1: lifted from handwriting
  int64_t rev = 1;
  std::string title, source;
  float x = 0, y = 0, width = 0, height = 0;
  std::string text;
  std::vector<uint8_t> bytecode;
  int64_t bytecodeRev = 0;
};

std::vector<uint8_t> encode_script_blob(const StoredScript& s);
// The script, or the failure text.
std::variant<StoredScript, std::string> decode_script_blob(std::string_view bytes);

struct StoredTextBlock {
  float x = 0, y = 0, width = 0, height = 0;
  uint8_t r = 0, g = 0, b = 0;
  std::string text;
};

std::variant<StoredTextBlock, std::string> decode_text_block_blob(std::string_view bytes);

}  // namespace plumo::storage
