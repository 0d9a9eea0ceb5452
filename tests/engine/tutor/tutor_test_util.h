// Helpers for the tutor tests: bridge calls 52..62 through the real engine, readable event names,
// a bounded event poll and stderr capture for the "[ruvo]" lines; protobuf bytes for scripts come
// with the fake's wire helpers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/records.h"
#include "engine/bridge/wire.h"
#include "tests/engine/tutor/fake/tutor_wire.h"

namespace plumo::test::tutor {

using wire::Bytes;

void init();
void connect(const std::string& addr, const std::string& voice = "female", const std::string& lang = "",
             std::optional<std::string> token = std::nullopt, bool greet = false);
void disconnect();
void sendAudio(const Bytes& pcm);

// The raw envelope of one ruvo_poll_event call.
Bytes pollRaw();

// "connected", "control:ERR:addr:invalid URI", "tutorResponse:hi", "wbStep:3", ...
std::string describe(const bridge::RuvoEventDto& e);

// Polls until a "disconnected" event has been seen (included) or the bound passes. Returns the
// raw envelopes of the events seen, in order.
std::vector<Bytes> pollThroughDisconnected(std::chrono::milliseconds bound = std::chrono::seconds(10));
std::vector<std::string> describeAll(const std::vector<Bytes>& envelopes);
// The first `n` events, described; fewer when the bound passes first.
std::vector<std::string> pollEvents(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Queues a disconnect while idle and polls through its event: every event before it is returned,
// so an empty result proves nothing else was queued in between.
std::vector<std::string> eventsBeforeIdleDisconnect();

// Redirects file descriptor 2 to a temporary file for its lifetime.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text() const;
  std::vector<std::string> ruvoLines() const;  // lines beginning "[ruvo] ", prefix removed

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace plumo::test::tutor
