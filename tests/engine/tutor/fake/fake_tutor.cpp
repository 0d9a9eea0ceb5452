/*
 * Runs a scripted gRPC server on one thread that drains a completion queue. Each event carries a
 * Tag naming its call and operation, and loop() turns it into flags on that call. advance() then
 * starts at most one write or finish, and maybeDelete() frees the call once nothing is
 * outstanding. While the thread runs, the Call objects belong to it alone; the scripts and records
 * shared with test threads are guarded by mu_, and changed_ wakes those who wait for records.
 */
#include "tests/engine/tutor/fake/fake_tutor.h"

#include <grpcpp/generic/async_generic_service.h>

#include <algorithm>

namespace plumo::test {

using Clock = std::chrono::steady_clock;

// gRPC keeps pointers to the context, buffers and tags while operations are pending, so a Call
// must stay at one address until their events have come back.
struct FakeTutor::Call {
  enum Op { accepted, read, written, finished, done };
  struct Tag {
    Call* call;
    Op op;
  };
  grpc::GenericServerContext ctx;
  grpc::GenericServerAsyncReaderWriter stream{&ctx};
  grpc::ByteBuffer readBuffer;
  grpc::ByteBuffer writeBuffer;
  FakeScript script;
  std::deque<RawBytes> replies;  // the responder's, sent between script steps
  size_t step = 0;
  size_t index = 0;  // into calls_
  size_t received = 0;
  // reading and writing mean an operation whose tag has yet to return. finishing is set when
  // Finish is issued, finishDone when its tag returns or when the accept failed.
  bool started = false, reading = false, writing = false, finishing = false, finishDone = false, doneSeen = false;
  std::optional<Clock::time_point> waitUntil;
  // In the order of Op, so that tags[op] is the tag for that operation.
  Tag tags[5] = {{this, accepted}, {this, read}, {this, written}, {this, finished}, {this, done}};
};

FakeTutor::FakeTutor(Options options, Responder responder)
    : waitBound_(options.waitBound), responder_(std::move(responder)) {
  service_ = std::make_unique<grpc::AsyncGenericService>();
  grpc::ServerBuilder builder;
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (options.tls) {
    grpc::SslServerCredentialsOptions o;
    o.pem_key_cert_pairs.push_back({options.tls->privateKeyPem, options.tls->certChainPem});
    creds = grpc::SslServerCredentials(o);
  }
  // Without SO_REUSEPORT, so no other server can share the port the kernel picks.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // BuildAndStart fills port_ with the port really bound, which is how a request for port 0 learns
  // its number.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port), creds, &port_);
  builder.RegisterAsyncGenericService(service_.get());
  cq_ = builder.AddCompletionQueue();
  server_ = builder.BuildAndStart();
  if (!server_) return;  // the port was taken: listening() tells
  accept();
  thread_ = std::thread([this] { loop(); });
}

// The server must shut down before its queue: open calls get 2 seconds, then are cancelled. loop()
// drains the remaining events before the join returns, and only then are leftover calls deleted.
FakeTutor::~FakeTutor() {
  if (!server_) return;
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  cq_->Shutdown();
  thread_.join();
  for (Call* c : live_) delete c;
}

void FakeTutor::pushScript(FakeScript script) {
  std::lock_guard lock(mu_);
  scripts_.push_back(std::move(script));
}

std::vector<RecordedCall> FakeTutor::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// The predicate runs with mu_ held, so it must not call calls() or pushScript() on this fake: that
// would deadlock.
bool FakeTutor::waitUntil(const std::function<bool(const std::vector<RecordedCall>&)>& done,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return done(calls_); });
}

void FakeTutor::accept() {
  auto* c = new Call;
  live_.push_back(c);
  // Must come before RequestCall. gRPC delivers this tag only for a call that has started, hence
  // the two cases in maybeDelete().
  c->ctx.AsyncNotifyWhenDone(&c->tags[Call::done]);
  service_->RequestCall(&c->ctx, &c->stream, cq_.get(), cq_.get(), &c->tags[Call::accepted]);
}

