/*
 * Runs the worker thread: it waits for a Connect, sets up a channel, drives one Converse call to
 * its end and waits again. During a session the same thread also takes the commands, alternating
 * between notes from the call and commands from the app, so the flags in Session need no lock.
 * Results leave as events on the queue, and a failed setup, a refusal or a finished stream puts
 * its reason there ahead of disconnected.
 */
#include "engine/tutor/session.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "engine/tutor/converse_call.h"
#include "engine/tutor/endpoint.h"
#include "engine/tutor/log.h"
#include "engine/tutor/messages.h"
#include "engine/tutor/receive.h"
#include "engine/tutor/tcp_keepalive.h"

namespace plumo::tutor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Metadata = std::vector<std::pair<std::string, std::string>>;

// While the call is quiet this is also about the longest a command waits, since next() sleeps
// until the tick before drain() runs.
constexpr auto kTick = 3ms;
// The timeout text in dial() spells out 10 s and has to change along with this.
constexpr auto kConnectTimeout = 10s;
constexpr auto kTcpKeepAlive = 30s;
// Equals the queue limit described for ConverseCall. send() writes only while fewer are queued, so
// a 32nd message still fits and a 33rd waits.
constexpr size_t kOutgoingRoom = 32;
// A cancelled call finishes promptly; this only guards against a library that never answers.
constexpr auto kFinishWait = 30s;

// For a bad address the log gets "bad address: invalid URI" and the app "ERR:addr:invalid URI".
// The reason is queued first, so the app has it when disconnected arrives.
void failSetup(EventQueue& q, const std::string& logPrefix, const std::string& errPrefix, const std::string& text) {
  ruvoLog(logPrefix + text);
  push_event(q, bridge::RuvoControl{errPrefix + text});
  push_event(q, bridge::RuvoDisconnected{});
}

grpc::ChannelArguments connectionSettings() {
  grpc::ChannelArguments args;
  // A ping after 15 s of silence with 20 s to answer reveals a dead peer after about 35 s. The
  // zero further down lifts gRPC's limit on pings without data, which would hold them back in a
  // quiet session.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 15000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 20000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetSocketMutator(tcpKeepAlive(kTcpKeepAlive));
  // Each session owns its connection: no sharing with, or back-off inherited from, earlier ones.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

// Ends at READY, at the first transient failure, or at the connect timeout.
std::optional<std::string> dial(grpc::Channel& channel, const std::string& target) {
  // One absolute deadline covers all state changes, so a channel that passes through several
  // states still gets 10 s in total.
  auto deadline = std::chrono::system_clock::now() + kConnectTimeout;  // gRPC takes system_clock only
  // Passing true asks an idle channel to connect; with false it would stay idle until the
  // deadline.
  auto state = channel.GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) return "transport error: could not connect to " + target;
    if (state == GRPC_CHANNEL_SHUTDOWN) return "transport error: channel to " + target + " shut down";
    if (!channel.WaitForStateChange(state, deadline)) return "timed out connecting to " + target + " after 10 s";
    state = channel.GetState(true);
  }
  return std::nullopt;
}

// Call this only after the done note, since gRPC makes the trailing metadata available when the
// call has finished. A refusal may read: status: UNAUTHENTICATED, message: "expired", details: [],
// metadata: {}.
std::string callStatusText(const grpc::Status& s, const grpc::ClientContext& ctx) {
  std::string out = "status: " + statusCodeName(s.error_code()) + ", message: \"" + s.error_message() + "\"";
  out += ", details: " + (s.error_details().empty() ? std::string("[]") : std::to_string(s.error_details().size()) + " bytes");
  out += ", metadata: {";
  bool first = true;
  for (const auto& [k, v] : ctx.GetServerTrailingMetadata()) {
    std::string key(k.data(), k.size());
    out += (first ? "\"" : ", \"") + key + "\": ";
    // Values under "-bin" keys may hold arbitrary bytes, so just their size is printed.
    out += key.ends_with("-bin") ? std::to_string(v.size()) + " bytes" : "\"" + std::string(v.data(), v.size()) + "\"";
    first = false;
  }
  return out + "}";
}

// The call from its start to its end; see the header comment of converse_call.h for ownership.
class Session {
 public:
  Session(grpc::GenericStub& stub, const Metadata& md, EventQueue& q, CommandReceiver& rx)
      : call_(std::make_unique<ConverseCall>(stub, md)), q_(q), rx_(rx) {}
  // Each way out of run(), an exception included, ends the call here.
  ~Session() { finish(); }

  void run() {
    auto tick = Clock::now() + kTick;
    for (;;) {
      CallNote note;
      if (call_->next(note, tick)) {
        handle(note);
        // Once the app has seen disconnected, the next commands belong to the idle worker: a
        // Connect sent right after it must start a new session, not be dropped as a second one.
        if (ended_ || receiveDone_) return;
        // Notes are handled back to back only until the tick passes. Then the commands get a turn,
        // so a steady flow of messages cannot starve them.
        if (Clock::now() < tick) continue;
      }
      if (!drain() || ended_ || receiveDone_) return;
      tick = Clock::now() + kTick;
    }
  }

