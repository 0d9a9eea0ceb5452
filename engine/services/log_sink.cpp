/*
 * Ships log lines to a collector over DTLS with a pre-shared key, without making the logging
 * caller wait for the network. log_init parses the key, puts a new queue into the process-wide
 * slot and starts a detached thread; log_send and the bridge's warnings add lines to that queue,
 * and log_sender_loop takes them out, connecting and reconnecting as needed. Delivery is best
 * effort: lines are lost when the queue is full or the connection fails. Releasing the sender in
 * the slot, by log_close or another log_init, lets the thread finish.
 */
#include "engine/services/log_sink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/bridge/handler.h"
#include "engine/bridge/ops.h"
#include "engine/services/fd.h"

namespace plumo::services {
namespace {

constexpr auto kMaxBackoff = std::chrono::seconds(30);

// The one active sender of the process, null before log_init and after log_close. The mutex guards
// the pointer; the queue behind it has its own lock.
struct Slot {
  std::mutex mutex;
  std::unique_ptr<LineSender> sender;
};

Slot& slot() {
  static Slot s;
  return s;
}

struct PskData {
  std::string identity;
  std::vector<uint8_t> key;
};

// OpenSSL hands out the index once per process; it is the place in each SSL_CTX where the callback
// finds its PskData.
int pskIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL calls this during the handshake. Returning 0 means no key and makes the handshake fail,
// the outcome if the identity with its closing zero byte or the key exceeds OpenSSL's buffers.
unsigned int psk_client_callback(SSL* ssl, const char* /*hint*/, char* identity, unsigned int maxIdentity,
                                 unsigned char* psk, unsigned int maxPsk) {
  auto* data = static_cast<PskData*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pskIndex()));
  if (data == nullptr || data->identity.size() + 1 > maxIdentity || data->key.size() > maxPsk) return 0;
  std::memcpy(identity, data->identity.c_str(), data->identity.size() + 1);
  std::memcpy(psk, data->key.data(), data->key.size());
  return static_cast<unsigned int>(data->key.size());
}

// A connected DTLS session; releasing it sends no closing alert.
struct Session {
  // Members are destroyed in reverse order, so the SSL object goes before the descriptor it writes
  // to is closed.
  UniqueFd fd;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx{nullptr, &SSL_CTX_free};
  std::unique_ptr<SSL, void (*)(SSL*)> ssl{nullptr, &SSL_free};
};

UniqueFd connectUdp(const std::string& addr, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(addr.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, &::freeaddrinfo);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return {};
  // Connecting a UDP socket only fixes the peer and sends nothing, so success does not show that a
  // collector is listening; the handshake finds that out.
  for (addrinfo* a = found; a != nullptr; a = a->ai_next)
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
      // Five seconds for each blocking receive or send, so a silent collector cannot hold the
      // thread forever.
      timeval limit{5, 0};
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      return fd;
    }
  return {};
}

std::optional<Session> connectCollector(const std::string& addr, uint16_t port, PskData& psk) {
  Session s;
  s.fd = connectUdp(addr, port);
  if (!s.fd) return std::nullopt;
  s.ctx.reset(SSL_CTX_new(DTLS_client_method()));
  if (!s.ctx) return std::nullopt;
  SSL_CTX_set_verify(s.ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_set_min_proto_version(s.ctx.get(), DTLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(s.ctx.get(), "PSK-AES128-GCM-SHA256") != 1)
    return std::nullopt;
  SSL_CTX_set_psk_client_callback(s.ctx.get(), &psk_client_callback);
  // The context stores only the address, so psk has to outlive the session. log_sender_loop keeps
  // it outside its reconnect loop for that reason.
  SSL_CTX_set_ex_data(s.ctx.get(), pskIndex(), &psk);
  s.ssl.reset(SSL_new(s.ctx.get()));
  if (!s.ssl) return std::nullopt;
  // BIO_NOCLOSE leaves closing the descriptor to UniqueFd; otherwise it would be closed twice.
  BIO* bio = BIO_new_dgram(s.fd.get(), BIO_NOCLOSE);
  if (bio == nullptr) return std::nullopt;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  ::getpeername(s.fd.get(), reinterpret_cast<sockaddr*>(&peer), &len);
  BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &peer);
  // The SSL object owns the BIO from here on, for reading and writing alike, so nothing else frees
  // it.
  SSL_set_bio(s.ssl.get(), bio, bio);
  if (SSL_connect(s.ssl.get()) != 1) return std::nullopt;
  return s;
}

bool writeLine(SSL* ssl, const std::string& line) {
  // Counts as sent, because SSL_write is not defined for zero bytes.
  if (line.empty()) return true;
  for (;;) {
    int n = SSL_write(ssl, line.data(), static_cast<int>(line.size()));
    if (n > 0) return true;
    if (SSL_get_error(ssl, n) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    return false;
  }
}

void realSleep(std::chrono::seconds s) { std::this_thread::sleep_for(s); }

// The bridge's warning lines become warning records while a sender runs; otherwise (false) the
// bridge prints them itself.
bool offerWarning(std::string_view line) {
  std::lock_guard lock(slot().mutex);
  return slot().sender && slot().sender->queue->offer("WRN " + std::string(line));
}

}  // namespace

