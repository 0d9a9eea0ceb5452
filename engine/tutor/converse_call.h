// One Converse call on gRPC's callback API. The callbacks only hand their results to the worker
// thread through the inbox; the worker alone starts reads and writes, decodes and pushes events.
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
  void write(const wire::Bytes& message);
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
  grpc::ByteBuffer writeBuffer_;
  bool released_ = false;

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<CallNote> inbox_;
};

// The message bytes of a received buffer.
wire::Bytes flatten(const grpc::ByteBuffer& buffer);

}  // namespace plumo::tutor
