// AppStateKeys: the master key and device keys at start-up, and the pairing controller with its
// hooks.
#include "app/bridge/engine_calls.h"
#include "app/drema/drema_client.h"
#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "app/sync/dek_rewrap.h"
#include "app/sync/device_label.h"

namespace plumo::app {

// The store must exist first, since both key holders are built from it. Has to run before
// buildPairing() and finishMasterKeyChange(), which dereference what is made here.
async::Task<void> AppState::loadKeys() {
  if (!secureStore) secureStore = openSecureStore(dataDir);  // a test may lend its own
  keyManager = std::make_unique<KeyManager>(*secureStore);
  deviceKeys = std::make_unique<DeviceKeys>(*secureStore);
  co_await guard(keyManager->load());
  co_await guard(deviceKeys->load());
}

void AppState::buildPairing() {
  syncHttp = std::make_unique<HttpClient>();
  // The lambdas read the token and the device id through this whenever they are called, so a later
  // sign-in or registration is picked up without rebuilding the client. A missing token is given
  // as an empty string.
  syncClient = std::make_unique<SyncClient>(
      learningServiceBase(), "/api/v1/sync", [this] { return dremaToken.value_or(""); },
      [this] { return syncDeviceId; }, *syncHttp);
  PairingHooks hooks;
  hooks.deviceLabel = [this](const std::string& label) { return taggedDeviceLabel(*preferences, label); };
  hooks.onDeviceRegistered = [this](const std::string& id) {
    // Set in memory for the client's lambda above, and in the preferences so that it is kept.
    syncDeviceId = id;
    preferences->setString("sync:this_device_id", id);
  };
  // With a sync engine present the engine does the rewrap; otherwise it is done on the preferences
  // directly. Mind the argument order: the engine takes the new key first, rewrapDeks() the
  // previous one.
  hooks.onMasterKeyReceived = [this](std::optional<KeyBytes> previous, KeyBytes key) {
    if (syncEngine) return syncEngine->rewrapDeksForNewMasterKey(std::move(key), std::move(previous));
    return rewrapDeks(*preferences, std::move(previous), std::move(key));
  };
  hooks.onPaired = [this] {
    refreshSyncEnabled();
    detach(enableSyncIfReady());
    notifyListeners();
  };
  pairing = std::make_unique<PairingController>(*syncClient, *deviceKeys, *keyManager, std::move(hooks), scheduler_);
}

async::Task<void> AppState::finishMasterKeyChange() {
  co_await guard(finishInterruptedRewrap(*keyManager, *preferences));
}

}  // namespace plumo::app
