// The secrets of end-to-end encrypted sync, kept in the secure store as Base64 text: the account's
// master key (KeyManager) and this device's X25519 key pair (DeviceKeys). Both load once and keep
// their secret in memory for the run. Lines carry lengths and error texts, never key bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/secure_store.h"
#include "base/async/task.h"

namespace plumo::app {

using KeyBytes = std::vector<uint8_t>;

inline constexpr const char* kMasterKeyEntry = "plumo_master_key_v1";
// The key a new one replaced, until the data keys wrapped under it have been rewrapped.
inline constexpr const char* kPreviousMasterKeyEntry = "plumo_master_key_prev_v1";
inline constexpr const char* kDeviceSecretEntry = "plumo_device_secret_v1";

class KeyManager {
 public:
  explicit KeyManager(SecureStore& store) : store_(store) {}

  // Reads the stored key (and a replaced one still waiting for its rewrap), once.
  async::Task<void> load();
  // Throws std::logic_error when there is no key.
  const KeyBytes& masterKey() const;
  // The key without the getter's check: none on a keyless device.
  const std::optional<KeyBytes>& key() const { return key_; }
  // The store did not answer the load's read: a key may well be stored, so none may be made.
  bool storeUnavailable() const { return unavailable_; }
  // Stores `key` and only then holds it, so a key in use is always one a restart finds. The key
  // it replaces stays stored as the previous key until forgetPrevious(). Throws
  // std::invalid_argument for a key that is not 32 bytes and SecureStoreError when the store
  // cannot take it; either way the old key stays.
  async::Task<void> adopt(KeyBytes key);
  const std::optional<KeyBytes>& previousKey() const { return previous_; }
  // The rewrap under the new key is done.
  void forgetPrevious();

 private:
  SecureStore& store_;
  bool loaded_ = false;
  bool unavailable_ = false;
  std::optional<KeyBytes> key_;
  std::optional<KeyBytes> previous_;
};

class DeviceKeys {
 public:
  explicit DeviceKeys(SecureStore& store) : store_(store) {}

  // Loads the stored secret or makes (and stores) a new pair, once.
  async::Task<void> load();
  // Throws std::logic_error before load().
  const KeyBytes& publicKey() const;
  bool loaded() const { return secret_.has_value(); }
  // Opens a sealed box addressed to this device.
  async::Task<KeyBytes> unseal(KeyBytes sealed);

 private:
  SecureStore& store_;
  std::optional<KeyBytes> secret_;
  std::optional<KeyBytes> public_;
};

}  // namespace plumo::app
