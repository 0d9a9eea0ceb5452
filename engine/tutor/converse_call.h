// One Converse call on gRPC's callback API. The callbacks hand their results to the worker thread
// through the inbox; the worker alone starts reads, decodes and pushes events. Outgoing messages
// wait in a queue of at most 32 here: a finished write starts the next queued one at once, so
// one write is in flight without a round trip through the worker per message.
// A hold taken before the call starts keeps gRPC from finishing it (and freeing the stream) until
// the worker lets go, so the worker may touch the call at any time before release().
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/bridge/wire.h"

namespace plumo::tutor {

struct CallNote {
  enum Kind { answered, read, written, done } kind;
  bool ok = false;
  grpc::ByteBuffer message;  // read
  grpc::Status status;       // done
};

class ConverseCall final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  ConverseCall(grpc::GenericStub& stub, const std::vector<std::pair<std::string, std::string>>& metadata);
  ~ConverseCall() override = default;

  void read();
  // Queues one message; false when the request stream is gone (the message is dropped).
  bool write(wire::Bytes message);
  size_t queued();
  // Waits (handling nothing) until fewer than `room` messages are queued, the stream is gone, or a
  // note arrives; the caller then handles notes as usual.
  void awaitRoom(size_t room, std::chrono::steady_clock::time_point until);
  void cancel() { context_.TryCancel(); }
  void release();  // lets gRPC finish the call; a done note follows

  // The next note, or false when `until` passes first.
  bool next(CallNote& out, std::chrono::steady_clock::time_point until);

  const grpc::ClientContext& context() const { return context_; }

 private:
  void OnReadInitialMetadataDone(bool ok) override;
  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnDone(const grpc::Status& status) override;
  void post(CallNote note);

  grpc::ClientContext context_;
  grpc::ByteBuffer readBuffer_;
  grpc::ByteBuffer writeBuffer_;  // the write in flight
  void startWrite(bool more);

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<CallNote> inbox_;
  std::deque<grpc::ByteBuffer> outgoing_;
  bool writing_ = false;
  bool streamGone_ = false;
  bool roomWanted_ = false;
  bool released_ = false;
};

// The message bytes of a received buffer.
wire::Bytes flatten(const grpc::ByteBuffer& buffer);

}  // namespace plumo::tutor
