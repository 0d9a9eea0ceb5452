// Encoding and decoding of the "RTSP" stroke record.
#include "engine/storage/stroke_blob.h"

#include "engine/storage/blob_io.h"

namespace plumo::storage {

// Writes strokes as RTSP records and reads them back: a fixed 16-byte header, then 12 bytes for
// each point, in a field order both directions must share. The clamp brings a tool index into 0 to
// 4, so -3 gives 0 and 9 gives 4.
uint8_t clamp_tool(int32_t tool_index) {
  if (tool_index < 0) return 0;
  if (tool_index > 4) return 4;
  return static_cast<uint8_t>(tool_index);
}

std::vector<uint8_t> encode_stroke_blob(const StoredStroke& s) {
  BlobWriter w(16 + 12 * s.points.size());
  w.raw("RTSP");
  w.put<uint8_t>(s.tool);
  w.put<float>(s.baseRadius);
  w.put<uint8_t>(s.r);
  w.put<uint8_t>(s.g);
  w.put<uint8_t>(s.b);
  w.put<uint32_t>(static_cast<uint32_t>(s.points.size()));
  for (const StoredPoint& p : s.points) {
    w.put<float>(p.x);
    w.put<float>(p.y);
    w.put<float>(p.pressure);
  }
  return w.take();
}

std::variant<StoredStroke, std::string> decode_stroke_blob(std::string_view bytes) {
  BlobReader r(bytes);
  // 16 bytes hold the whole header, so the reads up to the count need no further check.
  if (r.size() < 16) return std::string("stroke blob too short");
  if (r.bytes(4) != "RTSP") return std::string("bad stroke magic");
  StoredStroke s;
  s.tool = r.get<uint8_t>();
  s.baseRadius = r.get<float>();
  s.r = r.get<uint8_t>();
  s.g = r.get<uint8_t>();
  s.b = r.get<uint8_t>();
  uint64_t n = r.get<uint32_t>();
  // Checked before the resize, so a false count cannot cause a huge allocation. n is 64 bits wide,
  // so 12 * n cannot wrap; 2 points need 24 bytes.
  if (!r.has(12 * n)) return std::string("stroke blob truncated");
  s.points.resize(static_cast<size_t>(n));
  for (StoredPoint& p : s.points) {
    p.x = r.get<float>();
    p.y = r.get<float>();
    p.pressure = r.get<float>();
  }
  return s;
}

}  // namespace plumo::storage
