/*
 * Passes the master key from a device that holds it to another through the sync service. The
 * receiving side calls startPairing, which registers its public key, obtains a code and starts a
 * poll; the ticks run collectOnce until a sealed key arrives, is adopted and is given to the
 * onMasterKeyReceived hook. The sending side calls lookUpCode and then approvePairing, which
 * uploads its own key sealed to the receiver's public key.
 */
#include "app/sync/pairing.h"

#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "base/text/trim.h"

namespace plumo::app {
namespace {

}  // namespace

PairingController::PairingController(SyncClient& client, DeviceKeys& deviceKeys, KeyManager& keyManager,
                                     PairingHooks hooks, async::Scheduler& scheduler)
    : client_(client), deviceKeys_(deviceKeys), keyManager_(keyManager), hooks_(std::move(hooks)), poll_(scheduler) {}

async::Task<PairingHandshake> PairingController::startPairing(std::string label) {
  co_await life_.guard(deviceKeys_.load());
  KeyBytes publicKey = deviceKeys_.publicKey();
  std::string registered = label;
  if (hooks_.deviceLabel) registered = hooks_.deviceLabel(label);
  std::string deviceId = co_await life_.guard(client_.registerDevice(registered, publicKey));
  pendingDeviceId_ = deviceId;
  if (hooks_.onDeviceRegistered) hooks_.onDeviceRegistered(deviceId);
  PairingCode code = co_await life_.guard(client_.startPairing(deviceId));
  poll_.cancel();
  poll_.start(kPollPeriod, life_.bind([this] { (void)tryCollect(); }));
  std::string words = co_await life_.guard(cryptoFingerprint(publicKey));
  co_return PairingHandshake{code.code, code.expiresAt, words};
}

async::Task<void> PairingController::tryCollect() {
  // One collection at a time: a second tick would rewrap the same data keys again.
  if (collecting_) co_return;
  collecting_ = true;
  co_await life_.guard(collectOnce());
  collecting_ = false;
}

async::Task<void> PairingController::collectOnce() {
  std::optional<KeyBytes> sealed;
  std::optional<std::string> failure;
  try {
    sealed = co_await life_.guard(client_.fetchKeyWrap());
    if (!sealed) co_return;
    KeyBytes key = co_await life_.guard(deviceKeys_.unseal(*sealed));
    // Copied before adopt replaces it, because the hook is given both the old key and the new one.
    std::optional<KeyBytes> previous = keyManager_.key();
    co_await life_.guard(keyManager_.adopt(key));
    if (hooks_.onMasterKeyReceived) co_await life_.guard(hooks_.onMasterKeyReceived(previous, key));
    // Reached only once the hook has finished, so a hook that throws leaves the previous key
    // stored for the start-up rewrap.
    keyManager_.forgetPrevious();
    poll_.cancel();
    pendingDeviceId_.reset();
    if (hooks_.onPaired) hooks_.onPaired();
    co_return;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const SyncException& e) {
    printLine(std::string("[Pairing] collect: ") + e.what());
    // A 401 or 403 ends the attempt; after other service errors the poll stays on and the next
    // tick tries again.
    if (e.statusCode == 401 || e.statusCode == 403) cancel();
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  printLine("[Pairing] could not open the sealed key: " + *failure);
  cancel();
}

void PairingController::cancel() {
  poll_.cancel();
  if (!pendingDeviceId_) return;
  // Withdrawn without waiting; a failure changes nothing here.
  (void)[](SyncClient& client, std::string id) -> async::Task<void> {
    // The client and the id come in as parameters, not captures: parameters are kept in the
    // coroutine frame, while captures would die with the temporary closure at the end of the
    // statement.
    try {
      co_await client.cancelPairing(std::move(id));
    } catch (const std::exception&) {
    }
  }(client_, *pendingDeviceId_);
}

async::Task<PairingApproval> PairingController::lookUpCode(std::string code) {
  PairingTarget target = co_await life_.guard(client_.claimPairing(plumo::trimmed(code)));
  // Made from the key the service returned, with the function startPairing applies to its own key,
  // so equal words on both screens show that both sides mean the same key.
  std::string words = co_await life_.guard(cryptoFingerprint(target.publicKey));
  co_return PairingApproval{std::move(target), std::move(words)};
}

async::Task<void> PairingController::approvePairing(PairingApproval approval) {
  if (!keyManager_.key()) throw std::logic_error("this device has no master key to share — it is not paired itself");
  KeyBytes sealed = co_await life_.guard(cryptoSealTo(approval.target.publicKey, *keyManager_.key()));
  co_await life_.guard(client_.putKeyWrap(approval.target.deviceId, sealed));
}

}  // namespace plumo::app
