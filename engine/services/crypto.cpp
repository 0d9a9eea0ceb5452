// Object encryption (XChaCha20-Poly1305, version byte and 24-byte nonce in front), X25519 device
// keys, libsodium-compatible anonymous sealed boxes and safety words. Random bytes come only from
// fillRandom; every secret held here is wiped when it goes out of scope.
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/bridge/failure.h"
#include "engine/bridge/ops.h"
#include "engine/services/fingerprint_words.h"
#include "engine/services/secure_random.h"

namespace plumo::services {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Encrypted objects are laid out as version byte, 24-byte nonce, ciphertext and 16-byte tag, so
// they are 25 + 16 = 41 bytes longer than the plain data.
constexpr size_t kHeaderBytes = 1 + kNonceBytes;
// A sealed box starts with the 32-byte one-time public key and a 16-byte authenticator: 48 bytes
// more than its content.
constexpr size_t kSealOverhead = crypto_box_PUBLICKEYBYTES + crypto_box_MACBYTES;
constexpr char kUnsealFailed[] = "could not open the sealed key \u2014 wrong device, or corrupt";

void ensureSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A throw leaves the once_flag unset, so the next caller tries again. A positive result only
    // means that the library was already initialised.
    if (sodium_init() < 0) throw bridge::Panic("libsodium could not be initialised");
  });
}

// A fixed-size secret that is zeroed on every way out.
struct Secret {
  uint8_t bytes[kKeyBytes];
  Secret() = default;
  // Copying is forbidden so that no duplicate of the secret comes about behind the owner's back.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // sodium_memzero is used because a plain memset just before the end of a lifetime may be
  // optimised away.
  ~Secret() { sodium_memzero(bytes, sizeof bytes); }
};

// Wipes a byte string the bridge handed over (keys arrive as arguments by value).
struct WipeOnExit {
  // A reference, so the guard wipes the buffer its owner holds at scope exit; the byte string must
  // outlive the guard, as a function's parameters do.
  wire::Bytes& b;
  ~WipeOnExit() {
    if (!b.empty()) sodium_memzero(b.data(), b.size());
  }
};

// Gives an error to pass on, or nothing if the length fits; callers run it before handing the
// pointer to libsodium, which assumes 32 bytes.
std::optional<bridge::ErrorText> keyTest(const wire::Bytes& key) {
  if (key.size() == kKeyBytes) return std::nullopt;
  return bridge::fail("key must be 32 bytes, got " + std::to_string(key.size()));
}

// `secret` must point to 32 bytes. The bit clamping of X25519 happens inside the multiplication,
// so the stored secret stays as it was.
wire::Bytes publicKeyOf(const uint8_t* secret) {
  wire::Bytes pub(crypto_scalarmult_BYTES);
  if (crypto_scalarmult_base(pub.data(), secret) != 0) throw bridge::Panic("x25519 base-point multiplication failed");
  return pub;
}

// Hashes both public keys into the nonce, one-time key first. Sealing and unsealing each compute
// it, so it is not stored in the box; swapping the order on one side would make every box fail to
// open.
void sealNonce(uint8_t* nonce, const uint8_t* ephemeralPublic, const uint8_t* recipientPublic) {
  uint8_t in[2 * crypto_box_PUBLICKEYBYTES];
  std::memcpy(in, ephemeralPublic, crypto_box_PUBLICKEYBYTES);
  std::memcpy(in + crypto_box_PUBLICKEYBYTES, recipientPublic, crypto_box_PUBLICKEYBYTES);
  crypto_generichash(nonce, crypto_box_NONCEBYTES, in, sizeof in, nullptr, 0);
}

}  // namespace
}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

Outcome<Bytes> crypto_generate_key() {
  Bytes key(kKeyBytes);
  fillRandom(key.data(), key.size());
  return key;
}

Outcome<Bytes> crypto_encrypt(Bytes key, Bytes data) {
  // Placed ahead of the length check so that a key of the wrong length is wiped as well.
  WipeOnExit wipe{key};
  if (auto e = keyTest(key)) return *e;
  ensureSodium();
  Bytes out(kHeaderBytes + data.size() + kTagBytes);
  out[0] = 1;
  // A new nonce for each call: repeating one under the same key would undo the cipher's
  // protection. It is stored in front because decryption needs it.
  fillRandom(out.data() + 1, kNonceBytes);
  unsigned long long written = 0;
  // Writes the ciphertext directly behind the header and the tag behind that, which fills `out`
  // exactly; empty data still gives 41 bytes.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderBytes, &written, data.data(), data.size(), nullptr,
                                                 0, nullptr, out.data() + 1, key.data()) != 0)
    return fail("xchacha20-poly1305 encrypt: encryption failed");
  return out;
}

