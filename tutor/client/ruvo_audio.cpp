/*
 * Plays tutor clips from a queue and runs microphone turns with a silence limit. Each enqueue
 * starts pump, which lets one run at a time work through the queue and awaits playJob for each
 * clip; init must have succeeded first. startMic opens a recorder stream whose chunks reach
 * onPcmChunk, which forwards them and stops the microphone after enough silence. Playback and
 * microphone share the closing state, which stopping either one resets. Cancellation is rethrown
 * past the error handling, so it does not count as a playback or microphone error.
 */
#include "tutor/client/ruvo_audio.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <cstdio>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "tutor/wake/capture_device.h"

namespace plumo::tutor {

using app::printLine;

namespace {

template <class T>
void detach(async::Task<T>&& task) {
  [[maybe_unused]] auto dropped = std::move(task);
}

std::string fixed4(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

// The lambdas put off the platform calls: no player exists until init asks for one, and no
// recorder until startMic does.
RuvoAudioDeps defaultRuvoAudioDeps() {
  RuvoAudioDeps d;
  d.makePlayer = [] { return app::makeAudioPlayer(); };
  d.makeRecorder = [] { return app::makeMicRecorder(); };
  d.defaultSourceName = [] { return app::pulseDefaultSourceName(); };
  d.sendChunk = [](const std::vector<uint8_t>& pcm) { app::ruvoSendAudioChunk(pcm); };
  return d;
}

double pcmRms(const std::vector<uint8_t>& bytes) {
  // An odd last byte is not a whole sample and is ignored.
  const size_t n = bytes.size() / 2;
  if (n == 0) return 0.0;
  // Whole squares in 64 bits: exact, and cheap enough to run on every chunk.
  uint64_t sum = 0;
  const uint8_t* p = bytes.data();
  for (size_t i = 0; i < n; ++i) {
    int16_t v;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, p + 2 * i, 2);
    } else {
      v = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    }
    const int32_t s = v;
    // One square is at most 2^30, so the sum has room for more than 2^33 samples.
    sum += static_cast<uint64_t>(static_cast<int64_t>(s) * s);
  }
  // Full scale is 32768: samples that are all 16384 give 0.5.
  return std::sqrt(static_cast<double>(sum) / static_cast<double>(n)) / 32768.0;
}

RuvoAudio::RuvoAudio(async::Scheduler& scheduler, RuvoAudioDeps deps)
    : closing(TurnClosing::inactive()), scheduler_(scheduler), deps_(std::move(deps)) {}

// A failure is logged and not passed on. The player is kept once made, so a later call starts the
// same one again.
void RuvoAudio::init() {
  try {
    if (!player_) {
      if (!deps_.makePlayer) throw std::runtime_error("no playback engine");
      player_ = deps_.makePlayer();
    }
    player_->init();
    ready_ = true;
  } catch (const std::exception& e) {
    printLine(std::string("[RuvoAudio] init failed: ") + e.what());
  }
}

void RuvoAudio::enqueueTts(std::vector<uint8_t> wav) { enqueue(Job{std::move(wav), true, ""}); }

void RuvoAudio::enqueueWbAudio(std::vector<uint8_t> oggOpus, std::string line) {
  enqueue(Job{std::move(oggOpus), false, std::move(line)});
}

void RuvoAudio::enqueue(Job job) {
  // Without a started engine a clip would wait for ever and hold up whatever waits for the
  // tutor to finish speaking: it is dropped at once.
  if (!ready_) {
    if (!droppedLogged_) printLine("[RuvoAudio] no playback device: tutor clips are dropped");
    droppedLogged_ = true;
    call(onDrained);
    return;
  }
  // The job goes in before pump is called: if a pump is already running, the new call returns at
  // once and the running loop picks the job up.
  queue_.push_back(std::move(job));
  detach(pump());
}

async::Task<void> RuvoAudio::pump() {
  if (pumping_ || !ready_) co_return;
  pumping_ = true;
  // Remembers whether this run held any speech; a run of whiteboard clips alone ends without
  // onPromptSpeechStopped.
  bool spoke = false;
  while (!queue_.empty()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    spoke = spoke || job.isTts;
    co_await life_.guard(playJob(std::move(job)));
    if (!queue_.empty()) co_await life_.guard(async::delay(async::Millis(140), scheduler_));
  }
  // Cleared before the callbacks, so that a clip enqueued from one of them can start a new pump.
  pumping_ = false;
  if (spoke) call(onPromptSpeechStopped);
  call(onDrained);
}

// Gives the wait after a clip's handle ends: the unplayed rest plus 80 ms. A 2000 ms clip held for
// 1500 ms waits 580 ms; one held for 2100 ms waits 80 ms.
int64_t RuvoAudio::drainFor(int64_t lengthMs, int64_t heldMs) {
  return heldMs < lengthMs ? lengthMs - heldMs + 80 : 80;
}

// Loads one clip, plays it and polls until its handle ends. Playback errors are logged, so the
// pump can go on to the next clip; the end callbacks run then too, even if loading failed before
// the start callbacks.
async::Task<void> RuvoAudio::playJob(Job job) {
  const char* kind = job.isTts ? "tts" : "wb";
  std::optional<app::AudioPlayer::ClipId> clip;
  std::string error;
  try {
    auto micros = static_cast<int64_t>(scheduler_.epochMillis() * 1000.0);
    clip = player_->load(std::string(kind) + "_" + std::to_string(micros), std::move(job.bytes));
    if (job.isTts) call(onTtsStart);
    call(onClipStart);
    if (onLine) onLine(job.line);
    const int64_t length = player_->lengthMs(*clip);
    const auto started = scheduler_.monotonicNow();
    const auto handle = player_->play(*clip);
    // This is how stopPlayback reaches the running clip.
    currentHandle_ = handle;
    while (true) {
      co_await life_.guard(async::delay(async::Millis(50), scheduler_));
      bool valid = false;
      try {
        valid = player_->isValid(handle);
      } catch (...) {
        // A player that throws here counts as finished, or the loop might not end.
        valid = false;
      }
      if (!valid) break;
    }
    const int64_t held = (scheduler_.monotonicNow() - started).count();
    const int64_t drain = drainFor(length, held);
    printLine(std::string("[RuvoAudio] clip ") + kind + " len=" + std::to_string(length) +
              "ms held=" + std::to_string(held) + "ms slack=" + std::to_string(held - length) + "ms" +
              (held < length ? "  ← ENDED EARLY" : "") + " drain=" + std::to_string(drain) + "ms");
    // stopPlayback empties the handle, so a stopped clip skips the drain wait.
    if (currentHandle_) co_await life_.guard(async::delay(async::Millis(drain), scheduler_));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) printLine("[RuvoAudio] playback error: " + error);
  currentHandle_.reset();
  if (job.isTts) call(onTtsEnd);
  call(onClipEnd);
  if (clip) {
    try {
      player_->dispose(*clip);
    } catch (...) {
    }
  }
}

void RuvoAudio::stopPlayback() {
  const bool had = !queue_.empty();
  queue_.clear();
  // With a pump running, onDrained is left to it, since it reports once its loop ends; reporting
  // here as well would do so twice.
  if (!pumping_ && had) call(onDrained);
  auto handle = currentHandle_;
  currentHandle_.reset();
  if (handle && ready_) {
    try {
      player_->stop(*handle);
    } catch (...) {
    }
  }
  closing.set(TurnClosing::inactive());
}

// Gives a new microphone turn the short silence limit and forgets the peak and extension of the
// last one.
void RuvoAudio::resetTurnEndpoint() {
  silentSamples_ = 0;
  endpointMs_ = 3500;
  peakRms_ = 0;
  extended_ = false;
  closing.set(TurnClosing::inactive());
}

// Failing to list the inputs does not fail the turn: the result is then empty and the stream opens
// without a named device.
async::Task<std::optional<app::InputDevice>> RuvoAudio::captureDevice() {
  std::optional<app::InputDevice> chosen;
  std::string error;
  try {
    auto devices = co_await life_.guard(recorder_->listInputDevices());
    auto defaultName = deps_.defaultSourceName ? deps_.defaultSourceName() : std::nullopt;
    auto selection = pickCaptureDevice(defaultName, devices);
    printLine("[RuvoAudio] mic: " + selection.note);
    chosen = selection.device;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty())
    printLine("[RuvoAudio] could not enumerate inputs (" + error + ") — leaving the choice to the platform");
  co_return chosen;
}

async::Task<void> RuvoAudio::startMic() {
  printLine("[RuvoAudio] startMic called");
  // A stream open or opening already forwards every chunk; a second one would send each twice.
  if (micWanted_ != 0) {
    printLine("[RuvoAudio] microphone already open — ignored");
    co_return;
  }
  // Each start takes a fresh number. After an await, micWanted_ differing from it means that a
  // stop, perhaps followed by another start, came in between, and this attempt gives up.
  const uint64_t attempt = nextSession_++;
  micWanted_ = attempt;
  std::string error;
  bool permitted = false;
  try {
    if (!recorder_) {
      if (!deps_.makeRecorder) throw std::runtime_error("no recorder");
      recorder_ = deps_.makeRecorder();
    }
    permitted = co_await life_.guard(recorder_->hasPermission());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (micWanted_ != attempt) co_return;  // stopped meanwhile
  if (!error.empty()) {
    // Cleared before the callback, so that a handler may call startMic again without being
    // ignored.
    micWanted_ = 0;
    printLine("[RuvoAudio] hasPermission threw: " + error);
    call(onMicAutoStop);
    co_return;
  }
  printLine(std::string("[RuvoAudio] hasPermission=") + (permitted ? "true" : "false"));
  if (!permitted) {
    micWanted_ = 0;
    printLine("[RuvoAudio] mic permission denied → auto-stopping");
    call(onMicAutoStop);
    co_return;
  }
  resetTurnEndpoint();
  auto device = co_await life_.guard(captureDevice());
  if (micWanted_ != attempt) co_return;
  printLine("[RuvoAudio] starting PCM stream (16kHz mono)");
  app::RecordConfig config;
  config.device = device;
  app::StreamHandlers handlers;
  handlers.onChunk = life_.bind([this, attempt](std::vector<uint8_t> chunk) {
    // Chunks still arriving from an earlier stream carry an old number and are dropped.
    if (micSession_ == attempt) onPcmChunk(chunk);
  });
  handlers.onError = life_.bind([](std::string e) { printLine("[RuvoAudio] mic stream error: " + e); });
  handlers.onDone = life_.bind([] { printLine("[RuvoAudio] mic stream closed"); });
  // Set before the stream opens, so that chunks delivered during opening are accepted.
  micSession_ = attempt;
  try {
    co_await life_.guard(recorder_->startStream(config, std::move(handlers)));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    if (micSession_ == attempt) micSession_ = 0;
    if (micWanted_ == attempt) micWanted_ = 0;
    printLine("[RuvoAudio] startStream threw: " + error);
    call(onMicAutoStop);
    co_return;
  }
  if (micWanted_ != attempt) {
    // A stop came while the stream was opening: it wins, and the late stream closes at once.
    if (micSession_ == attempt) micSession_ = 0;
    // If a newer start has taken over, micWanted_ holds its number. The recorder is shared, so
    // stopping it here could close the newer stream.
    if (micWanted_ == 0) {
      try {
        co_await life_.guard(recorder_->stop());
      } catch (const async::TaskCancelled&) {
        throw;
      } catch (...) {
      }
    }
    co_return;
  }
  printLine("[RuvoAudio] stream open — listening for PCM chunks");
}

async::Task<void> RuvoAudio::stopMic() {
  printLine("[RuvoAudio] stopMic called");
  closing.set(TurnClosing::inactive());
  micSession_ = 0;  // no chunk is handled after this
  // Tells a startMic that is still waiting to give up.
  micWanted_ = 0;
  if (!recorder_) co_return;
  try {
    co_await life_.guard(recorder_->stop());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
  }
}

void RuvoAudio::onPcmChunk(const std::vector<uint8_t>& chunk) {
  ++chunkCount_;
  const double rms = pcmRms(chunk);
  peakRms_ = std::max(peakRms_, rms);
  // Logs chunks 1, 11, 21 and so on.
  if (chunkCount_ % 10 == 1)
    printLine("[RuvoAudio] chunk #" + std::to_string(chunkCount_) + "  " + std::to_string(chunk.size()) +
              "b  rms=" + fixed4(rms));
  // Sent before the loudness check, so silent chunks reach the tutor as well.
  if (deps_.sendChunk) deps_.sendChunk(chunk);
  if (rms > 0.02) {
    silentSamples_ = 0;
    return;
  }
  silentSamples_ += static_cast<int64_t>(chunk.size() / 2);
  // Silence is measured in samples, not clock time: a 3200-byte chunk holds 1600 samples or 100
  // ms, so 35 quiet ones in a row reach the 3500 ms limit.
  const auto silenceMs = std::llround(static_cast<double>(silentSamples_) / 16000.0 * 1000.0);
  if (silenceMs < endpointMs_) return;
  // The peak covers the whole turn, which tells a dead microphone from a student who has stopped
  // talking.
  const bool heardNothing = peakRms_ <= 0.0005;
  std::string line = "[RuvoAudio] silence backstop auto-stop after " + std::to_string(silenceMs) + "ms";
  if (heardNothing) line += " — peak rms " + fixed4(peakRms_) + ", the mic heard nothing at all";
  printLine(line);
  detach(stopMic());
  call(heardNothing ? onMicHeardNothing : onMicAutoStop);
}

// Restarts the silence count on each call, but the limit is raised just once, to 7000 ms, and
// stays there until the next turn.
void RuvoAudio::extendTurn() {
  if (!extended_) {
    extended_ = true;
    endpointMs_ = 7000;
  }
  silentSamples_ = 0;
  closing.set(TurnClosing::inactive());
}

// Zero or a negative time withdraws the announcement.
void RuvoAudio::applyServerClosing(int ms) {
  if (ms <= 0) {
    clearServerClosing();
    return;
  }
  closing.set(TurnClosing{true, ms, extended_});
}

void RuvoAudio::clearServerClosing() { closing.set(TurnClosing::inactive()); }

}  // namespace plumo::tutor
