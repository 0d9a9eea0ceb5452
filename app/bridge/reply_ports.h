// App ports: numbered mailboxes the engine posts to from its own threads. The post function
// accepts a message for an open port and hands it to the main context, where the port's
// handler runs; a reply port takes one message and closes, later ones are refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/bridge/plumo_bridge_abi.h"

namespace plumo::app {

// A posted message; the app owns its bytes until this releases them (exactly once).
class EngineMessage {
 public:
  explicit EngineMessage(const PlumoBridgeMessage& m) : data_(m.data), length_(m.length), peer_(m.peer), release_(m.release) {}
  ~EngineMessage() {
    if (release_ != nullptr) release_(peer_);
  }
  EngineMessage(const EngineMessage&) = delete;
  EngineMessage& operator=(const EngineMessage&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return length_ > 0 && data_ != nullptr ? static_cast<size_t>(length_) : 0; }

 private:
  const uint8_t* data_;
  int32_t length_;
  void* peer_;
  void (*release_)(void*);
};

class Ports {
 public:
  using Handler = std::function<void(const EngineMessage&)>;
  // Where accepted messages are run (with the port they came to); by default queued on the
  // main context.
  using Delivery = std::function<void(int64_t port, std::function<void()> run)>;

  static Ports& instance();

  int64_t openReplyPort(Handler onReply);
  int64_t openStandingPort(Handler onMessage);
  void close(int64_t port);
  // Reply ports still waiting for their message, counted until it is queued for its handler
  // (tests drain these before tearing down).
  size_t waitingReplies();

  // Tests reorder or hold deliveries with this; an empty function restores the main context.
  void setDelivery(Delivery d);

  // The function the engine posts with (any thread).
  static bool post(int64_t port, const PlumoBridgeMessage* msg);

 private:
  struct Entry {
    std::shared_ptr<Handler> handler;
    bool single;
  };
  bool accept(int64_t port, const PlumoBridgeMessage* msg);
  std::mutex mutex_;
  std::unordered_map<int64_t, Entry> open_;
  int64_t next_ = 1;
  size_t handingOver_ = 0;  // replies taken from open_ but not yet queued
  Delivery delivery_;
};

}  // namespace plumo::app
