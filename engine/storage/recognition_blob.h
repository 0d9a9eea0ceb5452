// The "PRC1" recognition record (bytes of a page_recognitions row): magic, u32 segment count,
// then per segment: kind u8, box f32 x4, text, u32 word count, words (box f32 x4, text),
// u32 stroke id count, stroke ids i64. Texts are a u32 length and UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plumo::storage {

struct StoredWord {
  std::string text;
  float x = 0, y = 0, width = 0, height = 0;
};

struct StoredSegment {
  uint8_t kind = 0;  // 1: mathematics, 0: text
  float x = 0, y = 0, width = 0, height = 0;
  std::string text;
  std::vector<StoredWord> words;
  std::vector<int64_t> strokeIds;
};

std::vector<uint8_t> encode_recognition_blob(const std::vector<StoredSegment>& segments);
// The segments, or the failure text.
std::variant<std::vector<StoredSegment>, std::string> decode_recognition_blob(std::string_view bytes);

}  // namespace plumo::storage
