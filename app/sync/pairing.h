// PairingController: linking a device. The new device registers its public key, shows a code and
// polls every 2 s for the master key sealed to it; the approving device (it holds the master key)
// claims the code, shows the new device's safety words and posts the sealed key. The key is
// stored before any data key is rewrapped under it, so a stop between the two loses nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/sync/keys.h"
#include "app/sync/sync_client.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"

namespace plumo::app {

struct PairingHandshake {
  std::string code;
  int64_t expiresAt = 0;
  std::string fingerprint;  // this device's safety words
};

struct PairingApproval {
  PairingTarget target;
  std::string fingerprint;  // the target's safety words
};

struct PairingHooks {
  // The label registered for the one the panel passes (none: as passed).
  std::function<std::string(const std::string& label)> deviceLabel;
  std::function<void(const std::string& deviceId)> onDeviceRegistered;
  // The key arrived and is stored; `previous` is the key it replaced (none on a keyless device).
  std::function<async::Task<void>(std::optional<KeyBytes> previous, KeyBytes key)> onMasterKeyReceived;
  std::function<void()> onPaired;
};

class PairingController {
 public:
  static constexpr async::Millis kPollPeriod{2000};

  PairingController(SyncClient& client, DeviceKeys& deviceKeys, KeyManager& keyManager, PairingHooks hooks,
                    async::Scheduler& scheduler = async::appScheduler());

  // New device.
  async::Task<PairingHandshake> startPairing(std::string label);
  void cancel();
  bool polling() const { return poll_.active(); }
  // A poll answer is being handled (opening, storing, rewrapping).
  bool collecting() const { return collecting_; }

  // Approving device.
  async::Task<PairingApproval> lookUpCode(std::string code);
  async::Task<void> approvePairing(PairingApproval approval);

 private:
  async::Task<void> tryCollect();
  async::Task<void> collectOnce();

  SyncClient& client_;
  DeviceKeys& deviceKeys_;
  KeyManager& keyManager_;
  PairingHooks hooks_;
  async::PeriodicTimer poll_;
  std::optional<std::string> pendingDeviceId_;
  bool collecting_ = false;
  async::Liveness life_;
};

}  // namespace plumo::app
