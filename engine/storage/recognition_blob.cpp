// Encoding and decoding of the "PRC1" recognition record. No count is trusted for allocation.
#include "engine/storage/recognition_blob.h"

#include "engine/storage/blob_io.h"

namespace plumo::storage {
namespace {

// Carries a failure out of the nested readers. decode_recognition_blob catches it and returns its
// message, so it does not leave this unit.
struct Truncated {
  std::string message;
};

float f32(BlobReader& r) {
  if (!r.has(4)) throw Truncated{"recognition blob truncated (f32)"};
  return r.get<float>();
}
uint32_t u32(BlobReader& r) {
  if (!r.has(4)) throw Truncated{"recognition blob truncated (u32)"};
  return r.get<uint32_t>();
}
std::string text(BlobReader& r) {
  if (!r.has(4)) throw Truncated{"recognition blob truncated (length)"};
  uint64_t n = r.get<uint32_t>();
  if (!r.has(n)) throw Truncated{"recognition blob truncated (text)"};
  std::string_view t = r.bytes(n);
  // Invalid UTF-8 takes the same way out as a short record, with its own message.
  if (std::string e = utf8_error(t); !e.empty()) throw Truncated{e};
  return std::string(t);
}

}  // namespace

// Must write fields in exactly the order decode_recognition_blob reads them, as the format has no
// field tags. An empty list gives 8 bytes, the magic and a zero count, which is the shortest
// record the decoder accepts.
std::vector<uint8_t> encode_recognition_blob(const std::vector<StoredSegment>& segments) {
  BlobWriter w;
  w.raw("PRC1");
  w.put<uint32_t>(static_cast<uint32_t>(segments.size()));
  for (const StoredSegment& s : segments) {
    w.put<uint8_t>(s.kind);
    w.put<float>(s.x);
    w.put<float>(s.y);
    w.put<float>(s.width);
    w.put<float>(s.height);
    w.sized(s.text);
    w.put<uint32_t>(static_cast<uint32_t>(s.words.size()));
    for (const StoredWord& word : s.words) {
      w.put<float>(word.x);
      w.put<float>(word.y);
      w.put<float>(word.width);
      w.put<float>(word.height);
      w.sized(word.text);
    }
    w.put<uint32_t>(static_cast<uint32_t>(s.strokeIds.size()));
    w.raw(s.strokeIds.data(), s.strokeIds.size() * sizeof(int64_t));
  }
  return w.take();
}

std::variant<std::vector<StoredSegment>, std::string> decode_recognition_blob(std::string_view bytes) {
  BlobReader r(bytes);
  // Covers the 4 magic bytes and the 4-byte count, so the next two reads need no check of their
  // own.
  if (r.size() < 8) return std::string("recognition blob too short");
  if (r.bytes(4) != "PRC1") return std::string("bad recognition magic");
  uint32_t count = r.get<uint32_t>();
  // Grows as segments are actually read and is not reserved from `count`; a huge count in a short
  // record fails at the first missing byte.
  std::vector<StoredSegment> out;
  try {
    for (uint32_t i = 0; i < count; ++i) {
      if (!r.has(1)) throw Truncated{"recognition blob truncated (kind)"};
      StoredSegment s;
      s.kind = r.get<uint8_t>();
      if (!r.has(16)) throw Truncated{"recognition blob truncated (f32)"};
      s.x = f32(r);
      s.y = f32(r);
      s.width = f32(r);
      s.height = f32(r);
      s.text = text(r);
      uint32_t words = u32(r);
      for (uint32_t k = 0; k < words; ++k) {
        if (!r.has(16)) throw Truncated{"recognition blob truncated (f32)"};
        StoredWord w;
        w.x = f32(r);
        w.y = f32(r);
        w.width = f32(r);
        w.height = f32(r);
        w.text = text(r);
        s.words.push_back(std::move(w));
      }
      // Held in 64 bits so that 8 * ids cannot wrap: in 32 bits, 0x20000000 ids would come out as
      // 0 bytes and pass the check. The check must precede the resize, which allocates from this
      // number.
      uint64_t ids = u32(r);
      if (!r.has(8 * ids)) throw Truncated{"recognition blob truncated (ids)"};
      s.strokeIds.resize(static_cast<size_t>(ids));
      for (int64_t& id : s.strokeIds) id = r.get<int64_t>();
      out.push_back(std::move(s));
    }
  } catch (const Truncated& t) {
    return t.message;
  }
  return out;
}

}  // namespace plumo::storage
