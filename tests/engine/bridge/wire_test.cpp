/*
 * Checks the byte format shared by both sides of the bridge, by comparing encodings with literal
 * bytes and by decoding hand-made messages. The enc helper writes one value; dec reads one and
 * insists that nothing is left over. Malformed input has to end in a WireError, whether it shows
 * while a value is read or only at end().
 */
#include "engine/bridge/wire.h"

#include <gtest/gtest.h>

#include "engine/bridge/records.h"

using namespace plumo;
using namespace plumo::bridge;
using wire::Bytes;

namespace {

template <class T>
Bytes enc(const T& v) {
  wire::Writer w;
  wire::put(w, v);
  return w.take();
}

template <class T>
T dec(const Bytes& b) {
  wire::Reader r(b);
  T v = wire::get<T>(r);
  r.end();
  return v;
}

// Copies the integer's bytes as they lie in memory, which matches the wire order on a
// little-endian machine.
Bytes le32(int32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

}  // namespace

TEST(Wire, EncodingsOfTheBasicShapes) {
  EXPECT_EQ(enc(std::string()), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(enc(std::optional<std::string>()), (Bytes{0}));
  EXPECT_EQ(enc(std::optional<std::string>("")), (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(wire::okEnvelope(), (Bytes{0}));
  EXPECT_EQ(wire::okEnvelope(uint32_t{7}), (Bytes{0, 7, 0, 0, 0}));
  Bytes err = wire::errorEnvelope("DB not open");
  Bytes expected{1, 11, 0, 0, 0};
  for (char c : std::string("DB not open")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(err, expected);
}

// A negative count is no error: -5 reads as an empty list with no elements after it.
TEST(Wire, CountsOfZeroOrLessAreEmpty) {
  EXPECT_EQ(dec<std::string>(le32(-1)), "");
  EXPECT_TRUE(dec<std::vector<RawPoint>>(le32(-5)).empty());
  EXPECT_TRUE(dec<Bytes>(le32(0)).empty());
}

TEST(Wire, NonZeroBytesAreTrueAndPresent) {
  EXPECT_TRUE(dec<bool>(Bytes{2}));
  // The 9 only marks the value as present; 4 is the value.
  EXPECT_EQ(dec<std::optional<uint8_t>>(Bytes{9, 4}), std::optional<uint8_t>(4));
}

TEST(Wire, MalformedMessagesFail) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes hugeList = le32(1000000);
  for (int i = 0; i < 3; ++i) {
    Bytes p = enc(RawPoint{1, 2, 3});
    hugeList.insert(hugeList.end(), p.begin(), p.end());
  }
  Bytes badUtf8 = le32(2);
  // 0xC3 opens a two-byte character, but 0x28 is not a continuation byte.
  badUtf8.push_back(0xC3);
  badUtf8.push_back(0x28);
  Bytes surrogate = le32(3);
  // These bytes would decode to U+D800, a surrogate, which UTF-8 does not allow.
  surrogate.insert(surrogate.end(), {0xED, 0xA0, 0x80});
  Bytes shortText = le32(10);
  shortText.push_back('a');
  const Case cases[] = {
      {"list count larger than its elements", hugeList},
      {"invalid UTF-8", badUtf8},
      {"UTF-16 surrogate in UTF-8", surrogate},
      {"text shorter than its count", shortText},
  };
  for (const auto& c : cases) {
    wire::Reader r(c.bytes);
    EXPECT_THROW(
        {
          if (c.bytes == hugeList)
            wire::get<std::vector<RawPoint>>(r);
          else
            wire::get<std::string>(r);
        },
        wire::WireError)
        << c.name;
  }
}

TEST(Wire, EndRequiresTheExactLength) {
  Bytes b{1, 0, 0, 0, 0xAA};
  wire::Reader r(b.data(), b.size(), 4);  // one byte beyond the length but within the capacity
  EXPECT_EQ(wire::get<uint32_t>(r), 1u);
  EXPECT_NO_THROW(r.end());
  // The four-byte read succeeds because it stays within the capacity of 5; only end() notices that
  // it went past the length of 3.
  wire::Reader beyond(b.data(), b.size(), 3);
  wire::get<uint32_t>(beyond);
  EXPECT_THROW(beyond.end(), wire::WireError);
  // Without a separate length all 5 bytes count, so one is left over after the read.
  wire::Reader spare(b.data(), b.size());
  wire::get<uint32_t>(spare);
  EXPECT_THROW(spare.end(), wire::WireError);
}

TEST(Wire, EnumIndexOutOfRangeNamesTheEnum) {
  // The valid indexes end at 2, so 3 is the first one beyond them.
  for (int32_t bad : {3, 7, -1}) {
    Bytes b = le32(bad);
    wire::Reader r(b);
    try {
      wire::get<InkScript>(r);
      ADD_FAILURE() << bad;
    } catch (const wire::WireError& e) {
      EXPECT_EQ(std::string(e.what()),
                "internal error: entered unreachable code: Invalid variant for InkScript: " + std::to_string(bad));
    }
  }
  EXPECT_EQ(dec<InkScript>(le32(2)), InkScript::devanagari);
}

TEST(Wire, RecordsKeepTheirFieldOrder) {
  ScriptGuess g{"tamil", 0.75, {0.2, 0.75, 0.05}, 1.5};
  Bytes b = enc(g);
  wire::Reader r(b);
  EXPECT_EQ(wire::get<std::string>(r), "tamil");
  EXPECT_EQ(wire::get<double>(r), 0.75);
  EXPECT_EQ(wire::get<std::vector<double>>(r).size(), 3u);
  EXPECT_EQ(wire::get<double>(r), 1.5);
  r.end();
  EXPECT_EQ(dec<ScriptGuess>(b), g);
}

TEST(Wire, TaggedEventsCarryTheirVariantIndex) {
  RuvoEventDto step = RuvoWbStep{3, 9, "snip", "voice", -20, {1, 2}};
  Bytes b = enc(step);
  // The variant's index, 8, comes first as four bytes, ahead of its fields.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), le32(8));
  EXPECT_EQ(dec<RuvoEventDto>(b), step);
  EXPECT_EQ(enc(RuvoEventDto(RuvoConnected{})), le32(0));
  EXPECT_THROW(dec<RuvoEventDto>(le32(10)), wire::WireError);
}
