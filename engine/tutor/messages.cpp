/*
 * Writes client messages as protobuf bytes and reads server messages back. Encoding appends keys,
 * lengths and bodies to one buffer. Decoding moves a Cursor over the caller's bytes: decodeFields
 * reads a key, lets the message's callback consume the value, and skips what the callback
 * declines. An error travels as a Failure exception that gathers field names while it unwinds, and
 * decodeServerMsg turns it into a DecodeError. Cursors borrow the input, while strings and byte
 * fields in the result are copies.
 */
#include "engine/tutor/messages.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace plumo::tutor {
namespace {

// ---- encoding ----

void putVarint(Bytes& out, uint64_t v) {
  // Seven bits go out per byte, lowest first, with the top bit set on all but the last: 300
  // becomes 0xAC 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Must agree with putVarint, because encodeClientMsg writes a length computed from it before the
// bytes exist: 127 takes one byte, 128 takes two.
size_t varintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// The 2 in the key is the delimited wire type, so field 3 gets the key 0x1A. An empty body still
// writes its key and a zero length.
template <class Range>
void putDelimited(Bytes& out, uint32_t field, const Range& body) {
  putVarint(out, (field << 3) | 2);
  putVarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// ---- decoding ----

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// The type must be at most 5; readKey refuses larger ones before a Key is made.
const char* wireTypeName(uint32_t t) {
  static const char* names[] = {"Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit"};
  return names[t];
}

constexpr int kDepthLimit = 100;

// Unwinds to the top with the reason; each enclosing field adds itself on the way out.
struct Failure {
  std::string reason;
  std::vector<std::string> path;  // innermost first, "Message.field"
};

// A read position over borrowed bytes, which must outlive it. Reads compare with what is left
// before they advance, and throw Failure instead of passing the end.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool done() const { return p_ == end_; }

  uint64_t varint() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ == end_) throw Failure{"invalid varint", {}};
      uint8_t b = *p_++;
      // Nine bytes carry 63 bits, so the tenth may add just one more; a larger value would not fit
      // in 64 bits.
      if (i == 9 && b > 1) throw Failure{"invalid varint", {}};
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (b < 0x80) return v;
    }
    throw Failure{"invalid varint", {}};
  }

  Cursor delimited() {
    uint64_t len = varint();
    // Compared in 64 bits before the length is narrowed, so a huge length cannot wrap around to a
    // small one.
    if (len > static_cast<uint64_t>(end_ - p_)) throw Failure{"buffer underflow", {}};
    Cursor sub(p_, static_cast<size_t>(len));
    p_ += len;
    return sub;
  }

  void skip(size_t n) {
    if (n > static_cast<size_t>(end_ - p_)) throw Failure{"buffer underflow", {}};
    p_ += n;
  }

  const uint8_t* begin() const { return p_; }
  const uint8_t* end() const { return end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

struct Key {
  uint32_t field;
  uint32_t type;
};

Key readKey(Cursor& c) {
  uint64_t v = c.varint();
  // A key has 32 bits and three of them are the type, so field numbers end at 536870911.
  if (v > 0xFFFFFFFFull) throw Failure{"invalid key value: " + std::to_string(v), {}};
  uint32_t type = static_cast<uint32_t>(v & 7);
  if (type > kFixed32) throw Failure{"invalid wire type value: " + std::to_string(type), {}};
  uint32_t field = static_cast<uint32_t>(v >> 3);
  if (field == 0) throw Failure{"invalid tag value: 0", {}};
  return {field, type};
}

void skipField(Cursor& c, Key key, int depth);

// A group carries no length, so its end is found by reading fields up to an end tag with the same
// number. Each level of nesting uses up one of depth: starting at 100, a hundred nested groups
// pass and the next is refused, which bounds the recursion.
void skipGroup(Cursor& c, uint32_t field, int depth) {
  if (depth <= 0) throw Failure{"recursion limit reached", {}};
  for (;;) {
    if (c.done()) throw Failure{"buffer underflow", {}};
    Key k = readKey(c);
    if (k.type == kEndGroup) {
      if (k.field != field) throw Failure{"unexpected end group tag", {}};
      return;
    }
    skipField(c, k, depth - 1);
  }
}

void skipField(Cursor& c, Key key, int depth) {
  switch (key.type) {
    case kVarint:
      c.varint();
      break;
    case kFixed64:
      c.skip(8);
      break;
    case kDelimited:
      // The returned cursor is not needed; the call is made to check the length and move past the
      // body.
      c.delimited();
      break;
    case kStartGroup:
      skipGroup(c, key.field, depth);
      break;
    case kEndGroup:
      throw Failure{"unexpected end group tag", {}};
    case kFixed32:
      c.skip(4);
      break;
  }
}

void expectType(Key key, uint32_t want) {
  if (key.type != want)
    throw Failure{std::string("invalid wire type: ") + wireTypeName(key.type) + " (expected " + wireTypeName(want) + ")",
                  {}};
}

// Keeps the low 32 bits. A negative int32 is sent sign-extended over ten bytes, so -1 arrives here
// as 0xFFFFFFFF, and the cast for duration_ms makes it -1 again.
uint32_t readU32(Cursor& c, Key key) {
  expectType(key, kVarint);
  return static_cast<uint32_t>(c.varint());
}

void readBytes(Cursor& c, Key key, Bytes& out) {
  expectType(key, kDelimited);
  Cursor s = c.delimited();
  // Replaces what was there, so a field that occurs twice leaves its last value.
  out.assign(s.begin(), s.end());
}

void readString(Cursor& c, Key key, std::string& out) {
  expectType(key, kDelimited);
  Cursor s = c.delimited();
  if (!wire::validUtf8(s.begin(), static_cast<size_t>(s.end() - s.begin())))
    throw Failure{"invalid string value: data is not UTF-8 encoded", {}};
  out.assign(s.begin(), s.end());
}

// Runs one field's read; a failure inside it gets "Message.field" appended to its path.
template <class F>
void inField(const char* message, const char* field, F&& read) {
  try {
    read();
  } catch (Failure& f) {
    f.path.push_back(std::string(message) + "." + field);
    throw;
  }
}

// Decodes the fields of a message into `into`, merging with what is already there.
template <class Fields>
void decodeFields(Cursor c, int depth, Fields&& onField) {
  if (depth <= 0) throw Failure{"recursion limit reached", {}};
  while (!c.done()) {
    Key k = readKey(c);
    // A callback returns true only after consuming the value, and false with the cursor still
    // right behind the key. Breaking this would make the next readKey start in the middle of a
    // value.
    if (!onField(c, k)) skipField(c, k, depth);
  }
}

void mergeWbMeta(Cursor c, int depth, WbMeta& m) {
  decodeFields(c, depth, [&](Cursor& c, Key k) {
    switch (k.field) {
      case 1: inField("WbMeta", "step", [&] { m.step = readU32(c, k); }); return true;
      case 2: inField("WbMeta", "total", [&] { m.total = readU32(c, k); }); return true;
      case 3: inField("WbMeta", "snippet", [&] { readString(c, k, m.snippet); }); return true;
      case 4: inField("WbMeta", "duration_ms", [&] { m.durationMs = static_cast<int32_t>(readU32(c, k)); }); return true;
      case 5: inField("WbMeta", "voiceover", [&] { readString(c, k, m.voiceover); }); return true;
      case 6: inField("WbMeta", "wbc", [&] { readBytes(c, k, m.wbc); }); return true;
      case 7: inField("WbMeta", "shaping", [&] { readString(c, k, m.shaping); }); return true;
      default: return false;
    }
  });
}

// WbAudio and WbImage share a shape: step, total, one bytes field.
template <class M>
void mergeStepBytes(Cursor c, int depth, const char* name, const char* bytesName, M& m, Bytes M::*bytes) {
  decodeFields(c, depth, [&](Cursor& c, Key k) {
    switch (k.field) {
      case 1: inField(name, "step", [&] { m.step = readU32(c, k); }); return true;
      case 2: inField(name, "total", [&] { m.total = readU32(c, k); }); return true;
      case 3: inField(name, bytesName, [&] { readBytes(c, k, m.*bytes); }); return true;
      default: return false;
    }
  });
}

// The member of kind T, keeping an earlier one of the same kind to merge into.
template <class T>
T& member(ServerPayload& p) {
  // Another kind is discarded, so the last kind on the wire wins. The same kind is merged: two
  // field 4 entries, one with step 3 and one with total 5, give a single WbMeta with both.
  if (!std::holds_alternative<T>(p)) p.template emplace<T>();
  return std::get<T>(p);
}

// Gives the nested decoder a cursor that ends with its message, while the outer one already stands
// behind it.
Cursor nested(Cursor& c, Key k) {
  expectType(k, kDelimited);
  return c.delimited();
}

ServerMsg decodeTop(Cursor c) {
  ServerMsg msg;
  const int depth = kDepthLimit;
  decodeFields(c, depth, [&](Cursor& c, Key k) {
    auto& p = msg.payload;
    // tts_chat is not part of the payload choice, so reading it leaves the current member alone.
    if (k.field == 9) {
      inField("ServerMsg", "tts_chat", [&] { readString(c, k, msg.ttsChat); });
      return true;
    }
    // Field 8 and numbers above 10 are declined here, and decodeFields skips them.
    if ((k.field < 1 || k.field > 7) && k.field != 10) return false;
    inField("ServerMsg", "payload", [&] {
      switch (k.field) {
        case 1: readBytes(c, k, member<TtsAudio>(p).wav); break;
        case 2: readString(c, k, member<Transcript>(p).text); break;
        case 3: readString(c, k, member<TutorResponse>(p).text); break;
        case 4: mergeWbMeta(nested(c, k), depth - 1, member<WbMeta>(p)); break;
        case 5: mergeStepBytes(nested(c, k), depth - 1, "WbAudio", "ogg_opus", member<WbAudio>(p), &WbAudio::oggOpus); break;
        case 6: mergeStepBytes(nested(c, k), depth - 1, "WbImage", "png", member<WbImage>(p), &WbImage::png); break;
        case 7: readString(c, k, member<ServerControl>(p).text); break;
        case 10: readBytes(c, k, member<AuxBytes>(p).bytes); break;
      }
    });
    return true;
  });
  return msg;
}

}  // namespace