Outcome<Bytes> crypto_decrypt(Bytes key, Bytes data) {
  WipeOnExit wipe{key};
  if (auto e = keyTest(key)) return *e;
  // Must come before the version byte is read and before the subtraction below, which would wrap
  // round to a huge size for fewer than 41 bytes.
  if (data.size() < kHeaderBytes + kTagBytes)
    return fail("ciphertext too short (" + std::to_string(data.size()) + " bytes)");
  if (data[0] != 1) return fail("unsupported ciphertext version " + std::to_string(data[0]));
  ensureSodium();
  Bytes plain(data.size() - kHeaderBytes - kTagBytes);
  unsigned long long written = 0;
  // Checks the tag as part of decrypting: a wrong key and altered bytes give the same error, and
  // the contents of `plain` are not returned.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, data.data() + kHeaderBytes,
                                                 data.size() - kHeaderBytes, nullptr, 0, data.data() + 1,
                                                 key.data()) != 0)
    return fail("xchacha20-poly1305 decrypt: authentication failed");
  return plain;
}

Outcome<DeviceKeyPairDto> crypto_device_keypair() {
  ensureSodium();
  Bytes secret(kKeyBytes);
  fillRandom(secret.data(), secret.size());
  // Computed before the return statement, which moves the secret out of its variable.
  Bytes pub = publicKeyOf(secret.data());
  return DeviceKeyPairDto{std::move(secret), std::move(pub)};
}

Outcome<DeviceKeyPairDto> crypto_device_keypair_from_secret(Bytes secret) {
  if (auto e = keyTest(secret)) return *e;
  ensureSodium();
  Bytes pub = publicKeyOf(secret.data());
  return DeviceKeyPairDto{std::move(secret), std::move(pub)};
}

Outcome<Bytes> crypto_seal_to(Bytes public_key, Bytes data) {
  if (auto e = keyTest(public_key)) return *e;
  if (std::all_of(public_key.begin(), public_key.end(), [](uint8_t b) { return b == 0; }))
    return fail("refusing to seal to an all-zero public key");
  ensureSodium();
  // A one-time key pair for this box alone. Its secret half is wiped on return, so even the sender
  // cannot open the box again.
  Secret ephemeral;
  fillRandom(ephemeral.bytes, kKeyBytes);
  Bytes out(kSealOverhead + data.size());
  Bytes ephemeralPublic = publicKeyOf(ephemeral.bytes);
  std::memcpy(out.data(), ephemeralPublic.data(), crypto_box_PUBLICKEYBYTES);
  uint8_t nonce[crypto_box_NONCEBYTES];
  sealNonce(nonce, ephemeralPublic.data(), public_key.data());
  // Puts the authenticator and then the ciphertext behind the one-time public key; 10 bytes of
  // data give a box of 32 + 16 + 10 = 58 bytes.
  if (crypto_box_easy(out.data() + crypto_box_PUBLICKEYBYTES, data.data(), data.size(), nonce, public_key.data(),
                      ephemeral.bytes) != 0)
    return fail("seal failed: the recipient key gives no shared secret");
  return out;
}

Outcome<Bytes> crypto_unseal(Bytes secret_key, Bytes sealed) {
  WipeOnExit wipe{secret_key};
  if (auto e = keyTest(secret_key)) return *e;
  // Uses the same message as a failed opening, and keeps the size calculation below from wrapping
  // round.
  if (sealed.size() < kSealOverhead) return fail(kUnsealFailed);
  ensureSodium();
  // The box does not name its recipient. The public key is derived again from the secret because
  // the nonce depends on it; another device's secret gives a different nonce and shared key, and
  // opening fails.
  Bytes own = publicKeyOf(secret_key.data());
  uint8_t nonce[crypto_box_NONCEBYTES];
  sealNonce(nonce, sealed.data(), own.data());
  Bytes plain(sealed.size() - kSealOverhead);
  // The first 32 bytes of the box serve twice, as input to the nonce and as the sender's public
  // key here.
  if (crypto_box_open_easy(plain.data(), sealed.data() + crypto_box_PUBLICKEYBYTES,
                           sealed.size() - crypto_box_PUBLICKEYBYTES, nonce, sealed.data(), secret_key.data()) != 0)
    return fail(kUnsealFailed);
  return plain;
}

// Takes two words from the first two bytes of the SHA-256 digest, so the same key gives the same
// pair on every device with the same word list. The remainder keeps the index within the list:
// with 100 words, byte 201 would pick entry 1. Both words may be equal, and the key's length is
// not checked.
Outcome<Text> crypto_fingerprint(Bytes public_key) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(public_key.data(), public_key.size(), d);
  return std::string(kFingerprintWords[d[0] % kFingerprintWords.size()]) + "-" +
         std::string(kFingerprintWords[d[1] % kFingerprintWords.size()]);
}

}  // namespace plumo::bridge::ops
