// The tutor stream's message codec, the endpoint reader and the poisoning lock, on their own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/tutor/endpoint.h"
#include "engine/tutor/messages.h"
#include "engine/common/poison_lock.h"
#include "tests/engine/tutor/tutor_test_util.h"

using namespace plumo::tutor;
using plumo::PoisonGuard;
using plumo::PoisonMutex;
namespace pb = plumo::test::tutor::pb;

namespace {

// Lets the cases write wire bytes as plain integers; each value keeps only its low eight bits.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// A decoding error is recorded as a failure without stopping the test, and an empty message is
// returned so the checks that follow have something to look at.
ServerMsg decodeOk(const Bytes& bytes) {
  auto r = decodeServerMsg(bytes.data(), bytes.size());
  if (auto* e = std::get_if<DecodeError>(&r)) ADD_FAILURE() << e->text;
  return std::holds_alternative<ServerMsg>(r) ? std::get<ServerMsg>(std::move(r)) : ServerMsg{};
}

std::string decodeError(const Bytes& bytes) {
  auto r = decodeServerMsg(bytes.data(), bytes.size());
  auto* e = std::get_if<DecodeError>(&r);
  return e ? e->text : "(decoded)";
}

}  // namespace

TEST(TutorCodec, ClientMessagesEncodeAsProto3) {
  // A key byte is the field number times eight plus the wire type, 2 for length-delimited: 0x0A is
  // field 1, 0x12 field 2 and 0x22 field 4. Audio is nested, so its outer length 4 covers the
  // inner key, length and two samples bytes. An empty chunk leaves out the inner field but still
  // writes the outer one, which tells the receiver which member was set.
  struct Case {
    const char* name;
    ClientMsg msg;
    Bytes want;
  } cases[] = {
      {"audio 01 02", {AudioChunk{b({1, 2})}}, b({0x0A, 0x04, 0x0A, 0x02, 0x01, 0x02})},
      {"empty audio chunk", {AudioChunk{}}, b({0x0A, 0x00})},
      {"context bytes", {ContextPacket{b({0xFF, 0})}}, b({0x12, 0x02, 0xFF, 0x00})},
      {"control abc", {ControlText{"abc"}}, b({0x22, 0x03, 0x61, 0x62, 0x63})},
      {"typed text with a quote", {TypedText{typedTextJson("a\"b")}}, pb::field(3, std::string(R"({"text":"a\"b"})"))},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeClientMsg(c.msg), c.want) << c.name;
  // A long message takes a two-byte length.
  Bytes big(200, 7);
  Bytes enc = encodeClientMsg({ContextPacket{big}});
  // A varint holds seven bits per byte, lowest first, with the top bit meaning more follows: 200
  // is 72 + 128, so 0xC8 and then 0x01.
  EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 3), b({0x12, 0xC8, 0x01}));
  // A microphone chunk: two-byte lengths for both the chunk (643) and its pcm (640).
  Bytes pcm(640, 9);
  Bytes audio = encodeClientMsg({AudioChunk{pcm}});
  // 640 is 5 * 128, written 0x80 0x05. The chunk adds one key byte and two length bytes, and 643
  // is written 0x83 0x05.
  Bytes want = b({0x0A, 0x83, 0x05, 0x0A, 0x80, 0x05});
  want.insert(want.end(), pcm.begin(), pcm.end());
  EXPECT_EQ(audio, want);
}

TEST(TutorCodec, TypedTextIsEscapedAsJson) {
  // Quotes, backslashes and control characters must be escaped for valid JSON, while "é" passes
  // through as its UTF-8 bytes.
  struct Case {
    std::string in, want;
  } cases[] = {{"plain text", R"({"text":"plain text"})"},
               {"q\"b\\s", R"({"text":"q\"b\\s"})"},
               {"l1\nl2\t\r", R"({"text":"l1\nl2\t\r"})"},
               {std::string("\x01", 1), R"({"text":"\u0001"})"},
               {"é", "{\"text\":\"é\"}"}};
  for (const auto& c : cases) EXPECT_EQ(typedTextJson(c.in), c.want) << c.in;
}

