#include "tutor/client/ruvo_audio.h"

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"

namespace plumo::tutor {
namespace {
using app::printLine;
using async::Millis;

constexpr Millis kClipGap{140};
constexpr Millis kEndPoll{50};
constexpr Millis kDrainWait{80};
constexpr double kSpeechLevel = 0.02;
constexpr double kHeardNothingLevel = 0.0005;

std::string fourDecimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

template <class T>
void detach(async::Task<T>&& task) {
  [[maybe_unused]] auto dropped = std::move(task);
}
}  // namespace

RuvoAudio::RuvoAudio(std::unique_ptr<AudioPlayer> player, MicDeps mic, async::Scheduler& scheduler)
    : player_(std::move(player)), mic_(std::move(mic)), scheduler_(scheduler) {
  if (!mic_.sendChunk) mic_.sendChunk = [](const std::vector<uint8_t>& pcm) { app::ruvoSendAudioChunk(pcm); };
}

RuvoAudio::~RuvoAudio() { life_.revoke(); }

async::Task<void> RuvoAudio::init() {
  try {
    if (!player_) throw std::runtime_error("no playback engine");
    co_await life_.guard(player_->init());
    ready_ = true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[RuvoAudio] init failed: ") + e.what());
  }
}

// ---- playback ----

void RuvoAudio::enqueueTts(std::vector<uint8_t> wav) {
  queue_.push_back({std::move(wav), true, {}});
  if (!pumping_ && ready_) detach(pump());
}

void RuvoAudio::enqueueWbAudio(std::vector<uint8_t> oggOpus, std::string line) {
  queue_.push_back({std::move(oggOpus), false, std::move(line)});
  if (!pumping_ && ready_) detach(pump());
}

async::Task<void> RuvoAudio::pump() {
  if (pumping_ || !ready_) co_return;
  pumping_ = true;
  bool spoke = false;
  while (!queue_.empty()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    spoke = spoke || job.isTts;
    co_await life_.guard(playJob(std::move(job)));
    if (!queue_.empty()) co_await life_.guard(async::delay(kClipGap, scheduler_));
  }
  pumping_ = false;
  if (spoke) call(onPromptSpeechStopped);
  call(onDrained);
}

Millis RuvoAudio::drainFor(Millis length, Millis held) { return held < length ? length - held + kDrainWait : kDrainWait; }

async::Task<void> RuvoAudio::playJob(Job job) {
  const char* kind = job.isTts ? "tts" : "wb";
  std::optional<int> clip;
  try {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::duration<double, std::milli>(scheduler_.epochMillis()))
                      .count();
    clip = co_await life_.guard(player_->load(std::string(kind) + "_" + std::to_string(micros), std::move(job.bytes)));
    if (job.isTts) call(onTtsStart);
    call(onClipStart);
    if (onLine) onLine(job.line);
    const Millis length = player_->length(*clip);
    const Millis start = scheduler_.monotonicNow();
    const int handle = player_->play(*clip);
    currentHandle_ = handle;
    for (;;) {
      co_await life_.guard(async::delay(kEndPoll, scheduler_));
      bool valid = false;
      try {
        valid = currentHandle_ == handle && player_->isValid(handle);
      } catch (const std::exception&) {
        valid = false;
      }
      if (!valid) break;
    }
    const Millis held = scheduler_.monotonicNow() - start;
    const Millis drain = drainFor(length, held);
    printLine(std::string("[RuvoAudio] clip ") + kind + " len=" + std::to_string(length.count()) +
              "ms held=" + std::to_string(held.count()) + "ms slack=" + std::to_string((held - length).count()) + "ms" +
              (held < length ? "  ← ENDED EARLY" : "") + " drain=" + std::to_string(drain.count()) + "ms");
    if (currentHandle_) co_await life_.guard(async::delay(drain, scheduler_));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[RuvoAudio] playback error: ") + e.what());
  }
  // Always, so the state's speaking flags never stay set.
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
  if (!pumping_ && had) call(onDrained);
  auto handle = currentHandle_;
  currentHandle_.reset();
  if (handle && ready_) {
    try {
      player_->stop(*handle);
    } catch (...) {
    }
  }
  setClosing({});
}

// ---- microphone ----

async::Task<std::optional<app::InputDevice>> RuvoAudio::captureDevice() {
  try {
    auto devices = co_await life_.guard(recorder_->listInputDevices());
    auto name = mic_.defaultSourceName ? mic_.defaultSourceName() : std::nullopt;
    CaptureChoice choice = mic_.pickDevice ? mic_.pickDevice(name, devices) : CaptureChoice{};
    printLine("[RuvoAudio] mic: " + choice.note);
    co_return choice.device;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[RuvoAudio] could not enumerate inputs (") + e.what() +
              ") — leaving the choice to the platform");
  }
  co_return std::nullopt;
}

