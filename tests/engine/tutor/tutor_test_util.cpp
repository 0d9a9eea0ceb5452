/*
 * Drives the tutor session of the shared engine host through its bridge calls and turns what comes
 * back into short strings that tests can compare. Events are pulled, not pushed: the poll loops
 * ask for one envelope at a time, sleep a millisecond when none is queued and give up at a time
 * bound. Since the host is shared, events left unread stay for whoever polls next. The capture
 * class swaps the process's stderr descriptor for a file, so it sees engine output as well as the
 * test's own.
 */
#include "tests/engine/tutor/tutor_test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/engine_host.h"

namespace plumo::test::tutor {

using bridge::Fn;
using Clock = std::chrono::steady_clock;

void init() { EngineHost::instance().call<Fn::ruvo_init>(); }

void connect(const std::string& addr, const std::string& voice, const std::string& lang,
             std::optional<std::string> token, bool greet) {
  EngineHost::instance().call<Fn::ruvo_connect>(addr, voice, lang, token, greet);
}

void disconnect() { EngineHost::instance().call<Fn::ruvo_disconnect>(); }

void sendAudio(const Bytes& pcm) { EngineHost::instance().call<Fn::ruvo_send_audio_chunk>(pcm); }

Bytes pollRaw() { return EngineHost::instance().call<Fn::ruvo_poll_event>(); }

std::string describe(const bridge::RuvoEventDto& e) {
  using namespace bridge;
  // The branches are discarded at compile time for other types, so v.text or v.wav is compiled
  // just for events that have it. Audio is shown by its byte count.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RuvoConnected>) return "connected";
        if constexpr (std::is_same_v<T, RuvoDisconnected>) return "disconnected";
        if constexpr (std::is_same_v<T, RuvoTutorResponse>) return "tutorResponse:" + v.text;
        if constexpr (std::is_same_v<T, RuvoTranscript>) return "transcript:" + v.text;
        if constexpr (std::is_same_v<T, RuvoControl>) return "control:" + v.action;
        if constexpr (std::is_same_v<T, RuvoMicStarted>) return "micStarted";
        if constexpr (std::is_same_v<T, RuvoMicStopped>) return "micStopped";
        if constexpr (std::is_same_v<T, RuvoTtsAudio>) return "ttsAudio:" + std::to_string(v.wav.size());
        if constexpr (std::is_same_v<T, RuvoWbStep>) return "wbStep:" + std::to_string(v.step);
        if constexpr (std::is_same_v<T, RuvoWbAudio>) return "wbAudio:" + std::to_string(v.step);
      },
      e);
}

// Running out of time is not reported: the result then simply lacks a final "disconnected".
std::vector<Bytes> pollThroughDisconnected(std::chrono::milliseconds bound) {
  std::vector<Bytes> seen;
  auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    Bytes env = pollRaw();
    auto e = valueOf<std::optional<bridge::RuvoEventDto>>(env);
    if (!e) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    seen.push_back(env);
    if (std::holds_alternative<bridge::RuvoDisconnected>(*e)) break;
  }
  return seen;
}

std::vector<std::string> pollEvents(size_t n, std::chrono::milliseconds bound) {
  std::vector<std::string> seen;
  auto until = Clock::now() + bound;
  while (seen.size() < n && Clock::now() < until) {
    auto e = valueOf<std::optional<bridge::RuvoEventDto>>(pollRaw());
    if (e) seen.push_back(describe(*e));
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seen;
}

// Each envelope must hold an event, as the optional is dereferenced unchecked;
// pollThroughDisconnected stores no others.
std::vector<std::string> describeAll(const std::vector<Bytes>& envelopes) {
  std::vector<std::string> out;
  for (const auto& env : envelopes) out.push_back(describe(*valueOf<std::optional<bridge::RuvoEventDto>>(env)));
  return out;
}

std::vector<std::string> eventsBeforeIdleDisconnect() {
  disconnect();
  auto events = describeAll(pollThroughDisconnected());
  // The marker keeps a timeout from looking like an empty, quiet queue.
  if (!events.empty() && events.back() == "disconnected") events.pop_back();
  else events.push_back("(no disconnected within the bound)");
  return events;
}

StderrCapture::StderrCapture() {
  char name[] = "/tmp/tutor_stderr_XXXXXX";
  int fd = mkstemp(name);
  path_ = name;
  // Text already buffered has to reach the old stderr before the switch, and the old descriptor
  // must be duplicated before dup2 replaces it.
  std::fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  // Flushed while descriptor 2 is still the file, so captured text does not spill onto the
  // restored stderr.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  std::remove(path_.c_str());
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  // Opened afresh, so reading leaves the write position alone and capture can go on.
  std::ifstream in(path_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> StderrCapture::ruvoLines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[ruvo] ", 0) == 0) out.push_back(line.substr(7));
  return out;
}

}  // namespace plumo::test::tutor