TEST(TutorCodec, ServerMessagesDecodeWithMergeAndSkipRules) {
  // only tts_chat: no member, the text kept
  ServerMsg m = decodeOk(pb::field(9, std::string("hi")));
  // The chat text lies outside the payload variant, so it can arrive without any payload and does
  // not replace one.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.payload));
  EXPECT_EQ(m.ttsChat, "hi");
  // field 8 (and numbers above 10, and every wire type) skipped
  m = decodeOk(pb::cat({pb::field(8, std::string("zz")), pb::field(9, std::string("hi")), pb::varintField(11, 5),
                        b({0x65, 1, 2, 3, 4}), b({0x69, 1, 2, 3, 4, 5, 6, 7, 8}), b({0x73, 0x08, 0x01, 0x74})}));
  // The raw bytes cover the remaining wire types: 0x65 is field 12 with four fixed bytes, 0x69
  // field 13 with eight, and 0x73 to 0x74 a group of field 14 with a varint inside. A wrong skip
  // length would misread what follows.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.payload));
  EXPECT_EQ(m.ttsChat, "hi");
  // field 3 then 2 keeps only the transcript
  m = decodeOk(pb::cat({pb::field(3, std::string("r")), pb::field(2, std::string("t"))}));
  ASSERT_TRUE(std::holds_alternative<Transcript>(m.payload));
  EXPECT_EQ(std::get<Transcript>(m.payload).text, "t");
  // repeated tts_chat keeps the last
  m = decodeOk(pb::cat({pb::field(9, std::string("a")), pb::field(9, std::string("b"))}));
  EXPECT_EQ(m.ttsChat, "b");
  // two wb_meta members merge field by field; a negative duration is a ten-byte varint
  m = decodeOk(pb::cat({pb::field(4, pb::cat({pb::varintField(1, 3), pb::field(3, std::string("a"))})),
                        pb::field(4, pb::cat({pb::varintField(4, uint64_t(-1)), pb::field(7, std::string("s"))}))}));
  // Repeating the same member merges into it, unlike a different member, which replaces it. Step
  // and snippet from the first part must therefore survive the second.
  ASSERT_TRUE(std::holds_alternative<WbMeta>(m.payload));
  const auto& w = std::get<WbMeta>(m.payload);
  EXPECT_EQ(w.step, 3u);
  EXPECT_EQ(w.snippet, "a");
  EXPECT_EQ(w.durationMs, -1);
  EXPECT_EQ(w.shaping, "s");
  // varints keep their low 32 bits
  m = decodeOk(pb::field(5, pb::varintField(1, 0x100000005ull)));
  EXPECT_EQ(std::get<WbAudio>(m.payload).step, 5u);
}

TEST(TutorCodec, DecodeErrorsNameMessageAndField) {
  Bytes deepGroup;  // 101 nested unknown groups
  for (int i = 0; i < 101; ++i) deepGroup.push_back(0x5B);  // field 11, start group
  for (int i = 0; i < 101; ++i) deepGroup.push_back(0x5C);
  // Each case breaks one rule of the wire format. 0x1A announces five bytes but one follows, 0x0E
  // is field 1 with wire type 6, and 0x58 0x80 is a varint that promises another byte. Only
  // fragments of the error are compared, so the rest of the wording may change.
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> mentions;
  } cases[] = {
      {"tutor_response FF", pb::field(3, b({0xFF})), {"ServerMsg.payload", "UTF-8"}},
      {"snippet FF inside wb_meta", pb::field(4, pb::field(3, b({0xFF}))), {"WbMeta.snippet: ServerMsg.payload"}},
      {"tts_chat FF", pb::field(9, b({0xFF})), {"ServerMsg.tts_chat"}},
      {"length past the end", b({0x1A, 0x05, 0x61}), {"ServerMsg.payload", "buffer underflow"}},
      {"varint where bytes belong", pb::varintField(2, 1), {"ServerMsg.payload", "invalid wire type"}},
      {"bytes where a varint belongs", pb::field(4, pb::field(1, std::string("x"))), {"WbMeta.step"}},
      {"wire type 6", b({0x0E}), {"invalid wire type value: 6"}},
      {"field number 0", b({0x02, 0x00}), {"invalid tag value: 0"}},
      {"key above 32 bits", b({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), {"invalid key value"}},
      {"truncated varint", b({0x08 | 0x50, 0x80}), {"invalid varint"}},
      {"lone end group", b({0x5C}), {"end group"}},
      {"groups deeper than 100", deepGroup, {"recursion limit"}},
  };
  for (const auto& c : cases) {
    std::string err = decodeError(c.bytes);
    for (const auto& want : c.mentions) EXPECT_NE(err.find(want), std::string::npos) << c.name << ": " << err;
  }
  // 99 nested groups are still fine.
  Bytes ok;
  for (int i = 0; i < 99; ++i) ok.push_back(0x5B);
  for (int i = 0; i < 99; ++i) ok.push_back(0x5C);
  decodeOk(ok);
}

