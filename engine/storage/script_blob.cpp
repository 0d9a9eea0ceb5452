// Encoding and decoding of the script and text block records.
#include "engine/storage/script_blob.h"

#include "engine/storage/blob_io.h"

namespace plumo::storage {

// Packs scripts into PCSP records, and reads them and text block records back field by field in an
// order that writer and reader must share. The head, title and source are strict: damage there
// returns a failure text. The script's later fields are lenient and keep their defaults when cut
// short. Size checks come before the reads they cover.
std::vector<uint8_t> encode_script_blob(const StoredScript& s) {
  // The 54 fixed bytes are 14 for magic, version, origin and rev, 16 for four lengths, 16 for the
  // box and 8 for bytecodeRev.
  BlobWriter w(54 + s.title.size() + s.source.size() + s.text.size() + s.bytecode.size());
  w.raw("PCSP");
  w.put<uint8_t>(4);
  w.put<uint8_t>(s.origin);
  w.put<int64_t>(s.rev);
  w.sized(s.title);
  w.sized(s.source);
  w.put<float>(s.x);
  w.put<float>(s.y);
  w.put<float>(s.width);
  w.put<float>(s.height);
  w.sized(s.text);
  w.put<uint32_t>(static_cast<uint32_t>(s.bytecode.size()));
  w.raw(s.bytecode.data(), s.bytecode.size());
  w.put<int64_t>(s.bytecodeRev);
  return w.take();
}

std::variant<StoredScript, std::string> decode_script_blob(std::string_view bytes) {
  BlobReader r(bytes);
  // 18 bytes cover the 14-byte head and the title length, so the reads up to rev need no check of
  // their own.
  if (r.size() < 18) return std::string("script blob too short");
  if (r.bytes(4) != "PCSP") return std::string("bad script magic");
  uint8_t version = r.get<uint8_t>();
  if (version == 0 || version > 4) return "unknown script version " + std::to_string(version);
  StoredScript s;
  s.origin = r.get<uint8_t>();
  s.rev = r.get<int64_t>();
  for (std::string* field : {&s.title, &s.source}) {
    if (!r.has(4)) return std::string("script blob truncated");
    uint64_t n = r.get<uint32_t>();
    // The length field of the next text must fit too (22 + Lt for the title).
    if (!r.has(n + (field == &s.title ? 4 : 0))) return std::string("script blob truncated");
    std::string_view t = r.bytes(n);
    if (std::string e = utf8_error(t); !e.empty()) return e;
    *field = std::string(t);
  }
  // Optional tail: each field only when whole; a missing one empties the rest.
  if (version < 2 || !r.has(16)) return s;
  s.x = r.get<float>();
  s.y = r.get<float>();
  s.width = r.get<float>();
  s.height = r.get<float>();
  if (version < 3 || !r.has(4)) return s;
  {
    uint64_t n = r.get<uint32_t>();
    if (!r.has(n)) return s;
    // Bad UTF-8 does not fail the script here, unlike in title and source.
    s.text = utf8_lossy(r.bytes(n));
  }
  if (version < 4 || !r.has(4)) return s;
  uint64_t n = r.get<uint32_t>();
  // n is 64 bits wide, so adding the 8 bytes of bytecodeRev cannot wrap. The code and its revision
  // are taken together or not at all.
  if (!r.has(n + 8)) return s;
  std::string_view code = r.bytes(n);
  s.bytecode.assign(code.begin(), code.end());
  s.bytecodeRev = r.get<int64_t>();
  return s;
}

std::variant<StoredTextBlock, std::string> decode_text_block_blob(std::string_view bytes) {
  BlobReader r(bytes);
  // 19 bytes are the box and the colour. The length is checked apart, so 19 to 22 bytes report
  // truncated, not too short.
  if (r.size() < 19) return std::string("text block too short");
  StoredTextBlock b;
  b.x = r.get<float>();
  b.y = r.get<float>();
  b.width = r.get<float>();
  b.height = r.get<float>();
  b.r = r.get<uint8_t>();
  b.g = r.get<uint8_t>();
  b.b = r.get<uint8_t>();
  if (!r.has(4)) return std::string("text block truncated");
  uint64_t n = r.get<uint32_t>();
  if (!r.has(n)) return std::string("text block truncated");
  std::string_view t = r.bytes(n);
  if (std::string e = utf8_error(t); !e.empty()) return e;
  b.text = std::string(t);
  return b;
}

}  // namespace plumo::storage
