// A fake tutor service on 127.0.0.1 for tests and benchmarks: an async generic gRPC service that
// records each call's path, metadata and message bytes and plays a script per call. Every wait
// of the fake is bounded.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plumo::test {

using RawBytes = std::vector<uint8_t>;

struct FakeStep {
  enum Kind { send, waitFor, finish } kind;
  RawBytes bytes;       // send: one message, sent as it stands (malformed too)
  size_t count = 0;     // waitFor: until this many messages have arrived, the call ends, or the bound
  grpc::Status status;  // finish; as the first step it refuses the call at once (trailers only)
};

inline FakeStep sendRaw(RawBytes b) { return {FakeStep::send, std::move(b), 0, {}}; }
inline FakeStep waitForMessages(size_t n) { return {FakeStep::waitFor, {}, n, {}}; }
inline FakeStep finishWith(grpc::Status s) { return {FakeStep::finish, {}, 0, std::move(s)}; }

using FakeScript = std::vector<FakeStep>;

struct RecordedCall {
  std::string path;
  std::vector<std::pair<std::string, std::string>> metadata;  // without user-agent and grpc-* keys
  std::vector<RawBytes> messages;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  bool ended = false;
  bool cancelled = false;
};

class FakeTutor {
 public:
  struct Tls {
    std::string certChainPem;
    std::string privateKeyPem;
  };
  static constexpr auto kWaitBound = std::chrono::seconds(10);
  struct Options {
    std::optional<Tls> tls{};
    int port = 0;  // 0: the kernel picks one
    std::chrono::seconds waitBound = kWaitBound;
  };
  // Answers a message of a call (its index among the calls) with messages sent after the script's
  // pending send; runs on the fake's own thread.
  using Responder = std::function<std::vector<RawBytes>(size_t call, const RawBytes& message)>;

  explicit FakeTutor(std::optional<Tls> tls = std::nullopt) : FakeTutor(Options{.tls = std::move(tls)}) {}
  explicit FakeTutor(Options options, Responder responder = {});
  ~FakeTutor();
  FakeTutor(const FakeTutor&) = delete;
  FakeTutor& operator=(const FakeTutor&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Scripts are taken by calls in arrival order; a call with none waits (bounded), then finishes OK.
  void pushScript(FakeScript script);

  std::vector<RecordedCall> calls() const;
  // Waits until `done` holds for the recorded calls or the timeout passes; returns the last test.
  bool waitUntil(const std::function<bool(const std::vector<RecordedCall>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Whether the server is listening (false when the port could not be bound).
  bool listening() const { return server_ != nullptr && port_ > 0; }

 private:
  struct Call;
  void accept();
  void loop();
  void advance(Call& c);
  void maybeDelete(Call* c);

  std::unique_ptr<grpc::AsyncGenericService> service_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::chrono::seconds waitBound_;
  Responder responder_;
  std::thread thread_;
  std::vector<Call*> live_;  // cq thread only

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<FakeScript> scripts_;
  std::vector<RecordedCall> calls_;
};

}  // namespace plumo::test
