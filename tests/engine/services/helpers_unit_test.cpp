// In-process checks of pure helpers and seams: percent decoding, the device-id choice, a failing
// random source and the proof-of-work search over a stand-in digest.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/bridge/plumo_bridge_abi.h"
#include "engine/bridge/table.h"
#include "engine/bridge/wire.h"

#include "engine/bridge/failure.h"
#include "engine/bridge/ops.h"
#include "engine/services/device_id.h"
#include "engine/services/google_signin.h"
#include "engine/services/secure_random.h"
#include "engine/services/signin.h"

namespace plumo::services {
namespace {

// Runs helpers inside the test process and replaces what would be slow or random: a planted digest
// stands in for SHA-256, and a failing source for the random generator. The random failure is
// followed along two paths, through the dispatcher, where keep stores the posted envelope for
// dispatch to pick up, and by direct calls, where it arrives as an exception. The replaced source
// is global, so each test that sets it must put it back.
TEST(PercentDecode, EscapesBecomeCodePoints) {
  struct Case {
    std::string in, out;
  } cases[] = {{"a%2Fb", "a/b"},   {"%e9", "\u00e9"}, {"a+b", "a+b"}, {"%zz1", "%1"},
               {"%4", "%"},        {"x%", "x%"},      {"%%41", "%1"}, {"%\u00e9x", "%"},
               {"plain", "plain"}, {"%41%42", "AB"}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(DeviceId, TheFirstNonZeroHardwareAddressWins) {
  // An all-zero address is passed over, so the search goes on to the next interface.
  InterfaceAddress loopback{true, {0, 0, 0, 0, 0, 0}};
  InterfaceAddress ipv4{false, {}};
  // The small bytes 0x0a, 0x00 and 0x05 show that each byte is written as two lowercase digits,
  // with its leading zero kept.
  InterfaceAddress eth{true, {0x0a, 0x1B, 0x00, 0xff, 0x05, 0xc0}};
  InterfaceAddress wifi{true, {1, 2, 3, 4, 5, 6}};
  struct Case {
    std::vector<InterfaceAddress> list;
    std::optional<std::string> mac;
  } cases[] = {{{loopback, ipv4, eth, wifi}, "0a1b00ff05c0"},
               {{loopback}, std::nullopt},
               {{}, std::nullopt},
               {{InterfaceAddress{true, {1, 2, 3}}, wifi}, "010203040506"}};
  // In the last case the three-byte address is skipped as well, and the six-byte one after it is
  // used.
  for (const auto& c : cases) EXPECT_EQ(macFromInterfaces(c.list), c.mac);
}

// SHA-256 meets 40 bits only after about 2^40 tries; this stand-in digest meets them at a known
// nonce: "plumo500" has 39 leading zero bits, "plumo977" 40 and "plumo1200" all 256.
void plantedDigest(const unsigned char* data, size_t length, unsigned char* out) {
  const std::string text(reinterpret_cast<const char*>(data), length);
  const unsigned zeros = text == "plumo500" ? 39 : text == "plumo977" ? 40 : text == "plumo1200" ? 256 : 0;
  std::memset(out, 0xff, 32);
  std::memset(out, 0, zeros / 8);
  // Sets the first one bit just after the zeros. For 39, four bytes are cleared and out[4] becomes
  // 0x80 >> 7 = 0x01, giving 32 + 7 zero bits. At 256 there is no such bit, and out[32] would lie
  // past the buffer.
  if (zeros < 256) out[zeros / 8] = static_cast<unsigned char>(0x80u >> (zeros % 8));
}

TEST(ProofOfWork, EveryDifficultyADigestCanMeetIsSolved) {
  struct Case {
    uint64_t bits, nonce;
  } cases[] = {{33, 500}, {39, 500}, {40, 977}, {41, 1200}, {256, 1200}};
  // A difficulty is met by that many zeros or more: 33 is already solved at 500, whose digest has
  // 39, while 41 has to pass over 977 and goes on to 1200.
  for (const auto& c : cases) {
    auto got = proofOfWork("plumo", c.bits, &plantedDigest);
    ASSERT_TRUE(got.ok()) << c.bits << ": " << got.error();
    EXPECT_EQ(got.value(), c.nonce) << c.bits;
  }
  EXPECT_FALSE(proofOfWork("plumo", 257, &plantedDigest).ok());
}

// Reports failure through a nonzero errno value and leaves the buffer untouched.
int failingSource(uint8_t*, size_t) { return EIO; }

// Envelopes posted by the in-process dispatcher, per port.
std::mutex mailLock;
std::condition_variable mailCame;
std::map<int64_t, bridge::Bytes> mail;
// Copies the bytes before calling release, after which the message data may no longer be read. A
// message without data is stored as an empty entry, so the presence of the key, not its content,
// marks an arrival.
bool keep(int64_t port, const PlumoBridgeMessage* m) {
  {
    std::lock_guard lock(mailLock);
    mail[port] = m->data ? bridge::Bytes(m->data, m->data + m->length) : bridge::Bytes{};
  }
  if (m->release) m->release(m->peer);
  mailCame.notify_all();
  return true;
}

// Needs a port not used before, or it would return the older envelope at once. The arguments are
// copied into a buffer from bridge_buffer_new, or passed as null with length 0 when there are
// none. The wait tests the map itself, so a reply that comes before the wait starts is not missed.
// After ten seconds without one, the result is empty.
bridge::Bytes dispatch(bridge::Fn fn, const bridge::Bytes& args, int64_t port) {
  auto* buf = args.empty() ? nullptr : bridge_buffer_new(static_cast<int32_t>(args.size()));
  if (buf) std::memcpy(buf, args.data(), args.size());
  int32_t n = static_cast<int32_t>(args.size());
  bridge_dispatcher_primary(static_cast<int32_t>(fn), port, buf, n, n);
  std::unique_lock lock(mailLock);
  mailCame.wait_for(lock, std::chrono::seconds(10), [&] { return mail.count(port) != 0; });
  return mail[port];
}

TEST(SecureRandom, AFailingSourceAnswersStatusThreeThroughTheDispatcher) {
  bridge_store_post_function(&keep);
  setRandomSource(&failingSource);
  // The comma fold writes the arguments from left to right, the order in which they are given.
  auto args = [](auto... a) {
    wire::Writer w;
    (wire::put(w, a), ...);
    return w.take();
  };
  struct Case {
    bridge::Fn fn;
    bridge::Bytes args;
  } cases[] = {{bridge::Fn::crypto_device_keypair, {}},
               {bridge::Fn::crypto_encrypt, args(bridge::Bytes(32), bridge::Bytes{1})},
               {bridge::Fn::crypto_generate_key, {}},
               {bridge::Fn::crypto_seal_to, args(bridge::Bytes(32, 9), bridge::Bytes{1})}};
  int64_t port = 1;
  for (const auto& c : cases) {
    bridge::Bytes env = dispatch(c.fn, c.args, port++);
    ASSERT_FALSE(env.empty());
    // Status 3 sets this failure apart from an ordinary error result.
    EXPECT_EQ(env[0], 3) << static_cast<int>(c.fn);
    wire::Reader r(env.data() + 1, env.size() - 1);
    EXPECT_EQ(wire::get<std::string>(r).rfind("Error: ", 0), 0u);
  }
  // Null brings back the built-in source; the successful key generation below confirms it.
  setRandomSource(nullptr);
  EXPECT_EQ(dispatch(bridge::Fn::crypto_generate_key, {}, port)[0], 0);
}

// Calls the same four operations without the dispatcher, so the failure surfaces as a
// bridge::Panic that a caller can catch.
TEST(SecureRandom, AFailingSourceIsAPanicNotAnAbort) {
  setRandomSource(&failingSource);
  namespace ops = bridge::ops;
  auto expectPanic = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no panic";
    } catch (const bridge::Panic& p) {
      EXPECT_EQ(std::string(p.what()).rfind("Error: ", 0), 0u) << p.what();
    }
  };
  expectPanic([] { ops::crypto_generate_key(); });
  expectPanic([] { ops::crypto_device_keypair(); });
  expectPanic([] { ops::crypto_encrypt(bridge::Bytes(32), bridge::Bytes{1}); });
  expectPanic([] { ops::crypto_seal_to(bridge::Bytes(32, 9), bridge::Bytes{1}); });
  setRandomSource(nullptr);
  EXPECT_TRUE(ops::crypto_generate_key().ok());
}

}  // namespace
}  // namespace plumo::services
