// In-process checks of pure helpers and seams: percent decoding, the device-id choice and a
// failing random source.
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/bridge/failure.h"
#include "engine/bridge/ops.h"
#include "engine/services/device_id.h"
#include "engine/services/google_signin.h"
#include "engine/services/secure_random.h"

namespace plumo::services {
namespace {

TEST(PercentDecode, EscapesBecomeCodePoints) {
  struct Case {
    std::string in, out;
  } cases[] = {{"a%2Fb", "a/b"},   {"%e9", "\u00e9"}, {"a+b", "a+b"}, {"%zz1", "%1"},
               {"%4", "%"},        {"x%", "x%"},      {"%%41", "%1"}, {"%\u00e9x", "%"},
               {"plain", "plain"}, {"%41%42", "AB"}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(DeviceId, TheFirstNonZeroHardwareAddressWins) {
  InterfaceAddress loopback{true, {0, 0, 0, 0, 0, 0}};
  InterfaceAddress ipv4{false, {}};
  InterfaceAddress eth{true, {0x0a, 0x1B, 0x00, 0xff, 0x05, 0xc0}};
  InterfaceAddress wifi{true, {1, 2, 3, 4, 5, 6}};
  struct Case {
    std::vector<InterfaceAddress> list;
    std::optional<std::string> mac;
  } cases[] = {{{loopback, ipv4, eth, wifi}, "0a1b00ff05c0"},
               {{loopback}, std::nullopt},
               {{}, std::nullopt},
               {{InterfaceAddress{true, {1, 2, 3}}, wifi}, "010203040506"}};
  for (const auto& c : cases) EXPECT_EQ(macFromInterfaces(c.list), c.mac);
}

int failingSource(uint8_t*, size_t) { return EIO; }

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