 private:
  // Remembers why the call was let go until the done note brings the status, because the same
  // status is reported differently for a refused call and for a stream that ended.
  enum class Awaiting { nothing, refusal, streamEnd };

  void handle(CallNote& n) {
    switch (n.kind) {
      case CallNote::answered:
        if (n.ok) {
          ruvoLog("agent is answering");
          // Starts the first read. After that receive() starts the next one when a message has
          // been handled, so one read at most is outstanding.
          call_->read();
        } else {
          awaiting_ = Awaiting::refusal;  // the status follows once the call is let go
          call_->release();
        }
        break;
      case CallNote::read:
        // The app has already been told disconnected, and a late message must not follow it.
        if (receiveDone_) break;
        if (n.ok) {
          receive(flatten(n.message));
        } else {
          // A failed read says only that the stream is over; the status that tells why comes with
          // the done note.
          awaiting_ = Awaiting::streamEnd;
          call_->release();
        }
        break;
      case CallNote::written:
        // This stops sending only. Messages may still arrive, and the end is reported from the
        // done note.
        if (!n.ok) streamGone_ = true;
        break;
      case CallNote::done:
        done_ = true;
        if (awaiting_ == Awaiting::refusal && n.status.ok()) {
          // Trailers only with OK: an accepted call whose stream is already over.
          ruvoLog("agent is answering");
          endReceive(streamEndText(n.status));
        } else if (awaiting_ == Awaiting::refusal) {
          std::string text = callStatusText(n.status, call_->context());
          ruvoLog("converse rejected: " + text);
          push_event(q_, bridge::RuvoControl{"ERR:converse:" + text});
          push_event(q_, bridge::RuvoDisconnected{});
          ended_ = true;
        } else if (!receiveDone_) {
          // Skipped when a decode failure has already reported the end, so disconnected is not
          // queued twice.
          endReceive(streamEndText(n.status));
        }
        break;
    }
  }

  void receive(const wire::Bytes& bytes) {
    auto decoded = decodeServerMsg(bytes.data(), bytes.size());
    if (auto* err = std::get_if<DecodeError>(&decoded)) {
      // The stream fails as INTERNAL with the decoder's text; nothing after it is read.
      call_->cancel();
      // Reported at once, because the done note would carry the status of the cancelled call and
      // not the decoder's reason.
      endReceive(streamEndText(grpc::Status(grpc::StatusCode::INTERNAL, err->text)));
      return;
    }
    handleServerMsg(std::move(std::get<ServerMsg>(decoded)), q_);
    call_->read();
  }

  void endReceive(const std::string& reason) {
    receiveDone_ = true;
    push_event(q_, bridge::RuvoControl{reason});
    push_event(q_, bridge::RuvoDisconnected{});
  }

  // False when the session ends (disconnect, closed channel, or the call ended meanwhile).
  bool drain() {
    RuvoCmd cmd;
    for (;;) {
      // send() may have handled notes that ended the session, so this is checked before each take;
      // a command still in the channel is then left for the idle worker.
      if (ended_ || receiveDone_) return false;
      Take t = rx_.tryTake(cmd);
      if (t == Take::empty) return true;
      if (t == Take::closed) return false;
      bool go = std::visit(
          [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Disconnect>) {
              // Queued before the call is torn down, as finish() may wait up to 30 s for gRPC.
              push_event(q_, bridge::RuvoDisconnected{});
              return false;
            } else if constexpr (std::is_same_v<T, SendText>) {
              send({TypedText{typedTextJson(c.text)}});
            } else if constexpr (std::is_same_v<T, SendContext>) {
              send({ContextPacket{std::move(c.bytes)}});
            } else if constexpr (std::is_same_v<T, SendControl>) {
              send({ControlText{std::move(c.text)}});
            } else if constexpr (std::is_same_v<T, SendAudio>) {
              send({AudioChunk{std::move(c.bytes)}});
            } else if constexpr (std::is_same_v<T, OpenMic>) {
              push_event(q_, bridge::RuvoMicStarted{});
            } else if constexpr (std::is_same_v<T, CloseMic>) {
              push_event(q_, bridge::RuvoMicStopped{});
            }
            return true;  // a second Connect is dropped
          },
          cmd);
      if (!go || ended_) return false;
    }
  }

  void send(const ClientMsg& msg) {
    // Waits for room; meanwhile the call's notes are handled but no command is looked at.
    while (!streamGone_ && !ended_ && call_->queued() >= kOutgoingRoom) {
      // The second only bounds a single wait; the loop then looks at the flags and the queue
      // again.
      call_->awaitRoom(kOutgoingRoom, Clock::now() + 1s);
      CallNote note;
      while (call_->next(note, Clock::now())) handle(note);
    }
    if (streamGone_ || ended_) return;  // dropped without a word
    if (!call_->write(encodeClientMsg(msg))) streamGone_ = true;
  }

  void finish() {
    if (!call_) return;
    if (!done_) {
      // Cancelling ends the call early and releasing lets gRPC report done. Until that note
      // arrives gRPC may still call into the object, so it cannot be freed yet. Other notes that
      // come in meanwhile are thrown away.
      call_->cancel();
      call_->release();
      auto until = Clock::now() + kFinishWait;
      CallNote note;
      while (!done_ && call_->next(note, until)) done_ = note.kind == CallNote::done;
    }
    if (!done_) {
      ruvoLog("converse: the cancelled call never finished; leaving it");
      (void)call_.release();  // gRPC may still call into it
    }
    call_.reset();
  }

  std::unique_ptr<ConverseCall> call_;
  EventQueue& q_;
  CommandReceiver& rx_;
  bool streamGone_ = false;
  bool receiveDone_ = false;
  bool ended_ = false;
  bool done_ = false;
  Awaiting awaiting_ = Awaiting::nothing;
};