// Never waits: with kLogQueueLines lines queued, the new line is refused and the older ones stay.
// The caller learns of it from false.
bool LineQueue::offer(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (receivingClosed_ || lines_.size() >= kLogQueueLines) return false;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

LineQueue::Take LineQueue::take(bool wait, std::string& line) {
  std::unique_lock lock(mutex_);
  // The predicate covers wake-ups without cause and a line or a close that came before the wait
  // began.
  if (wait) ready_.wait(lock, [&] { return !lines_.empty() || sendingClosed_; });
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return Take::line;
  }
  // Reached only with an empty queue, so lines queued before closeSending are still handed out
  // before the taker sees closed.
  return sendingClosed_ ? Take::closed : Take::empty;
}

void LineQueue::closeSending() {
  {
    std::lock_guard lock(mutex_);
    sendingClosed_ = true;
  }
  ready_.notify_all();
}

// For when nobody will take lines any more: drops the queued ones and makes every later offer
// return false.
void LineQueue::closeReceiving() {
  std::lock_guard lock(mutex_);
  receivingClosed_ = true;
  lines_.clear();
}

// White space around the digits is ignored, inside it is an error. " 0aFF\n" gives the bytes 0x0A
// and 0xFF; an empty text, an odd count such as "abc" or a non-hex digit gives none.
std::optional<std::vector<uint8_t>> parse_psk_hex(const std::string& text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  if (b == e || (e - b) % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> key;
  for (size_t i = b; i < e; i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // Wipes the part of the key already read before its memory is released.
      OPENSSL_cleanse(key.data(), key.size());
      return std::nullopt;
    }
    key.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return key;
}

// Runs until the queue reports closed, which needs both a closed sending end and an empty queue.
// The sleeper is a parameter, so the waits can be replaced.
void log_sender_loop(std::string addr, uint16_t port, std::vector<uint8_t> psk, std::string identity,
                     LineReceiver receiver, const Sleeper& sleep) {
  PskData pskData{std::move(identity), std::move(psk)};
  LineQueue& queue = *receiver.queue;
  auto backoff = std::chrono::seconds(1);
  std::string line;
  for (;;) {
    auto session = connectCollector(addr, port, pskData);
    if (!session) {
      // Successive failures wait 1, 2, 4, 8, 16 and then 30 seconds each. The take after the sleep
      // does not block; it is how a close is noticed while no collector can be reached, and a line
      // it returns is not sent.
      sleep(backoff);
      if (queue.take(false, line) == LineQueue::Take::closed) break;
      backoff = std::min(backoff * 2, kMaxBackoff);
      continue;
    }
    bool closed = false;
    while (!closed) {
      if (queue.take(true, line) == LineQueue::Take::closed) {
        closed = true;
      } else if (!writeLine(session->ssl.get(), line)) {
        break;  // drop the line and reconnect at once
      }
    }
    if (closed) break;
    // The connection had worked, so the next round of failures starts again at one second.
    backoff = std::chrono::seconds(1);
  }
  OPENSSL_cleanse(pskData.key.data(), pskData.key.size());
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

// Success means that the thread has started, not that the collector was reached.
Outcome<void> log_init(Text host, uint16_t port, Text psk_hex, Text identity) {
  auto key = parse_psk_hex(psk_hex);
  OPENSSL_cleanse(psk_hex.data(), psk_hex.size());
  if (!key) return fail("log: bad psk hex");
  auto queue = std::make_shared<LineQueue>();
  {
    // The previous sending end is released just after the swap, which lets its thread finish.
    auto sender = std::make_unique<LineSender>(queue);
    // Declared after sender and so released before it: the old sender is destroyed with the slot
    // already unlocked.
    std::lock_guard lock(slot().mutex);
    std::swap(slot().sender, sender);
  }
  bridge::setWarningSink(&offerWarning);
  try {
    // Everything the thread needs is moved into the lambda, because it is detached and outlives
    // this call.
    std::thread t([host = std::move(host), port, key = std::move(*key), identity = std::move(identity),
                   receiver = LineReceiver(queue)]() mutable {
      pthread_setname_np(pthread_self(), "plumo-log");
      log_sender_loop(std::move(host), port, std::move(key), std::move(identity), std::move(receiver), &realSleep);
    });
    t.detach();
  } catch (const std::system_error& e) {
    return fail(std::string("log: spawn: ") + e.what());
  }
  return {};
}

Outcome<void> log_send(Bytes message) {
  std::string line(message.begin(), message.end());
  std::lock_guard lock(slot().mutex);
  // The result of offer is ignored: without a sender, or with a full queue, the line is dropped
  // and the caller still gets success.
  if (slot().sender) slot().sender->queue->offer(std::move(line));
  return {};
}

Outcome<void> log_close() {
  // Declared outside the locked block, so the sender is destroyed after the mutex is free. The
  // warning sink stays installed; with an empty slot offerWarning returns false and the bridge
  // prints its warnings itself again.
  std::unique_ptr<LineSender> released;
  {
    std::lock_guard lock(slot().mutex);
    released = std::move(slot().sender);
  }
  return {};
}

}  // namespace plumo::bridge::ops