Bytes encodeClientMsg(const ClientMsg& msg) {
  Bytes out;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, AudioChunk>) {
          // Written in one pass: the nested AudioChunk's length is known up front.
          size_t inner = m.pcm.empty() ? 0 : 1 + varintSize(m.pcm.size()) + m.pcm.size();
          // With 300 bytes of audio, inner is 1 + 2 + 300 = 303 and the message 1 + 2 + 303 = 306
          // bytes. Without audio the message is the two bytes 0x0A 0x00.
          out.reserve(1 + varintSize(inner) + inner);
          putVarint(out, (1 << 3) | 2);
          putVarint(out, inner);
          if (!m.pcm.empty()) putDelimited(out, 1, m.pcm);
        } else if constexpr (std::is_same_v<T, ContextPacket>) {
          putDelimited(out, 2, m.bytes);
        } else if constexpr (std::is_same_v<T, TypedText>) {
          putDelimited(out, 3, m.json);
        } else {
          putDelimited(out, 4, m.text);
        }
      },
      msg.payload);
  return out;
}

std::string typedTextJson(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "{\"text\":\"";
  for (char ch : text) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character would be negative and pass
    // for control characters; as unsigned values they are copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"}";
  return out;
}

std::variant<ServerMsg, DecodeError> decodeServerMsg(const uint8_t* data, size_t size) {
  try {
    return decodeTop(Cursor(data, size));
  } catch (const Failure& f) {
    std::string text = "failed to decode Protobuf message: ";
    // The innermost field comes first: a step cut off inside field 4 reads "WbMeta.step:
    // ServerMsg.payload: invalid varint" after the prefix.
    for (const auto& step : f.path) text += step + ": ";
    text += f.reason;
    return DecodeError{std::move(text)};
  }
}

}  // namespace plumo::tutor
