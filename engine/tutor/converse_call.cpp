#include "engine/tutor/converse_call.h"

#include "engine/tutor/messages.h"

namespace plumo::tutor {

namespace {
constexpr size_t kRoomWake = 16;
}  // namespace

ConverseCall::ConverseCall(grpc::GenericStub& stub, const std::vector<std::pair<std::string, std::string>>& metadata) {
  for (const auto& [k, v] : metadata) context_.AddMetadata(k, v);
  stub.PrepareBidiStreamingCall(&context_, kConversePath, grpc::StubOptions(), this);
  AddHold();
  StartCall();
}

void ConverseCall::read() { StartRead(&readBuffer_); }

namespace {
// The slice borrows the encoded bytes instead of copying them; gRPC frees them with the slice.
grpc::ByteBuffer wrap(wire::Bytes message) {
  auto* held = new wire::Bytes(std::move(message));
  grpc::Slice slice(held->data(), held->size(), [](void* p) { delete static_cast<wire::Bytes*>(p); }, held);
  return grpc::ByteBuffer(&slice, 1);
}
}  // namespace

bool ConverseCall::write(wire::Bytes message) {
  // Built before the lock, so the write callback only swaps a ready buffer in.
  grpc::ByteBuffer buffer = wrap(std::move(message));
  {
    std::lock_guard lock(mu_);
    // After release the stream may already be freed; only a write callback may still chain.
    if (streamGone_ || released_) return false;
    if (writing_) {
      outgoing_.emplace_back().Swap(&buffer);
      return true;
    }
    writing_ = true;
    writeBuffer_.Swap(&buffer);
  }
  startWrite(false);
  return true;
}

size_t ConverseCall::queued() {
  std::lock_guard lock(mu_);
  return outgoing_.size();
}

void ConverseCall::awaitRoom(size_t room, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  roomWanted_ = true;
  ready_.wait_until(lock, until, [&] { return outgoing_.size() < room || streamGone_ || !inbox_.empty(); });
  roomWanted_ = false;
}

// Only one thread at a time gets here: the one that set writing_ or the write callback.
void ConverseCall::startWrite(bool more) {
  // With more queued behind it, the transport may hold this one for the same flush.
  StartWrite(&writeBuffer_, more ? grpc::WriteOptions().set_buffer_hint() : grpc::WriteOptions());
}

void ConverseCall::release() {
  {
    std::lock_guard lock(mu_);
    if (released_) return;
    released_ = true;
  }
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

void ConverseCall::OnWriteDone(bool ok) {
  bool next = false;
  bool more = false;
  {
    std::lock_guard lock(mu_);
    if (!ok) {
      streamGone_ = true;
      outgoing_.clear();
    }
    if (!outgoing_.empty()) {
      writeBuffer_.Swap(&outgoing_.front());
      outgoing_.pop_front();
      next = true;
      more = !outgoing_.empty();
    } else {
      writing_ = false;
    }
    if (!ok) inbox_.push_back({CallNote::written, ok, {}, {}});
    // A waiting worker is woken once half the room is free, not once per message.
    if (!ok || (roomWanted_ && outgoing_.size() <= kRoomWake)) ready_.notify_one();
  }
  if (next) startWrite(more);
}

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
