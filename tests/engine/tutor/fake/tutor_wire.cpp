/*
 * Builds protobuf wire bytes by hand and reads client messages back as short text. field() and
 * varintField() put a key, (number << 3) | wire type, before the value; cat() joins such pieces
 * into a body that field() can nest.
 */
#include "tests/engine/tutor/fake/tutor_wire.h"

namespace plumo::test::tutor {

namespace pb {

// Seven bits a byte, lowest first, with the top bit set on all but the last: 300 gives AC 02.
Bytes varint(uint64_t v) {
  Bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes field(uint32_t number, const Bytes& body) {
  Bytes out = varint((number << 3) | 2);
  Bytes len = varint(body.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes field(uint32_t number, const std::string& body) { return field(number, Bytes(body.begin(), body.end())); }

Bytes varintField(uint32_t number, uint64_t v) { return cat({varint(number << 3), varint(v)}); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace pb

pb::Bytes wbStep(uint32_t step, const std::string& voiceover, int32_t durationMs, const pb::Bytes& wbc,
                 const std::string& shaping) {
  // The duration is sign-extended to 64 bits, as protobuf encodes a negative int32: -1 takes ten
  // bytes.
  return pb::field(4, pb::cat({pb::varintField(1, step), pb::varintField(2, 9),
                               pb::varintField(4, static_cast<uint64_t>(static_cast<int64_t>(durationMs))),
                               pb::field(5, voiceover), pb::field(6, wbc), pb::field(7, shaping)}));
}

// Skips the one-byte key and the length varint without checking the length: 12 02 68 69 reads as
// "ctx:hi".
std::string describeClientMsg(const pb::Bytes& m) {
  if (m.size() < 2) return "";
  size_t at = 1;
  while (at < m.size() && (m[at++] & 0x80) != 0) {
  }
  std::string body(m.begin() + static_cast<long>(at), m.end());
  switch (m[0]) {
    case 0x0A: return "pcm:" + std::to_string(body.size());
    case 0x12: return "ctx:" + body;
    case 0x1A: return "txt:" + body;
    default: return "ctl:" + body;
  }
}

}  // namespace plumo::test::tutor
