// The hub's sync keys and pairing: the secure store, the master key, this device's key pair, the
// sync service client and the pairing controller, made by init (steps 4, 7, 8).
#pragma once

#include <memory>

#include "app/platform/http_client.h"
#include "app/platform/secure_store.h"
#include "app/sync/keys.h"
#include "app/sync/pairing.h"
#include "app/sync/sync_client.h"

namespace plumo::app {

struct KeysFields {
  std::unique_ptr<SecureStore> secureStore;
  std::unique_ptr<KeyManager> keyManager;
  std::unique_ptr<DeviceKeys> deviceKeys;
  std::unique_ptr<HttpClient> syncHttp;
  std::unique_ptr<SyncClient> syncClient;
  std::unique_ptr<PairingController> pairing;

  // This device can seal the master key to another one.
  bool canApprovePairing() const { return keyManager && keyManager->key().has_value(); }
};

}  // namespace plumo::app
