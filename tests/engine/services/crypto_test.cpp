// Keys, object encryption, sealed boxes and safety words through the real engine; sealed boxes are
// checked against libsodium's own.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include "engine/services/fingerprint_words.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;

// Runs the crypto calls through the shared engine host and compares the returned envelopes with
// known sizes, exact error texts and results worked out independently with libsodium and OpenSSL.
// Keys come fresh from the engine on each run, so the tests rely on round trips and lengths rather
// than recorded ciphertexts. Only the word list is pinned to a fixed digest.
EngineHost& host() { return EngineHost::instance(); }
Bytes key32() { return valueOf<Bytes>(host().call<Fn::crypto_generate_key>()); }

TEST(Crypto, EncryptedObjectsRoundTripAndRefuseBadInput) {
  Bytes key = key32();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_NE(key, key32());
  Bytes empty = valueOf<Bytes>(host().call<Fn::crypto_encrypt>(key, Bytes{}));
  // An empty message still takes 41 bytes: 1 for the version, 24 for the XChaCha20 nonce and 16
  // for the Poly1305 tag.
  EXPECT_EQ(empty.size(), 41u);
  EXPECT_EQ(empty[0], 1);
  EXPECT_EQ(valueOf<Bytes>(host().call<Fn::crypto_decrypt>(key, empty)), Bytes{});
  Bytes plain{1, 2, 3, 4, 5};
  Bytes a = valueOf<Bytes>(host().call<Fn::crypto_encrypt>(key, plain));
  Bytes b = valueOf<Bytes>(host().call<Fn::crypto_encrypt>(key, plain));
  // Equal key and plaintext must give different bytes, which takes a fresh nonce for each call.
  EXPECT_NE(a, b);
  EXPECT_EQ(valueOf<Bytes>(host().call<Fn::crypto_decrypt>(key, b)), plain);

  Bytes version2 = a;
  version2[0] = 2;
  Bytes flipped = a;
  // The object is 41 + 5 = 46 bytes long, so index 30 lies inside it and past the version byte; a
  // single changed bit has to fail authentication.
  flipped[30] ^= 1;
  // 40 bytes is one below the minimum of 41. The second case has both a bad key and short data,
  // and expects the key error, so the key length must be checked first.
  struct Case {
    Bytes key, data;
    std::string error;
  } cases[] = {
      {key, Bytes(40, 1), "ciphertext too short (40 bytes)"},
      {Bytes(31), Bytes(40, 1), "key must be 32 bytes, got 31"},
      {key, version2, "unsupported ciphertext version 2"},
      {key32(), a, "xchacha20-poly1305 decrypt: authentication failed"},
      {key, flipped, "xchacha20-poly1305 decrypt: authentication failed"},
  };
  for (const auto& c : cases) {
    Bytes env = host().call<Fn::crypto_decrypt>(c.key, c.data);
    EXPECT_EQ(statusOf(env), 1);
    EXPECT_EQ(textOf(env), c.error);
  }
  EXPECT_EQ(textOf(host().call<Fn::crypto_encrypt>(Bytes(33), plain)), "key must be 32 bytes, got 33");
}

TEST(Crypto, SealedBoxesMatchLibsodium) {
  // libsodium must be initialised before its functions are called directly below; it returns 1
  // when that was already done, hence the check for at least 0.
  ASSERT_GE(sodium_init(), 0);
  auto pair = valueOf<bridge::DeviceKeyPairDto>(host().call<Fn::crypto_device_keypair>());
  ASSERT_EQ(pair.secretKey.size(), 32u);
  auto again = valueOf<bridge::DeviceKeyPairDto>(host().call<Fn::crypto_device_keypair_from_secret>(pair.secretKey));
  EXPECT_EQ(again.publicKey, pair.publicKey);
  EXPECT_EQ(textOf(host().call<Fn::crypto_device_keypair_from_secret>(Bytes(31))), "key must be 32 bytes, got 31");

  Bytes master = key32();
  Bytes box = valueOf<Bytes>(host().call<Fn::crypto_seal_to>(pair.publicKey, master));
  // A sealed box adds 48 bytes, a 32-byte ephemeral public key and a 16-byte tag, to the 32-byte
  // message.
  ASSERT_EQ(box.size(), 80u);
  Bytes opened(32);
  EXPECT_EQ(crypto_box_seal_open(opened.data(), box.data(), box.size(), pair.publicKey.data(), pair.secretKey.data()), 0);
  EXPECT_EQ(opened, master);

  // The opposite direction: libsodium seals and the engine opens.
  Bytes theirs(48 + 3);
  Bytes msg{7, 8, 9};
  crypto_box_seal(theirs.data(), msg.data(), msg.size(), pair.publicKey.data());
  EXPECT_EQ(valueOf<Bytes>(host().call<Fn::crypto_unseal>(pair.secretKey, theirs)), msg);

  const std::string unsealFailed = "could not open the sealed key \u2014 wrong device, or corrupt";
  auto other = valueOf<bridge::DeviceKeyPairDto>(host().call<Fn::crypto_device_keypair>());
  EXPECT_EQ(textOf(host().call<Fn::crypto_unseal>(other.secretKey, box)), unsealFailed);
  // 47 bytes is one short of the overhead alone, and must give the same message as a wrong key.
  EXPECT_EQ(textOf(host().call<Fn::crypto_unseal>(pair.secretKey, Bytes(47, 5))), unsealFailed);
  EXPECT_EQ(textOf(host().call<Fn::crypto_seal_to>(Bytes(32), master)), "refusing to seal to an all-zero public key");
  EXPECT_EQ(textOf(host().call<Fn::crypto_seal_to>(Bytes(33, 1), master)), "key must be 32 bytes, got 33");
}

TEST(Crypto, SafetyWordsComeFromThePinnedList) {
  std::string joined;
  // The newline goes between words only, with none at the end. Changing, adding or reordering a
  // word alters the digest below.
  for (auto w : services::kFingerprintWords) joined += (joined.empty() ? "" : "\n") + std::string(w);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), d);
  char hex[65];
  // Each pass writes two digits and a terminator that the next pass overwrites; the last
  // terminator lands in hex[64].
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(std::string(hex), "24d9a8d37f959a35f85db38a6aa07d4e3b34562d564dc3aba89b2f51238be487");

  for (Bytes input : {Bytes{}, Bytes(32, 7), Bytes{1, 2, 3}}) {
    SHA256(input.data(), input.size(), d);
    // The first two digest bytes each choose a word by remainder: a byte of 200 gives 200 - 182 =
    // 18. The list needs at least 91 entries for this.
    std::string want = std::string(services::kFingerprintWords[d[0] % 91]) + "-" +
                       std::string(services::kFingerprintWords[d[1] % 91]);
    EXPECT_EQ(valueOf<std::string>(host().call<Fn::crypto_fingerprint>(input)), want);
    EXPECT_EQ(valueOf<std::string>(host().call<Fn::crypto_fingerprint>(input)), want);
  }
}

TEST(Crypto, DeviceMacIsNoneOrTwelveLowerHexDigits) {
  auto mac = valueOf<std::optional<std::string>>(host().call<Fn::device_mac>());
  // Having no address is a valid answer; when there is one, a second call must return the same.
  if (mac) {
    EXPECT_EQ(mac->size(), 12u);
    EXPECT_EQ(mac->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*mac, "000000000000");
    EXPECT_EQ(valueOf<std::optional<std::string>>(host().call<Fn::device_mac>()), mac);
  }
}

}  // namespace
}  // namespace plumo::test
