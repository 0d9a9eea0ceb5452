// The app's argument encoding (straight into engine buffers) and the reading of result envelopes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/bridge/arg_buffer.h"
#include "app/bridge/envelope.h"
#include "tests/app/bridge/engine_fixture.h"

namespace plumo::app::test {
namespace {

using namespace plumo::bridge;

// Checks both directions of the wire format: arguments written into an ArgBuffer, and replies read
// by decodeEnvelope. appEncoded() copies the written bytes out, to be compared with fixed hex or
// with what wireBytes() gives for the same value. Replies are written by hand as hex, a status
// byte and then the value or error text, and read() turns the result or the exception into a pair
// that a table can state. Integers are little-endian, and texts and lists begin with a four-byte
// count.
template <class T>
Bytes appEncoded(const T& v) {
  ArgBuffer b(engine().library());
  encode(b, v);
  return Bytes(b.data(), b.data() + b.length());
}

const RawStrokeDto kStroke{0, 10, 20, 30, 2.0f, 1, false, {{1.0f, 2.0f, 0.5f}}};

TEST(ArgEncoding, GoldenBytes) {
  // Fields follow each other without padding: 00000000, the three single bytes 0a 14 1e, 2.0 as
  // 00000040, 01000000, the flag 00, then a count of 1 and the point's three floats, 32 bytes in
  // all.
  EXPECT_EQ(hex(appEncoded(kStroke)), "000000000a141e000000400100000000010000000000803f000000400000003f");
  EXPECT_EQ(hex(appEncoded(std::string("é"))), "02000000c3a9");
  // Two floats and three integers of four bytes each and a one-byte flag: 5 x 4 + 1 = 21.
  EXPECT_EQ(appEncoded(WakeConfig{0.6f, true, 3, 1000, 0.3f, 100}).size(), 21u);
  EXPECT_EQ(hex(appEncoded(std::vector<RecognitionDto>{})), "00000000");
  // A four-byte count and 16 bytes for each point: 4 + 2 x 16 = 36.
  EXPECT_EQ(appEncoded(std::vector<InkPoint>{{1, 2, 3}, {4, 5, 6}}).size(), 36u);
  // An absent value is the single byte 0. A present one is 1 and then the value, so a text of
  // length zero stays distinct from no text.
  EXPECT_EQ(hex(appEncoded(std::optional<std::string>())), "00");
  EXPECT_EQ(hex(appEncoded(std::optional<std::string>(""))), "0100000000");
  EXPECT_EQ(hex(appEncoded(InkScript::tamil)), "01000000");
  EXPECT_EQ(hex(appEncoded(std::vector<uint32_t>{1, 2})), "020000000100000002000000");
}

// Every record the app may send reads back through the engine's codec unchanged.
TEST(ArgEncoding, MatchesTheSharedCodec) {
  RecognitionDto rec{1, 1.5f, 2.5f, 3.0f, 4.0f, "x²", {{"w", 1, 2, 3, 4}}, {7, -8}};
  WakeConfig cfg{0.6f, false, 3, 1000, 0.3f, 100};
  std::optional<Bytes> file = Bytes{1, 2, 3};
  EXPECT_EQ(appEncoded(kStroke), wireBytes(kStroke));
  EXPECT_EQ(appEncoded(std::vector<RecognitionDto>{rec, rec}), wireBytes(std::vector<RecognitionDto>{rec, rec}));
  EXPECT_EQ(appEncoded(cfg), wireBytes(cfg));
  EXPECT_EQ(appEncoded(file), wireBytes(file));
  wire::Bytes strokeBytes = appEncoded(RawStrokeDto{5, 1, 2, 3, 0.1f, 2, true, {}});
  wire::Reader r(strokeBytes);
  RawStrokeDto back = wire::get<RawStrokeDto>(r);
  EXPECT_EQ(back, (RawStrokeDto{5, 1, 2, 3, 0.1f, 2, true, {}}));
  EXPECT_EQ(static_cast<double>(back.baseRadius), static_cast<double>(0.1f));  // the nearest single
}

TEST(ArgBuffer, GrowsToTwiceOrToWhatIsNeeded) {
  struct Case {
    std::vector<size_t> writes;
    int32_t capacity;
  };
  // A write that would bring the length up to the capacity or past it grows the buffer first, to
  // the larger of twice the capacity and the length needed. For {4, 30} that length is 34 and
  // twice 8 is 16, so the capacity becomes 34 and the buffer ends exactly full.
  const Case cases[] = {
      {{}, 8},          // a call without arguments sends an empty 8-byte buffer
      {{7}, 8},         // 7 of 8 used
      {{8}, 16},        // filling the buffer grows it
      {{8, 8}, 32},     // reaching 16 grows again
      {{4, 30}, 34},    // one write needing more than twice goes straight to the length needed
      {{1, 1, 1, 1, 1, 1, 1, 1}, 16},
  };
  for (const auto& c : cases) {
    ArgBuffer b(engine().library());
    size_t total = 0;
    for (size_t n : c.writes) {
      std::vector<uint8_t> bytes(n, static_cast<uint8_t>(n));
      b.write(bytes.data(), n);
      total += n;
    }
    EXPECT_EQ(b.capacity(), c.capacity) << ::testing::PrintToString(c.writes);
    EXPECT_EQ(b.length(), static_cast<int32_t>(total));
  }
}

TEST(ArgBuffer, IsHandedOverOnce) {
  ArgBuffer b(engine().library());
  encode(b, int32_t{1});
  auto h = b.handOver();
  // The memory now belongs to whoever took it, so neither a second hand-over nor a further write
  // is allowed.
  EXPECT_THROW(b.handOver(), BridgeStateError);
  EXPECT_THROW(encode(b, int32_t{2}), BridgeStateError);
  // Nothing else frees it after the hand-over. The engine is given the capacity, not the length
  // written.
  engine().library().bufferFree(h.data, h.capacity);
}

enum class Outcome { value, callError, panic, general, format, unimplemented };

struct EnvelopeCase {
  const char* name;
  std::string hexBytes;
  // Whether the call declares an error text, which is the second template argument of
  // decodeEnvelope.
  bool fallible;
  Outcome outcome;
  std::string printed;  // the value or the error as the caller prints it
};

template <class R, bool F>
std::pair<Outcome, std::string> read(const Bytes& b) {
  try {
    // Has to be decided at compile time, because std::to_string does not accept a string and the
    // branch not taken is never instantiated.
    if constexpr (std::is_same_v<R, std::string>) return {Outcome::value, decodeEnvelope<R, F>(b.data(), b.size())};
    else return {Outcome::value, std::to_string(decodeEnvelope<R, F>(b.data(), b.size()))};
  } catch (const EngineCallError& e) {
    return {Outcome::callError, e.what()};
  } catch (const EnginePanicError& e) {
    return {Outcome::panic, e.what()};
  } catch (const BridgeError& e) {
    // Caught after the two engine errors, so general means a bridge error that is neither of them.
    return {Outcome::general, e.what()};
  } catch (const wire::WireError& e) {
    return {Outcome::format, e.what()};
  }
}

TEST(Envelope, StatusDecidesValueOrError) {
  // The first byte decides: 0 a value, 1 a declared error, 2 the end of a stream, 3 a panic. So
  // 002a000000 is status 0 and then 2a000000, which is 42, and 0304000000626f6f6d is status 3 and
  // the four letters of boom.
  const EnvelopeCase cases[] = {
      {"value", "002a000000", true, Outcome::value, "42"},
      {"trailing bytes are not read", "002a000000ffff", false, Outcome::value, "42"},
      {"error text", "010b0000004442206e6f74206f70656e", true, Outcome::callError, "DB not open"},
      {"error without a declared text", "010100000078", false, Outcome::general,
       "an error message arrived for a call that declares no error decoding: 010100000078"},
      {"panic", "0304000000626f6f6d", false, Outcome::panic, "EnginePanicError(boom)"},
      {"stream status", "02", true, Outcome::general, "stream closed: status 2 arrived on a call that is not a stream"},
      {"unknown status", "07", true, Outcome::general, "Unsupported message (action=7)"},
      {"empty reply", "", true, Outcome::format, ""},
      {"value cut short", "002a00", true, Outcome::format, ""},
  };
  for (const auto& c : cases) {
    // A template argument cannot come from the table at run time, so both versions are compiled
    // and one is picked here.
    auto [kind, text] = c.fallible ? read<int32_t, true>(unhex(c.hexBytes)) : read<int32_t, false>(unhex(c.hexBytes));
    EXPECT_EQ(kind, c.outcome) << c.name;
    // For malformed bytes only the kind of error is fixed, not its wording.
    if (c.outcome != Outcome::format) {
      EXPECT_EQ(text, c.printed) << c.name;
    }
  }
}

TEST(Envelope, TextsAreStrictUtf8) {
  auto [kind, text] = read<std::string, false>(unhex("0002000000c3a9"));
  EXPECT_EQ(kind, Outcome::value);
  EXPECT_EQ(text, "é");
  // The byte ff occurs nowhere in valid UTF-8, and it fails the decode instead of being replaced.
  EXPECT_EQ((read<std::string, false>(unhex("0001000000ff")).first), Outcome::format);
}

// A count larger than the bytes that follow fails the decode before anything is allocated for it.
TEST(Envelope, LyingCountsAreDecodeErrors) {
  // Status 0 and then ffffff7f, a count of 2,147,483,647 with nothing after it. As floats that
  // would be more than 8 GB.
  Bytes hugeCount = unhex("00ffffff7f");
  EXPECT_THROW((decodeEnvelope<Bytes, true>(hugeCount.data(), hugeCount.size())), wire::WireError);
  EXPECT_THROW((decodeEnvelope<std::vector<float>, true>(hugeCount.data(), hugeCount.size())), wire::WireError);
  EXPECT_THROW((decodeEnvelope<std::vector<NotebookMetaDto>, true>(hugeCount.data(), hugeCount.size())),
               wire::WireError);
  EXPECT_THROW((decodeEnvelope<std::string, true>(hugeCount.data(), hugeCount.size())), wire::WireError);
}

TEST(Envelope, TutorEventTags) {
  auto poll = [](const std::string& h) {
    Bytes b = unhex(h);
    return decodeEnvelope<std::optional<RuvoEventDto>, false>(b.data(), b.size());
  };
  EXPECT_EQ(poll("0000"), std::nullopt);
  EXPECT_EQ(poll("000100000000"), RuvoEventDto(RuvoConnected{}));
  EXPECT_EQ(poll("000200000000"), RuvoEventDto(RuvoConnected{}));  // any non-zero presence byte
  // After the status come the presence byte 01, the tag 02000000 and the fields of that event,
  // here a text of length 2. Adjacent literals join, so the text is 6869, "hi".
  EXPECT_EQ(poll("0001020000000200000068"
                 "69"),
            RuvoEventDto(RuvoTutorResponse{"hi"}));
  EXPECT_EQ(poll("00010800000001000000020000000000000000000000fbffffff00000000"),
            RuvoEventDto(RuvoWbStep{1, 2, "", "", -5, {}}));
  // A tag with no matching event raises its own error type, so it can be told apart from damaged
  // bytes.
  EXPECT_THROW(poll("00010a000000"), UnimplementedError);
  EXPECT_THROW(poll("0001ffffffff"), UnimplementedError);
  try {
    poll("00010a000000");
  } catch (const UnimplementedError& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

TEST(Envelope, EnumerationAndFlagReading) {
  // An enumeration index outside the known ones is refused, as 2 is here, while a flag takes any
  // non-zero byte as true, as 7 shows below.
  Bytes kind2 = unhex("0002000000");
  EXPECT_THROW((decodeEnvelope<PendingDecisionKind, false>(kind2.data(), kind2.size())), wire::WireError);
  Bytes kind1 = unhex("0001000000");
  EXPECT_EQ((decodeEnvelope<PendingDecisionKind, false>(kind1.data(), kind1.size())),
            PendingDecisionKind::erasuresDisagree);
  Bytes seven = unhex("0007");
  EXPECT_TRUE((decodeEnvelope<bool, false>(seven.data(), seven.size())));
}

}  // namespace
}  // namespace plumo::app::test
