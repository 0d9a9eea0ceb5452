/*
 * Keeps one process-wide handle behind a lock: init starts a detached worker and publishes the
 * sender and queue that lead to it, send_cmd passes commands in, and polling takes events out. The
 * worker shares ownership of its queue, so it can go on pushing after its handle is replaced, but
 * polling then reads the new queue.
 */
#include "engine/tutor/handle.h"

#include <memory>
#include <system_error>
#include <thread>

#include "engine/bridge/failure.h"
#include "engine/tutor/log.h"
#include "engine/tutor/session.h"

namespace plumo::tutor {
namespace {

struct RuvoHandle {
  CommandSender sender;
  std::shared_ptr<EventQueue> queue;
};

struct HandleSlot {
  PoisonMutex mu;
  std::unique_ptr<RuvoHandle> handle;
};

// Never destroyed: a detached worker may still run while the process exits.
HandleSlot& handleSlot() {
  static auto* slot = new HandleSlot;
  return *slot;
}

}  // namespace

void ruvo_init_impl() {
  ruvoLog("init: spawning worker");
  auto [sender, receiver] = makeCommandChannel();
  auto queue = std::make_shared<EventQueue>();
  try {
    // Started before the slot is touched, so a failed start leaves the earlier handle in place.
    std::thread(workerThread, std::move(receiver), queue).detach();
  } catch (const std::system_error&) {
    throw bridge::Panic("failed to spawn thread");
  }
  auto fresh = std::make_unique<RuvoHandle>(RuvoHandle{std::move(sender), std::move(queue)});
  std::unique_ptr<RuvoHandle> old;  // released after the lock
  auto& slot = handleSlot();
  PoisonGuard g(slot.mu);
  if (g.poisoned()) throw bridge::Panic(std::string("ruvo_init: ") + kPoisonedText);
  old = std::move(slot.handle);
  slot.handle = std::move(fresh);
}

void send_cmd(RuvoCmd cmd) {
  // Success is logged for these two alone; audio chunks do not write a line each.
  bool logQueued = std::holds_alternative<Connect>(cmd) || std::holds_alternative<Disconnect>(cmd);
  auto& slot = handleSlot();
  PoisonGuard g(slot.mu);
  if (g.poisoned()) {
    ruvoLog(std::string("send_cmd: handle poisoned (") + kPoisonedText + ")");
    return;
  }
  if (!slot.handle) {
    ruvoLog("send_cmd: DROPPED — init() has not run");
    return;
  }
  if (!slot.handle->sender.send(cmd)) {
    ruvoLog(std::string("send_cmd: worker gone (") + kClosedChannelText + ")");
    return;
  }
  if (logQueued) ruvoLog("send_cmd: queued");
}

std::optional<RuvoEvent> ruvo_poll_event_impl() {
  auto& slot = handleSlot();
  PoisonGuard g(slot.mu);
  if (g.poisoned() || !slot.handle) return std::nullopt;
  // The handle lock is held through the pop, so an init on another thread cannot release the queue
  // meanwhile.
  return popEvent(*slot.handle->queue);
}

}  // namespace plumo::tutor