TEST(TutorEndpoint, AddressesReadAsTheChannelNeedsThem) {
  // Without a port, https gets 443 and the other schemes 80. The path is dropped from the target,
  // and an address with no scheme still reads as plain text. An octet of 300 is no IPv4 address,
  // so that host is taken as a name and not as loopback.
  struct Case {
    const char* text;
    bool valid;
    std::string target;
    bool tls, loopback;
  } cases[] = {
      {"https://tutor.example.com", true, "tutor.example.com:443", true, false},
      {"HTTPS://host:8443/api", true, "host:8443", true, false},
      {"http://127.0.0.1:5000", true, "127.0.0.1:5000", false, true},
      {"grpc://localhost", true, "localhost:80", false, true},
      {"http://[::1]:7", true, "[::1]:7", false, true},
      {"http://127.0.0.300:1", true, "127.0.0.300:1", false, false},
      {"localhost:9", true, "localhost:9", false, true},
      {"not a uri", false, "", false, false},
      {"", false, "", false, false},
      {"http://", false, "", false, false},
      {"http://host:99999", false, "", false, false},
      {"http://host:", false, "", false, false},
      {"/just/a/path", false, "", false, false},
      {"1http://host", false, "", false, false},
  };
  for (const auto& c : cases) {
    auto e = parseEndpoint(c.text);
    // The assertion ends the test on a mismatch, so the fields below are read only from a result
    // that is present.
    ASSERT_EQ(e.has_value(), c.valid) << c.text;
    if (!e) continue;
    EXPECT_EQ(e->target, c.target) << c.text;
    EXPECT_EQ(e->tls, c.tls) << c.text;
    EXPECT_EQ(e->loopback, c.loopback) << c.text;
  }
  // Blank and "~" are the two ends of printable ASCII; the tab, DEL and non-ASCII bytes fall
  // outside and are refused.
  EXPECT_TRUE(validHeaderValue("Bearer abc ~"));
  EXPECT_FALSE(validHeaderValue("a\tb"));
  EXPECT_FALSE(validHeaderValue("a\x7f"));
  EXPECT_FALSE(validHeaderValue("\xc3\xa9"));
}

TEST(TutorPoisonLock, OnlyAnExceptionLeavingTheSectionPoisonsAndForGood) {
  PoisonMutex m;
  {
    PoisonGuard g(m);
    // The exception is caught while the guard is still alive, so the guard is later destroyed
    // normally and the mutex stays unpoisoned.
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  { EXPECT_FALSE(PoisonGuard(m).poisoned()); }
  // Here the guard is destroyed by the unwinding itself, and that marks the mutex.
  try {
    PoisonGuard g(m);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // Each temporary guard releases the lock at the end of its statement, so the second line can
  // take it again. It checks that a normal lock and release does not clear the mark.
  EXPECT_TRUE(PoisonGuard(m).poisoned());
  EXPECT_TRUE(PoisonGuard(m).poisoned());
}