async::Task<void> RuvoAudio::startMic() {
  printLine("[RuvoAudio] startMic called");
  if (micOpen_ || micOpening_) co_return;  // one stream: a second start would forward every chunk twice
  if (!recorder_ && mic_.makeRecorder) recorder_ = mic_.makeRecorder();
  if (!recorder_) {
    printLine("[RuvoAudio] no microphone recorder — auto-stopping");
    call(onMicAutoStop);
    co_return;
  }
  micOpening_ = true;
  const int generation = ++micGeneration_;
  auto stoppedMeanwhile = [this, generation] { return generation != micGeneration_; };
  bool permitted = false;
  try {
    permitted = co_await life_.guard(recorder_->hasPermission());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[RuvoAudio] hasPermission threw: ") + e.what());
    if (!stoppedMeanwhile()) micOpening_ = false;
    call(onMicAutoStop);
    co_return;
  }
  if (stoppedMeanwhile()) co_return;
  printLine(std::string("[RuvoAudio] hasPermission=") + (permitted ? "true" : "false"));
  if (!permitted) {
    printLine("[RuvoAudio] mic permission denied → auto-stopping");
    micOpening_ = false;
    call(onMicAutoStop);
    co_return;
  }
  resetTurnEndpoint();
  app::RecordConfig config;
  config.device = co_await life_.guard(captureDevice());
  if (stoppedMeanwhile()) co_return;
  printLine("[RuvoAudio] starting PCM stream (16kHz mono)");
  auto alive = life_.token();
  app::StreamHandlers handlers;
  handlers.onChunk = [this, alive, generation](std::vector<uint8_t> chunk) {
    if (alive.expired() || generation != micGeneration_) return;
    onPcmChunk(chunk);
  };
  handlers.onError = [](std::string error) { printLine("[RuvoAudio] mic stream error: " + error); };
  handlers.onDone = [] { printLine("[RuvoAudio] mic stream closed"); };
  try {
    co_await life_.guard(recorder_->startStream(config, std::move(handlers)));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[RuvoAudio] startStream threw: ") + e.what());
    if (!stoppedMeanwhile()) micOpening_ = false;
    call(onMicAutoStop);
    co_return;
  }
  if (stoppedMeanwhile()) {
    // stopMic came while the stream opened: it wins, the late stream closes at once
    co_await life_.guard(recorder_->stop());
    co_return;
  }
  micOpening_ = false;
  micOpen_ = true;
  printLine("[RuvoAudio] stream open — listening for PCM chunks");
}

void RuvoAudio::stopMic() {
  printLine("[RuvoAudio] stopMic called");
  setClosing({});
  ++micGeneration_;  // no chunk of the old stream is handled from here on
  const bool had = micOpen_ || micOpening_;
  micOpen_ = false;
  micOpening_ = false;
  if (!had || !recorder_) return;
  detach([](RuvoAudio* self) -> async::Task<void> {
    try {
      co_await self->life_.guard(self->recorder_->stop());
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
    }
  }(this));
}

double RuvoAudio::pcmRms(const std::vector<uint8_t>& chunk) {
  const size_t samples = chunk.size() / 2;
  if (samples == 0) return 0;
  // Squares summed exactly as integers and scaled once: this runs for every chunk on the UI
  // thread, so x86 sums eight samples per step (the bytes are little-endian like the host).
  const uint8_t* p = chunk.data();
  int64_t sum = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;  // two 64-bit sums
  for (; i + 8 <= samples; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    const __m128i sq = _mm_madd_epi16(v, v);  // four sums of two squares, read unsigned (at most 2^31)
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(sq, zero));
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(sq, zero));
  }
  int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  sum = lanes[0] + lanes[1];
#endif
  for (; i < samples; ++i) {
    const int32_t v = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    sum += static_cast<int64_t>(v) * v;
  }
  return std::sqrt(static_cast<double>(sum) / static_cast<double>(samples)) / 32768.0;
}

void RuvoAudio::onPcmChunk(const std::vector<uint8_t>& chunk) {
  ++chunkCount_;
  const double level = pcmRms(chunk);
  if (level > peakRms_) peakRms_ = level;
  if (chunkCount_ % 10 == 1)
    printLine("[RuvoAudio] chunk #" + std::to_string(chunkCount_) + "  " + std::to_string(chunk.size()) +
              "b  rms=" + fourDecimals(level));
  mic_.sendChunk(chunk);
  if (level > kSpeechLevel) {
    silentSamples_ = 0;
    return;
  }
  silentSamples_ += static_cast<int64_t>(chunk.size() / 2);
  const auto silenceMs = static_cast<int64_t>(std::llround(static_cast<double>(silentSamples_) / 16000.0 * 1000.0));
  if (silenceMs < endpointMs_) return;
  const bool heardNothing = !(peakRms_ > kHeardNothingLevel);
  printLine("[RuvoAudio] silence backstop auto-stop after " + std::to_string(silenceMs) + "ms" +
            (heardNothing ? " — peak rms " + fourDecimals(peakRms_) + ", the mic heard nothing at all" : ""));
  stopMic();
  call(heardNothing ? onMicHeardNothing : onMicAutoStop);
}

void RuvoAudio::resetTurnEndpoint() {
  silentSamples_ = 0;
  endpointMs_ = 3500;
  peakRms_ = 0;
  extended_ = false;
  setClosing({});
}

void RuvoAudio::extendTurn() {
  if (!extended_) {
    extended_ = true;
    endpointMs_ = 7000;
  }
  silentSamples_ = 0;
  setClosing({});
}

void RuvoAudio::applyServerClosing(int remainingMs) {
  if (remainingMs <= 0) {
    clearServerClosing();
    return;
  }
  setClosing({true, remainingMs, extended_});
}

void RuvoAudio::clearServerClosing() { setClosing({}); }

void RuvoAudio::setClosing(TurnClosing value) {
  if (value == closing_) return;
  closing_ = value;
  auto snapshot = closingListeners_;
  for (auto& [token, l] : snapshot) l();
}

int RuvoAudio::addClosingListener(std::function<void()> l) {
  int token = nextClosingListener_++;
  closingListeners_.emplace(token, std::move(l));
  return token;
}

void RuvoAudio::removeClosingListener(int token) { closingListeners_.erase(token); }

}  // namespace plumo::tutor
