#include "engine/tutor/converse_call.h"

#include "engine/tutor/messages.h"

namespace plumo::tutor {

ConverseCall::ConverseCall(grpc::GenericStub& stub, const std::vector<std::pair<std::string, std::string>>& metadata) {
  for (const auto& [k, v] : metadata) context_.AddMetadata(k, v);
  stub.PrepareBidiStreamingCall(&context_, kConversePath, grpc::StubOptions(), this);
  AddHold();
  StartCall();
}

void ConverseCall::read() { StartRead(&readBuffer_); }

void ConverseCall::write(const wire::Bytes& message) {
  grpc::Slice slice(message.data(), message.size());
  writeBuffer_ = grpc::ByteBuffer(&slice, 1);
  StartWrite(&writeBuffer_);
}

void ConverseCall::release() {
  if (released_) return;
  released_ = true;
  RemoveHold();
}

bool ConverseCall::next(CallNote& out, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  if (!ready_.wait_until(lock, until, [&] { return !inbox_.empty(); })) return false;
  out = std::move(inbox_.front());
  inbox_.pop_front();
  return true;
}

void ConverseCall::post(CallNote note) {
  std::lock_guard lock(mu_);
  inbox_.push_back(std::move(note));
  ready_.notify_one();
}

void ConverseCall::OnReadInitialMetadataDone(bool ok) { post({CallNote::answered, ok, {}, {}}); }

void ConverseCall::OnReadDone(bool ok) {
  CallNote note{CallNote::read, ok, {}, {}};
  if (ok) note.message.Swap(&readBuffer_);
  post(std::move(note));
}

void ConverseCall::OnWriteDone(bool ok) { post({CallNote::written, ok, {}, {}}); }

void ConverseCall::OnDone(const grpc::Status& status) { post({CallNote::done, true, {}, status}); }

wire::Bytes flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  wire::Bytes out;
  if (!buffer.Dump(&slices).ok()) return out;
  out.reserve(buffer.Length());
  for (const auto& s : slices) out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace plumo::tutor