void FakeTutor::loop() {
  void* raw;
  bool ok;
  for (;;) {
    // A waitFor whose bound passes brings no event of its own, so the 20 ms timeout serves as a
    // tick that looks at the started calls again.
    auto r = cq_->AsyncNext(&raw, &ok, std::chrono::system_clock::now() + std::chrono::milliseconds(20));
    if (r == grpc::CompletionQueue::SHUTDOWN) return;
    if (r == grpc::CompletionQueue::TIMEOUT) {
      for (Call* c : std::vector<Call*>(live_))
        if (c->started) advance(*c);
      continue;
    }
    auto* tag = static_cast<Call::Tag*>(raw);
    Call& c = *tag->call;
    switch (tag->op) {
      case Call::accepted: {
        if (!ok) {  // shutting down: the call was never started
          c.finishDone = true;
          break;
        }
        // Ask for the next call at once, so another can arrive while this one plays its script.
        accept();
        c.started = true;
        {
          std::lock_guard lock(mu_);
          RecordedCall rec;
          rec.path = c.ctx.method();
          for (const auto& [k, v] : c.ctx.client_metadata()) {
            std::string key(k.data(), k.size());
            if (key == "user-agent" || key.rfind("grpc-", 0) == 0) continue;
            rec.metadata.emplace_back(key, std::string(v.data(), v.size()));
          }
          c.index = calls_.size();
          calls_.push_back(std::move(rec));
          if (!scripts_.empty()) {
            c.script = std::move(scripts_.front());
            scripts_.pop_front();
          } else {
            // No call reaches SIZE_MAX messages, so this wait ends by half-close, the call's end
            // or the bound; the script is then used up and the call finishes OK.
            c.script = {waitForMessages(SIZE_MAX)};
          }
          changed_.notify_all();
        }
        c.reading = true;
        c.stream.Read(&c.readBuffer, &c.tags[Call::read]);
        advance(c);
        break;
      }
      case Call::read:
        c.reading = false;
        if (ok) {
          std::vector<grpc::Slice> slices;
          RawBytes bytes;
          if (c.readBuffer.Dump(&slices).ok())
            for (const auto& s : slices) bytes.insert(bytes.end(), s.begin(), s.end());
          // Runs without mu_ and before the message is recorded, so calls() made from a responder
          // does not show this message yet.
          if (responder_)
            for (auto& r : responder_(c.index, bytes)) c.replies.push_back(std::move(r));
          {
            std::lock_guard lock(mu_);
            calls_[c.index].messages.push_back(std::move(bytes));
            calls_[c.index].arrivals.push_back(Clock::now());
            changed_.notify_all();
          }
          ++c.received;
          c.reading = true;
          c.stream.Read(&c.readBuffer, &c.tags[Call::read]);
        }
        advance(c);
        break;
      case Call::written:
        c.writing = false;
        advance(c);
        break;
      case Call::finished:
        c.finishDone = true;
        break;
      case Call::done: {
        c.doneSeen = true;
        std::lock_guard lock(mu_);
        if (c.started) {
          calls_[c.index].ended = true;
          // IsCancelled() may be asked only once the done tag has arrived.
          calls_[c.index].cancelled = c.ctx.IsCancelled();
        }
        changed_.notify_all();
        break;
      }
    }
    if (c.started && !c.finishDone) advance(c);
    maybeDelete(&c);
  }
}

// Plays the script until an operation is in flight or a wait is unmet; gRPC allows one outstanding
// write per stream. With {send, waitFor 1, finish}, the send returns here, its written event
// resumes at the wait, and the first message received lets Finish go out.
void FakeTutor::advance(Call& c) {
  bool callOver = c.doneSeen;
  while (!c.writing && !c.finishing) {
    // Replies go ahead of the next script step; once the call is over they stay unsent.
    if (!c.replies.empty() && !callOver) {
      grpc::Slice slice(c.replies.front().data(), c.replies.front().size());
      c.replies.pop_front();
      c.writeBuffer = grpc::ByteBuffer(&slice, 1);
      c.writing = true;
      c.stream.Write(c.writeBuffer, &c.tags[Call::written]);
      return;
    }
    if (c.step == c.script.size()) {
      c.finishing = true;
      c.stream.Finish(grpc::Status::OK, &c.tags[Call::finished]);
      return;
    }
    FakeStep& s = c.script[c.step];
    switch (s.kind) {
      case FakeStep::send: {
        grpc::Slice slice(s.bytes.data(), s.bytes.size());
        c.writeBuffer = grpc::ByteBuffer(&slice, 1);
        c.writing = true;
        ++c.step;
        c.stream.Write(c.writeBuffer, &c.tags[Call::written]);
        return;
      }
      case FakeStep::waitFor:
        // The bound runs from the first look at this step, not from the call's start. The count
        // covers the whole call: waiting for 2 after waiting for 1 needs one more message, not
        // two.
        if (!c.waitUntil) c.waitUntil = Clock::now() + waitBound_;
        // The client's half-close (reading stopped) or the call's end also end the wait.
        if (c.received < s.count && !callOver && c.reading && Clock::now() < *c.waitUntil) return;
        c.waitUntil.reset();
        ++c.step;
        break;
      case FakeStep::finish:
        c.finishing = true;
        ++c.step;
        c.stream.Finish(s.status, &c.tags[Call::finished]);
        return;
    }
  }
}

// An event that came after the delete would carry a tag inside freed memory, so a started call
// must have seen both done and finished with no read or write pending.
void FakeTutor::maybeDelete(Call* c) {
  bool over = c->started ? (c->doneSeen && c->finishDone && !c->reading && !c->writing) : c->finishDone;
  if (!over) return;
  live_.erase(std::remove(live_.begin(), live_.end(), c), live_.end());
  delete c;
}

}  // namespace plumo::test
