/*
 * Keeps the master key and the device key pair in memory, backed by Base64 entries in the secure
 * store. KeyManager's load fills the key and any replaced one; adopt swaps in a new key and keeps
 * the old as previous until the caller has rewrapped the data keys and calls forgetPrevious.
 * DeviceKeys' load must finish before publicKey or unseal, which throw otherwise. The two differ
 * on a missing entry: KeyManager stays keyless, while DeviceKeys makes a new pair.
 */
#include "app/sync/keys.h"

#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/base64.h"

namespace plumo::app {
namespace {

constexpr size_t kKeyLength = 32;

// A stored 32-byte key; none (with the line) for anything else, the entry left as it is.
std::optional<KeyBytes> storedKey(const std::string& text, const std::string& what) {
  try {
    KeyBytes bytes = decodeBase64Strict(text);
    if (bytes.size() == kKeyLength) return bytes;
    printLine("[KeyManager] stored " + what + " wrong length (" + std::to_string(bytes.size()) + ")");
  } catch (const Base64Error& e) {
    printLine("[KeyManager] stored " + what + " unreadable: " + e.what());
  }
  return std::nullopt;
}

}  // namespace

async::Task<void> KeyManager::load() {
  if (key_ || loaded_) co_return;
  // Set before the read, so a store that failed once is not asked again by a later load and
  // storeUnavailable() holds for the rest of the run.
  loaded_ = true;
  std::optional<std::string> stored;
  std::optional<std::string> previous;
  try {
    stored = store_.read(kMasterKeyEntry);
    previous = store_.read(kPreviousMasterKeyEntry);
  } catch (const std::exception& e) {
    printLine(std::string("[KeyManager] keystore unavailable, staying keyless: ") + e.what());
    unavailable_ = true;
    co_return;
  }
  if (stored && !stored->empty()) key_ = storedKey(*stored, "master key");
  // A previous key counts only beside a readable current key, since a rewrap needs both.
  if (key_ && previous && !previous->empty()) previous_ = storedKey(*previous, "previous master key");
}

const KeyBytes& KeyManager::masterKey() const {
  if (!key_) throw std::logic_error("KeyManager.masterKey read before load(); call await load() first");
  return *key_;
}

async::Task<void> KeyManager::adopt(KeyBytes key) {
  if (key.size() != kKeyLength) {
    throw std::invalid_argument("master key must be 32 bytes, got " + std::to_string(key.size()));
  }
  // A replaced key is kept first: data keys may still be wrapped under it after a stop.
  bool keptPrevious = false;
  if (key_ && *key_ != key) {
    store_.write(kPreviousMasterKeyEntry, encodeBase64(*key_));
    keptPrevious = true;
  }
  try {
    store_.write(kMasterKeyEntry, encodeBase64(key));
  } catch (...) {
    // The new key was not stored, so the old one is still current and its copy under the previous
    // entry is withdrawn.
    if (keptPrevious) {
      try {
        store_.remove(kPreviousMasterKeyEntry);
      } catch (const std::exception&) {
        // a stale previous key equal to the stored one rewraps to itself at the next start
      }
    }
    throw;
  }
  // Memory changes only after the writes have succeeded, so a throw above leaves key_ and
  // previous_ as they were.
  if (keptPrevious) previous_ = std::move(*key_);
  key_ = std::move(key);
  loaded_ = true;
  co_return;
}

void KeyManager::forgetPrevious() {
  if (!previous_) return;
  try {
    // The entry goes first: if its removal throws, previous_ stays set as well, and the rewrap can
    // be repeated at the next start.
    store_.remove(kPreviousMasterKeyEntry);
    previous_.reset();
  } catch (const std::exception& e) {
    printLine(std::string("[KeyManager] could not drop the replaced key, rewrapping again next start: ") + e.what());
  }
}

async::Task<void> DeviceKeys::load() {
  if (secret_) co_return;
  std::optional<std::string> stored;
  try {
    stored = store_.read(kDeviceSecretEntry);
  } catch (const std::exception& e) {
    printLine(std::string("[DeviceKeys] keystore unavailable on read: ") + e.what());
  }
  if (stored && !stored->empty()) {
    try {
      KeyBytes secret = decodeBase64Strict(*stored);
      if (secret.size() == kKeyLength) {
        bridge::DeviceKeyPairDto pair = co_await cryptoDeviceKeypairFromSecret(secret);
        secret_ = std::move(secret);
        public_ = std::move(pair.publicKey);
        co_return;
      }
    } catch (const std::exception& e) {
      printLine(std::string("[DeviceKeys] stored secret unusable, regenerating: ") + e.what());
    }
  }
  bridge::DeviceKeyPairDto pair = co_await cryptoDeviceKeypair();
  // The first pair is kept because its public key may already have been handed out, and boxes
  // sealed to it open only with its own secret.
  if (secret_) co_return;  // a load that overlapped this one finished first
  secret_ = pair.secretKey;
  public_ = pair.publicKey;
  // The pair is already in memory, so a failed write still leaves this run able to unseal.
  try {
    store_.write(kDeviceSecretEntry, encodeBase64(pair.secretKey));
  } catch (const std::exception& e) {
    printLine(std::string("[DeviceKeys] could not store the secret, this session only: ") + e.what());
  }
}

const KeyBytes& DeviceKeys::publicKey() const {
  if (!public_) throw std::logic_error("DeviceKeys.publicKey read before load()");
  return *public_;
}

async::Task<KeyBytes> DeviceKeys::unseal(KeyBytes sealed) {
  if (!secret_) throw std::logic_error("DeviceKeys.unseal before load()");
  KeyBytes opened = co_await cryptoUnseal(*secret_, sealed);
  co_return KeyBytes(opened.begin(), opened.end());
}

}  // namespace plumo::app
