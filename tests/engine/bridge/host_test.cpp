// The real Corvisk.so, loaded by file name as the app loads it.
#include <gtest/gtest.h>

#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;

namespace {

Bytes text(const std::string& s) { return EngineHost::encode(s); }

}  // namespace

TEST(EngineHost, ContentHashIsTheBridgeTag) {
  // The symbol comes back without a type; the cast has to match the exported signature exactly, as
  // nothing checks it.
  auto hash = reinterpret_cast<int32_t (*)()>(EngineHost::instance().symbol("bridge_content_hash"));
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash(), -894336220);
}

TEST(EngineHost, GreetAnswersOnTheSyncEntry) {
  // Status 0, the length 11 as four little-endian bytes, then the eleven characters of the
  // greeting.
  Bytes out = EngineHost::instance().callSync(91, text("Ann"));
  Bytes expected{0, 11, 0, 0, 0};
  for (char c : std::string("Hello, Ann!")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(test::valueOf<std::string>(EngineHost::instance().callSync(91, text(""))), "Hello, !");
}

TEST(EngineHost, SpareCapacityIsNotPartOfTheArguments) {
  // Capacity beyond the length is fine as long as decoding stays within the length.
  EXPECT_EQ(test::statusOf(EngineHost::instance().callSync(91, text("Ann"), 8)), 0);
}

TEST(EngineHost, UndecodableMessagesAreUnexpectedFailures) {
  auto& host = EngineHost::instance();
  // "Ann" takes 4 + 3 bytes; the eighth stays undecoded, and leftovers are refused.
  Bytes spare = text("Ann");
  spare.push_back(0);
  // Only the count is wrong: three whole points and the two floats follow, as function 132 takes
  // them. Decoding must fail when the bytes run out.
  Bytes hugeList = EngineHost::encode(int32_t{1000000});
  for (int i = 0; i < 3; ++i) {
    Bytes p = EngineHost::encode(RawPoint{1, 2, 0});
    hugeList.insert(hugeList.end(), p.begin(), p.end());
  }
  Bytes radii = EngineHost::encode(1.0f, 2.0f);
  hugeList.insert(hugeList.end(), radii.begin(), radii.end());
  // The count of 2 is right, but 0xFF and 0xFE never occur in UTF-8.
  Bytes badUtf8{2, 0, 0, 0, 0xFF, 0xFE};
  struct Case {
    const char* name;
    int32_t fn;
    Bytes args;
  } cases[] = {{"one spare byte", 91, spare},
               {"a count of a million holding three", 132, hugeList},
               {"invalid UTF-8", 91, badUtf8},
               {"nothing where a text stands", 91, {}}};
  for (const auto& c : cases) EXPECT_EQ(test::statusOf(host.callSync(c.fn, c.args)), 3) << c.name;
}

TEST(EngineHost, EnumOutOfRangeOnAPooledCall) {
  Bytes args = EngineHost::encode(std::string("/models/x"), int32_t{7});
  // Number 42 is a pooled function, so it goes through call, not callSync. The bad index 7 must
  // come back as an answer with status 3.
  Bytes out = EngineHost::instance().call(42, args);
  EXPECT_EQ(test::statusOf(out), 3);
  EXPECT_EQ(test::textOf(out), "internal error: entered unreachable code: Invalid variant for InkScript: 7");
}

TEST(EngineHost, UnassignedNumbersAndWrongEntriesDoNotEndTheProcess) {
  auto& host = EngineHost::instance();
  // 39, 44 and 81 are gaps in the numbering; 0, 143 and -1 lie outside 1 to 142.
  for (int32_t fn : {39, 44, 81, 0, 143, -1, 92 /* pooled number on the sync entry */}) {
    Bytes out = host.callSync(fn, {});
    EXPECT_EQ(test::statusOf(out), 3) << fn;
    EXPECT_NE(test::textOf(out).find("internal error: entered unreachable code"), std::string::npos) << fn;
  }
  for (int32_t fn : {39, 91 /* sync number on the primary entry */}) {
    EXPECT_EQ(test::statusOf(host.call(fn, {})), 3) << fn;
  }
  // A normal call after all the refusals shows that the library still answers.
  EXPECT_EQ(test::statusOf(host.callSync(91, text("still here"))), 0);
}

// Growing keeps the old bytes and zeroes the new ones; shrinking keeps the front. Each call must
// be told the current size, so the final free passes 4, and the pointer must be replaced because a
// resize may move the buffer.
TEST(EngineHost, Buffers) {
  auto& host = EngineHost::instance();
  auto bufNew = reinterpret_cast<uint8_t* (*)(int32_t)>(host.symbol("bridge_buffer_new"));
  auto bufResize = reinterpret_cast<uint8_t* (*)(uint8_t*, int32_t, int32_t)>(host.symbol("bridge_buffer_resize"));
  auto bufFree = reinterpret_cast<void (*)(uint8_t*, int32_t)>(host.symbol("bridge_buffer_free"));
  uint8_t* b = bufNew(16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0);
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(i + 1);
  b = bufResize(b, 16, 64);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], i + 1);
  for (int i = 16; i < 64; ++i) EXPECT_EQ(b[i], 0);
  b = bufResize(b, 64, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], i + 1);
  bufFree(b, 4);
  uint8_t dummy = 0;
  bufFree(&dummy, 0);  // length 0: nothing is freed
}
