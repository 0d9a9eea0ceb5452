// The log sink's queue, back-off and key handling, in-process with a recording sleeper.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "engine/bridge/ops.h"
#include "engine/services/log_sink.h"
#include "tests/support/loopback.h"
#include "tests/engine/services/temp_dir.h"

namespace plumo::services {
namespace {

// A full queue refuses the new line instead of dropping an old one, so l0 is still the first line
// out after the 1025th offer fails.
TEST(LogQueue, HoldsAtMost1024LinesAndDrainsAfterTheSenderGoes) {
  auto q = std::make_shared<LineQueue>();
  for (size_t i = 0; i < kLogQueueLines; ++i) ASSERT_TRUE(q->offer("l" + std::to_string(i)));
  EXPECT_FALSE(q->offer("the 1025th"));
  std::string line;
  EXPECT_EQ(q->take(false, line), LineQueue::Take::line);
  EXPECT_EQ(line, "l0");
  q->closeSending();
  size_t rest = 0;
  while (q->take(true, line) == LineQueue::Take::line) ++rest;
  EXPECT_EQ(rest, kLogQueueLines - 1);
  // One of the 1024 lines was taken earlier, which leaves 1023. The take that ends the loop finds
  // the queue closed and leaves the string as it was, so it still holds the last line.
  EXPECT_EQ(line, "l1023");
  EXPECT_EQ(q->take(true, line), LineQueue::Take::closed);
}

TEST(LogQueue, PskHexIsTrimmedAndStrict) {
  EXPECT_EQ(parse_psk_hex(" 0A0b\n"), (std::vector<uint8_t>{0x0a, 0x0b}));
  EXPECT_EQ(parse_psk_hex("ff00"), (std::vector<uint8_t>{0xff, 0x00}));
  // Blank text counts as no key. "abc" has an odd number of digits, and "+1" would pass a number
  // parser that allows signs.
  for (const char* bad : {"", "  ", "abc", "0g", "0a\xc3\xa9", "+1"}) EXPECT_EQ(parse_psk_hex(bad), std::nullopt) << bad;
}

TEST(LogSenderLoop, BacksOffWhileTheCollectorIsUnreachable) {
  // A UDP port with nobody behind it: every handshake fails at once.
  auto q = std::make_shared<LineQueue>();
  for (int i = 0; i < 6; ++i) q->offer("line");
  // Closing before the loop starts lets it return on this thread once the queued lines are used
  // up.
  q->closeSending();
  std::vector<long> slept;
  log_sender_loop("127.0.0.1", test::freeUdpPort(), {1, 2, 3}, "id", LineReceiver{q},
                  [&](std::chrono::seconds s) { slept.push_back(static_cast<long>(s.count())); });
  // The wait doubles from 1 and is capped, so 30 follows 16 instead of 32. The recorder only notes
  // these 91 seconds.
  EXPECT_EQ(slept, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
}

TEST(LogSenderLoop, TheKeyTextNeverReachesStandardError) {
  test::TempDir dir;
  std::fflush(stderr);
  int saved = ::dup(2);
  FILE* capture = std::fopen((dir / "err").c_str(), "w");
  ::dup2(::fileno(capture), 2);
  const std::string key = "5eC12e7Ab1e5eC12e7Ab1e";
  EXPECT_EQ(bridge::ops::log_init("127.0.0.1", 9, key + "z", "id").error(), "log: bad psk hex");
  EXPECT_TRUE(bridge::ops::log_init("no-such-host.invalid", 9, key, "id").ok());
  bridge::ops::log_send(bridge::Bytes{'x'});
  bridge::ops::log_close();
  // Text still buffered must reach the capture file before descriptor 2 is pointed back at the
  // real stderr.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(capture);
  std::ifstream in(dir / "err");
  std::string err((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(err.find(key), std::string::npos);
}

}  // namespace
}  // namespace plumo::services
