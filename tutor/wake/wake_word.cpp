/*
 * Carries microphone audio to the engine's wake detector and its accepted triggers to onWake. A
 * start loads the models if needed, picks an input and opens a stream under a new session number;
 * onChunk then converts, measures and pushes each chunk it takes. Starts and stops pass through
 * serial(), so one runs to its end before the next begins. Other work can run during a co_await,
 * so the session is compared again before a trigger's result is used. When a recording directory
 * is set, the raw audio and the detector's posteriors are also appended to files.
 */
#include "tutor/wake/wake_word.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/platform/platform_utils.h"
#include "tutor/wake/capture_device.h"

namespace plumo::tutor {

using app::printLine;

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// An exception_ptr cannot be read directly, so it is rethrown here to reach its text. The pointer
// must not be null; the callers pass current_exception() from inside a catch block.
std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

WakeStats statsOf(const bridge::WakeCounters& c) {
  // The division takes 100 scored frames as one second: 9000 frames are 90 seconds, or 1.5
  // minutes.
  return WakeStats{static_cast<int>(c.accepted), static_cast<int>(c.rejected),
                   static_cast<double>(c.framesScored) / 100.0 / 60.0};
}

}  // namespace

std::vector<float> pcm16ToFloat32(const std::vector<uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The low byte comes first. Bytes 0x00 0x80 join to 0x8000, which the signed cast turns into
    // -32768 and the division into -1.0; the largest sample, 32767, stays just below 1.0.
    auto v = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    out[i] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

WakeWordDeps defaultWakeWordDeps() {
  return WakeWordDeps{[] { return app::makeMicRecorder(); }, [] { return app::pulseDefaultSourceName(); },
                      [] { return app::assetsDir(); }};
}

// One queued start or stop: done once it has run; the next one waits for it.
struct WakeWord::Link {
  bool done = false;
  std::vector<async::Completer<void>> waiters;
};

WakeWord::WakeWord(async::Scheduler& scheduler, WakeWordDeps deps)
    : scheduler_(scheduler), deps_(std::move(deps)), watchdog_(scheduler), lastReport_(scheduler.monotonicNow()) {}

WakeWord::~WakeWord() { life_.revoke(); }

async::Task<bool> WakeWord::serial(std::function<async::Task<bool>()> op) {
  // The new link becomes the tail before anything is awaited, so a call made in the meantime
  // queues behind this one. For start, stop, start in a row, the third waits on the second's link
  // and the second on the first's.
  std::shared_ptr<Link> previous = std::exchange(tail_, std::make_shared<Link>());
  std::shared_ptr<Link> mine = tail_;
  // A finished link has already resolved its waiters, so one added now would never be woken.
  if (previous && !previous->done) {
    auto [wait, done] = async::makePending<void>();
    previous->waiters.push_back(done);
    co_await life_.guard(std::move(wait));
  }
  bool result = false;
  std::exception_ptr error;
  try {
    result = co_await life_.guard(op());
  } catch (...) {
    // The error is held until the link is done and its waiters are resolved. Thrown on at once, it
    // would leave the queued calls waiting forever.
    error = std::current_exception();
  }
  mine->done = true;
  for (auto& w : mine->waiters) w.resolve();
  if (error) std::rethrow_exception(error);
  co_return result;
}

async::Task<bool> WakeWord::start() { return serial([this] { return startNow(); }); }

async::Task<void> WakeWord::stop() { co_await serial([this] { return stopNow(); }); }

async::Task<void> WakeWord::unload() {
  co_await life_.guard(stop());
  if (loaded_) {
    // Cleared before the await, so a push that ends while the models are being freed sees it and
    // wakes nothing. It also makes the next start load again, even if the unload fails.
    loaded_ = false;
    try {
      co_await life_.guard(app::wakeUnload());
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
    }
  }
  stats.set(WakeStats{});
}

// A failed read or load is logged and becomes false, with loaded_ still false, so a later start
// tries again. Cancellation is passed on instead, because the caller must end too.
async::Task<bool> WakeWord::ensureLoaded() {
  if (loaded_) co_return true;
  try {
    const std::string dir = deps_.assetsDir();
    auto stage1 = app::readFileBytes(dir + "/" + kStage1Asset);
    if (!stage1) throw std::runtime_error("cannot read " + dir + "/" + kStage1Asset);
    auto stage2 = app::readFileBytes(dir + "/" + kStage2Asset);
    if (!stage2) throw std::runtime_error("cannot read " + dir + "/" + kStage2Asset);
    bridge::WakeConfig config = co_await life_.guard(app::wakeDefaultConfig());
    // Kept for report(), which prints the threshold and adds the single-frame peak only when
    // windowMax_ is false.
    firesAt_ = config.threshold;
    windowMax_ = config.windowMax;
    const auto began = scheduler_.monotonicNow();
    co_await life_.guard(app::wakeLoad(*stage1, *stage2, config));
    loaded_ = true;
    printLine("[WakeWord] models loaded in " + std::to_string((scheduler_.monotonicNow() - began).count()) +
              " ms (stage 1 " + std::to_string(stage1->size() / 1024) + " KB, stage 2 " +
              std::to_string(stage2->size() / 1024) + " KB)");
    co_return true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    printLine("[WakeWord] load failed: " + errorText(std::current_exception()));
  }
  co_return false;
}

// Runs through serial(), so no other queued start or stop is halfway through when the state is
// tested.
async::Task<bool> WakeWord::startNow() {
  if (listening.value()) co_return true;
  const bool loaded = co_await life_.guard(ensureLoaded());
  if (!loaded) co_return false;
  co_await life_.guard(openRecording());

  if (!recorder_) recorder_ = deps_.makeRecorder();
  bool permitted = false;
  try {
    permitted = co_await life_.guard(recorder_->hasPermission());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    printLine("[WakeWord] hasPermission threw: " + errorText(std::current_exception()));
    co_return false;
  }
  if (!permitted) {
    printLine("[WakeWord] no microphone permission — not listening");
    co_return false;
  }

  std::optional<app::InputDevice> device;
  try {
    std::vector<app::InputDevice> devices = co_await life_.guard(recorder_->listInputDevices());
    std::optional<std::string> name = deps_.defaultSourceName();
    CaptureSelection pick = pickCaptureDevice(name, devices);
    // The note decides whether to log: these lines appear on the first start and again when the
    // choice or its reason changes, not on each restart.
    if (pick.note != micNote_) {
      micNote_ = pick.note;
      std::string list;
      for (const auto& d : devices) list += (list.empty() ? "" : ", ") + d.label + " [" + d.id + "]";
      printLine("[WakeWord] system default input: " + name.value_or("unknown"));
      printLine("[WakeWord] " + std::to_string(devices.size()) + " input(s) offered: " + list);
      printLine("[WakeWord] mic: " + pick.note);
    }
    device = pick.device;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    printLine("[WakeWord] could not enumerate inputs (" + errorText(std::current_exception()) + ")");
    // A failed listing does not stop the start; without a device the platform chooses the input.
    device.reset();
  }

  // Numbers count up from 1 and are not reused, so handlers of an earlier stream no longer match
  // session_, and 0 stays free to mean no stream.
  const uint64_t session = nextSession_++;
  try {
    co_await life_.guard(app::wakeReset());
    app::RecordConfig config;
    config.device = device;
    app::StreamHandlers handlers;
    handlers.onChunk = life_.bind([this, session](std::vector<uint8_t> bytes) {
      if (session != session_) return;  // a cancelled subscription
      // The handler does not wait for the task, so another chunk can arrive while this one is
      // suspended; busy_ then drops the newcomer.
      auto t = onChunk(std::move(bytes), session);
      (void)t;
    });
    handlers.onError = life_.bind([this, session](std::string e) {
      if (session == session_) printLine("[WakeWord] stream error: " + e);
    });
    handlers.onDone = life_.bind([this, session] {
      if (session == session_) printLine("[WakeWord] stream closed");
    });
    session_ = session;  // chunks may arrive as soon as the stream starts
    co_await life_.guard(recorder_->startStream(config, std::move(handlers)));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    // Takes back the early assignment above, so chunks of the failed stream are ignored and a
    // later stop finds nothing to close.
    session_ = 0;
    printLine("[WakeWord] startStream threw: " + errorText(std::current_exception()));
    co_return false;
  }

  listening.set(true);
  gotFirstChunk_ = false;
  // The watchdog only logs. Listening stays on, and a chunk that comes after the three seconds is
  // still processed.
  watchdog_.start(async::Millis(3000), life_.bind([this] {
    if (gotFirstChunk_) return;
    printLine(
        "[WakeWord] THREE SECONDS, NO AUDIO. The recorder opened but the device has delivered no chunks — "
        "nothing can wake her. Check the capture source named above.");
  }));
  chunks_ = samples_ = 0;
  sumSquares_ = peak_ = 0;
  lastReport_ = scheduler_.monotonicNow();
  printLine("[WakeWord] listening on " + (device ? device->label : std::string("the platform's own choice")));
  co_return true;
}

async::Task<bool> WakeWord::stopNow() {
  // Comes first so that the remaining posteriors are fetched before the engine is reset.
  co_await life_.guard(closeRecording());
  // The session test also covers a start cancelled while startStream was pending: its number is
  // set but listening is not yet true.
  if (listening.value() || session_ != 0) {
    watchdog_.cancel();
    listening.set(false);
    session_ = 0;  // later chunks of the old stream are ignored
    // The two calls are guarded separately, so a recorder that fails to stop does not keep the
    // engine from being reset.
    try {
      if (recorder_) co_await life_.guard(recorder_->stop());
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
    }
    try {
      co_await life_.guard(app::wakeReset());
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
    }
  }
  co_return false;
}

async::Task<void> WakeWord::onChunk(std::vector<uint8_t> bytes, uint64_t session) {
  if (busy_) co_return;
  // Nothing is awaited between the test and this line, so on the one UI thread two chunks cannot
  // both get past it.
  busy_ = true;
  try {
    std::vector<float> samples = pcm16ToFloat32(bytes);
    if (!gotFirstChunk_) {
      gotFirstChunk_ = true;
      printLine("[WakeWord] first audio chunk: " + std::to_string(bytes.size()) + " bytes, " +
                std::to_string(samples.size()) + " samples");
      watchdog_.cancel();
    }
    ++chunks_;
    samples_ += static_cast<int64_t>(samples.size());
    for (float v : samples) {
      sumSquares_ += static_cast<double>(v) * v;
      peak_ = std::max(peak_, static_cast<double>(std::fabs(v)));
    }
    if (recording_ && recordBase_) app::appendFileBytes(*recordBase_ + ".s16", bytes);
    // Reports depend on arriving chunks, so none is printed while the device delivers nothing.
    // report() moves lastReport_ on, which starts the next five seconds.
    if (scheduler_.monotonicNow() - lastReport_ > async::Millis(5000)) {
      co_await life_.guard(drainTrace());
      co_await life_.guard(report());
    }
    std::vector<bridge::WakeTrigger> triggers = co_await life_.guard(app::wakePush(samples));
    if (!triggers.empty()) {
      // A push that ends after a stop or unload belongs to a run that is over: it wakes nothing.
      const bool current = session == session_ && loaded_;
      int accepted = 0;
      for (const auto& t : triggers) accepted += t.accepted ? 1 : 0;
      if (current) {
        bridge::WakeCounters counters = co_await life_.guard(app::wakeCounters());
        // Tested again because a stop or unload can run while the counters are being fetched.
        if (session == session_ && loaded_) stats.set(statsOf(counters));
      }
      for (const auto& t : triggers) {
        printLine("[WakeWord] trigger frame=" + std::to_string(t.frame) + " score=" + fixed(t.score, 3) + " " +
                  (t.accepted ? "ACCEPTED" : "rejected") + " in " + fixed(t.verifyMs, 1) + " ms");
      }
      // Called once for a push, however many of its triggers were accepted. The session is
      // compared afresh, since the await above may have let a stop through.
      if (accepted > 0 && onWake && session == session_ && loaded_) onWake();
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    printLine("[WakeWord] push failed: " + errorText(std::current_exception()));
  }
  // Reached after a failed push too, so an error costs one chunk and the next is taken as usual.
  busy_ = false;
}

async::Task<void> WakeWord::report() {
  bridge::WakeCounters c = co_await life_.guard(app::wakeCounters());
  // Level of the samples since the last report; the test avoids dividing by zero. The silence
  // limit below, 0.0005, is about 16 steps of a 16-bit sample (0.0005 × 32768 = 16.4).
  const double rms = samples_ > 0 ? std::sqrt(sumSquares_ / static_cast<double>(samples_)) : 0.0;
  // At 16000 samples a second, 80000 samples print as 5.0s.
  printLine("[WakeWord] " + fixed(static_cast<double>(samples_) / 16000.0, 1) + "s of audio in " +
            std::to_string(chunks_) + " chunks · rms " + fixed(rms, 4) + " peak " + fixed(peak_, 3) +
            (rms < 0.0005 ? " — SILENT, the capture device is producing nothing" : ""));
  printLine("[WakeWord] detector: " + std::to_string(c.framesScored) + " frames · posterior now " +
            fixed(c.posteriorNow, 3) + ", peak " + fixed(c.peakWindowed, 3) + " windowed" +
            (windowMax_ ? "" : " / " + fixed(c.peakSingleFrame, 3) + " single-frame") + " (fires at " +
            fixed(firesAt_, 2) + ") · triggers " + std::to_string(c.triggers) + ", accepted " +
            std::to_string(c.accepted) + ", rejected " + std::to_string(c.rejected) + ", dropped " +
            std::to_string(c.dropped) + ", best verifier score " + fixed(c.bestVerifierScore, 3));
  chunks_ = samples_ = 0;
  sumSquares_ = peak_ = 0;
  lastReport_ = scheduler_.monotonicNow();
}

async::Task<void> WakeWord::openRecording() {
  std::optional<std::string> dir = app::envVar();
  // An unset or empty variable leaves recording off, and a recording already running is not opened
  // twice.
  if (!dir || dir->empty() || recording_) co_return;
  if (!recordBase_) {
    // Named once by the epoch second and then kept, so a stop and restart append to the same pair
    // of files. 1700000000123 ms gives "wake-1700000000".
    recordBase_ = *dir + "/wake-" + std::to_string(static_cast<int64_t>(scheduler_.epochMillis() / 1000.0));
  }
  recording_ = true;
  co_await life_.guard(app::wakeSetTrace(true));
  printLine("[WakeWord] RECORDING to " + *recordBase_ +
            ".s16 — 16 kHz mono s16le, with the per-frame posteriors beside it. Nothing else in this app writes "
            "audio to disk.");
}

async::Task<void> WakeWord::drainTrace() {
  if (!recording_ || !recordBase_) co_return;
  std::vector<float> trace = co_await life_.guard(app::wakeTakeTrace());
  if (trace.empty()) co_return;
  std::string text;
  for (float p : trace) text += fixed(p, 6) + "\n";
  app::appendFileString(*recordBase_ + ".posteriors", text);
}

async::Task<void> WakeWord::closeRecording() {
  if (!recording_) co_return;
  // Must run while recording_ is still true, since drainTrace() returns early without it and the
  // last posteriors would not reach the file.
  co_await life_.guard(drainTrace());
  co_await life_.guard(app::wakeSetTrace(false));
  recording_ = false;
  printLine("[WakeWord] recording paused: " + *recordBase_ + ".s16");
}

}  // namespace plumo::tutor
