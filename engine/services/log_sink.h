// The remote log sink: a bounded line queue filled by log_send and drained by one detached
// "plumo-log" thread that owns the UDP socket and the DTLS 1.2 (PSK) session to the collector.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plumo::services {

inline constexpr size_t kLogQueueLines = 1024;

// One queue between the slot's sending end and the sender thread's receiving end.
class LineQueue {
 public:
  enum class Take { line, empty, closed };
  // Never blocks; false when full or when the receiver has gone.
  bool offer(std::string line);
  // `wait`: block until a line arrives or the sending end is released.
  Take take(bool wait, std::string& line);
  void closeSending();
  void closeReceiving();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool sendingClosed_ = false;
  bool receivingClosed_ = false;
};

// Releasing an end closes it; each end is move-only, so only the last owner closes it.
template <void (LineQueue::*Close)()>
class QueueEnd {
 public:
  explicit QueueEnd(std::shared_ptr<LineQueue> q) : queue(std::move(q)) {}
  QueueEnd(QueueEnd&&) noexcept = default;
  QueueEnd& operator=(QueueEnd&&) = delete;
  QueueEnd(const QueueEnd&) = delete;
  ~QueueEnd() {
    if (queue) ((*queue).*Close)();
  }
  std::shared_ptr<LineQueue> queue;
};
using LineSender = QueueEnd<&LineQueue::closeSending>;
using LineReceiver = QueueEnd<&LineQueue::closeReceiving>;

using Sleeper = std::function<void(std::chrono::seconds)>;

// Two hex digits per byte, either case, after trimming white space; none for bad text.
std::optional<std::vector<uint8_t>> parse_psk_hex(const std::string& text);

// The sender thread's body; returns when its queue is closed and drained. Wipes the key at the end.
void log_sender_loop(std::string addr, uint16_t port, std::vector<uint8_t> psk, std::string identity,
                     LineReceiver receiver, const Sleeper& sleep);

}  // namespace plumo::services
