// The "RTSP" stroke record (bytes of a type-3 row): a 16-byte header (magic, tool u8, base radius
// f32 at offset 5, r g b, u32 point count) then 12 bytes per point (x, y, pressure as f32).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plumo::storage {

struct StoredPoint {
  float x = 0, y = 0, pressure = 0;
};

struct StoredStroke {
  uint8_t tool = 0;  // 0..4; 3 erases
  float baseRadius = 0;
  uint8_t r = 0, g = 0, b = 0;
  std::vector<StoredPoint> points;
};

// Tool index from the bridge, clamped to 0..4.
uint8_t clamp_tool(int32_t tool_index);

std::vector<uint8_t> encode_stroke_blob(const StoredStroke& s);
// The stroke, or the failure text ("stroke blob too short", "bad stroke magic", "stroke blob truncated").
std::variant<StoredStroke, std::string> decode_stroke_blob(std::string_view bytes);

}  // namespace plumo::storage
