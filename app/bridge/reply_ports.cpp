/*
 * Keeps a locked table from port number to handler and carries posted messages from engine threads
 * to it. post looks the port up under the mutex, wraps the message in an owner and queues the
 * handler's run outside the lock. Reply ports leave the table at that lookup; standing ports stay
 * until close.
 */
#include "app/bridge/reply_ports.h"

#include <glib.h>

#include "base/async/main_context.h"

namespace plumo::app {

// Never destroyed: engine threads may still post while the process exits.
Ports& Ports::instance() {
  static Ports* ports = new Ports;
  return *ports;
}

int64_t Ports::openReplyPort(Handler onReply) {
  std::lock_guard lock(mutex_);
  // Numbers only go up, so a late message for a closed port cannot reach a newer one.
  int64_t port = next_++;
  open_.emplace(port, Entry{std::make_shared<Handler>(std::move(onReply)), true});
  return port;
}

int64_t Ports::openStandingPort(Handler onMessage) {
  std::lock_guard lock(mutex_);
  int64_t port = next_++;
  open_.emplace(port, Entry{std::make_shared<Handler>(std::move(onMessage)), false});
  return port;
}

void Ports::close(int64_t port) {
  std::lock_guard lock(mutex_);
  // A message already accepted still runs, as its closure shares the handler.
  open_.erase(port);
}

void Ports::setDelivery(Delivery d) {
  std::lock_guard lock(mutex_);
  delivery_ = std::move(d);
}

bool Ports::post(int64_t port, const PlumoBridgeMessage* msg) {
  if (msg == nullptr) return false;
  return instance().accept(port, msg);
}

size_t Ports::waitingReplies() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [port, entry] : open_) n += entry.single ? 1 : 0;
  return n + handingOver_;
}

bool Ports::accept(int64_t port, const PlumoBridgeMessage* msg) {
  std::shared_ptr<Handler> handler;
  Delivery delivery;
  bool single = false;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(port);
    if (it == open_.end()) return false;  // closed or unknown: the engine frees the bytes
    handler = it->second.handler;
    single = it->second.single;
    if (single) {
      open_.erase(it);
      ++handingOver_;  // still waiting until the main context holds it
    }
    // Copied so that it is called without the mutex, which lets it use Ports itself.
    delivery = delivery_;
  }
  // Ownership is taken only after acceptance; it is shared because std::function needs a copyable
  // closure.
  auto message = std::make_shared<EngineMessage>(*msg);
  auto run = [handler, message] { (*handler)(*message); };
  if (delivery) {
    delivery(port, std::move(run));
  } else {
    async::postToMainContext(std::move(run));
  }
  if (single) {
    {
      std::lock_guard lock(mutex_);
      --handingOver_;
    }
    g_main_context_wakeup(nullptr);  // a loop waiting for no replies looks again
  }
  return true;
}

}  // namespace plumo::app