std::optional<std::string> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void run_session(const Connect& p, EventQueue& q, CommandReceiver& rx) {
  ruvoLog("session start addr=" + p.endpoint + " auth=" + (p.token ? "true" : "false"));
  auto ep = parseEndpoint(p.endpoint);
  if (!ep) return failSetup(q, "bad address: ", "ERR:addr:", "invalid URI");

  grpc::ChannelArguments args = connectionSettings();
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (ep->tls) {
    grpc::SslCredentialsOptions options;
    if (const char* roots = std::getenv(kTestRootsVariable); roots && *roots) {
      auto pem = readFile(roots);
      if (!pem) return failSetup(q, "tls config failed: ", "ERR:tls:", std::string("cannot read root certificates ") + roots);
      options.pem_root_certs = *pem;
    }
    creds = grpc::SslCredentials(options);
    if (!creds) return failSetup(q, "tls config failed: ", "ERR:tls:", "could not build TLS credentials");
    ruvoLog("tls configured (webpki roots)");
  } else {
    ruvoLog("plaintext endpoint (no https:// prefix)");
    // Plaintext covers an address without a scheme too, so "host:443" with a token is refused here
    // unless the host is loopback.
    if (p.token && !ep->loopback)
      return failSetup(q, "tls config failed: ", "ERR:tls:",
                       "refusing to send a bearer token over plaintext to " + ep->host);
    creds = grpc::InsecureChannelCredentials();
  }

  Metadata md{{"voicegender", p.voice}, {"voice_gender", p.voice}};
  if (!p.language.empty()) md.emplace_back("language", p.language);
  if (p.greet) md.emplace_back("greet", "1");
  if (p.token) md.emplace_back("authorization", "Bearer " + *p.token);
  // Checked before dialling, so a bad value costs no connection. The error names the key and
  // leaves out the value, which may be the token.
  for (const auto& [key, value] : md)
    if (!validHeaderValue(value))
      return failSetup(q, "converse rejected: ", "ERR:converse:",
                       "metadata \"" + key + "\" holds a byte outside 0x20-0x7E");

  ruvoLog("dialling…");
  auto channel = grpc::CreateCustomChannel(ep->target, creds, args);
  if (auto err = dial(*channel, ep->target)) return failSetup(q, "dial failed: ", "ERR:connect:", *err);
  ruvoLog("channel up");

  grpc::GenericStub stub(channel);
  ruvoLog("converse stream open");
  // Sent when the channel is up but before the agent has answered, so the app can see connected
  // followed by ERR:converse and disconnected.
  push_event(q, bridge::RuvoConnected{});
  // The temporary is destroyed at the end of this statement, so finish() has run before the stub
  // and the channel go away.
  Session(stub, md, q, rx).run();
}

// While idle, only Connect and Disconnect have an effect; other commands are taken and dropped.
// Disconnect is answered without a session too, so an app waiting for that event gets it.
void worker(CommandReceiver& rx, EventQueue& q) {
  ruvoLog("worker: waiting for commands");
  while (auto cmd = rx.recv()) {
    if (auto* c = std::get_if<Connect>(&*cmd)) {
      run_session(*c, q, rx);
    } else if (std::holds_alternative<Disconnect>(*cmd)) {
      push_event(q, bridge::RuvoDisconnected{});
    }
  }
  ruvoLog("worker: command channel closed; thread ends");
}

void workerThread(CommandReceiver rx, std::shared_ptr<EventQueue> q) {
  ruvoLog("worker: thread up");
  // An exception that left the thread function would end the whole process through std::terminate;
  // caught here, it ends just this thread.
  try {
    worker(rx, *q);
  } catch (const std::exception& e) {
    ruvoLog(std::string("worker: failed: ") + e.what());
  }
}

}  // namespace plumo::tutor
