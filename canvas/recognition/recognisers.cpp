/*
 * Reads ink segments with the engine's models. readSegment picks the reader for a segment's kind
 * and falls back to the text reader; the text reader works word by word with a model it loads
 * once, and the math reader uses the vision model, which readers take in turns through a
 * VisionSlot. A reader whose model cannot be had switches itself off and from then on answers with
 * nothing, which is what lets readSegment go on to the text reader.
 */
#include "canvas/recognition/recognisers.h"

#include <iostream>
#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "app/platform/data_dir.h"
#include "app/platform/platform_utils.h"
#include "canvas/recognition/text_trim.h"

namespace plumo::canvas {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// A missing asset becomes an exception here, so a load fails with the path in its message.
std::string assetText(const std::string& path) {
  auto bytes = app::readFileBytes(path);
  if (!bytes) throw std::runtime_error(path + ": no such asset");
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// The arguments are taken by value so that they live in the coroutine while it is suspended,
// whatever the caller does with its own.
async::Task<std::optional<SegmentResult>> readSegment(Readers readers, InkSegment segment, app::StrokeList strokes) {
  const bool isText = segment.kind == SegmentKind::text;
  if (auto own = readers.find(segment.kind); own != readers.end() && own->second) {
    std::optional<SegmentResult> r = co_await own->second->recognise(segment, strokes);
    // An empty answer is final for text, as there is no other reader to ask. Any other kind goes
    // on to the text reader.
    if (r || isText) co_return r;
  }
  auto text = readers.find(SegmentKind::text);
  if (isText || text == readers.end() || !text->second) co_return std::nullopt;
  co_return co_await text->second->recognise(segment.routed(SegmentKind::text, segment.confidence), std::move(strokes));
}

std::string scriptName(bridge::InkScript script) {
  switch (script) {
    case bridge::InkScript::tamil:
      return "tamil";
    case bridge::InkScript::devanagari:
      return "devanagari";
    case bridge::InkScript::latin:
      break;
  }
  return "latin";
}

// Lets one holder in at a time and queues the rest in order of arrival.
async::Task<VisionSlot::Lease> VisionSlot::acquire() {
  if (held_) {
    auto [task, done] = async::makePending<void>();
    waiters_.push_back(std::move(done));
    co_await std::move(task);  // the lease is handed over still held
  } else {
    held_ = true;
  }
  co_return Lease(this);
}

// With someone waiting, held_ stays true and the slot passes straight to the first in the queue.
// Were it cleared, a newcomer could take the slot before the waiter resumed, and both would hold
// it.
void VisionSlot::release() {
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next.resolve();
}

// Both the directory and the script the engine reports must match, since the engine may have been
// given another model in the meantime. Call it with the slot held: it suspends between checking
// and loading, and another load could slip in there.
async::Task<void> VisionSlot::ensure(const std::string& dir, bridge::InkScript script) {
  const std::optional<std::string> engineScript = co_await app::inkvisionLoadedScript();
  if (loadedDir_ == dir && engineScript == scriptName(script)) co_return;
  // Forgotten before the load starts, so a load that throws does not leave the old directory
  // looking current.
  loadedDir_.reset();
  co_await app::inkvisionLoad(dir, script);
  loadedDir_ = dir;
}

CtcTextRecogniser::Assets CtcTextRecogniser::Assets::fromAssetsDir() {
  const std::string models = app::assetsDir() + "/models/";
  return {models + "tessary-text-ctc-v0.1.0.onnx", models + "tessary-text-ctc-v0.1.0.charset.txt",
          models + "tessary-charlm-order6-v0.1.0.json"};
}

CtcTextRecogniser::CtcTextRecogniser(Assets assets) : assets_(std::move(assets)) {}

async::Task<void> CtcTextRecogniser::load() {
  auto model = app::readFileBytes(assets_.model);
  if (!model) throw std::runtime_error(assets_.model + ": no such asset");
  const std::string charset = assetText(assets_.charset);
  const std::string lm = assetText(assets_.languageModel);
  co_await app::inkwriteLoad(*model, charset, lm);
}

// Loads at most once however many readings ask together: the first does the work and the others
// wait for its outcome. A failure is kept and thrown again on every later call, without another
// attempt.
async::Task<void> CtcTextRecogniser::ensureLoaded() {
  if (loaded_) co_return;
  if (loadError_) std::rethrow_exception(loadError_);
  if (loading_) {
    auto [task, done] = async::makePending<void>();
    loadWaiters_.push_back(std::move(done));
    co_await std::move(task);
    co_return;
  }
  loading_ = true;
  try {
    co_await load();
    loaded_ = true;
  } catch (...) {
    loadError_ = std::current_exception();
  }
  loading_ = false;
  // The list is moved out first, so waking a reading cannot disturb the loop. loaded_ or
  // loadError_ is set by now, and a reading that asks afresh gets its answer at once.
  auto waiters = std::move(loadWaiters_);
  for (auto& w : waiters) {
    if (loadError_) {
      w.reject(loadError_);
    } else {
      w.resolve();
    }
  }
  if (loadError_) std::rethrow_exception(loadError_);
}

async::Task<std::optional<SegmentResult>> CtcTextRecogniser::recognise(InkSegment segment, app::StrokeList strokes) {
  // Checked before loading, so a segment without points never costs a model load.
  if (disabled_ || !hasInk(segment, strokes)) co_return std::nullopt;
  std::string error;
  try {
    co_await ensureLoaded();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty() || !loaded_) {
    // Several readings can fail on the same load; only the first to get here prints the message.
    if (!disabled_) std::cout << "[recognition] text model unavailable on this platform: " << error << std::endl;
    disabled_ = true;
    co_return std::nullopt;
  }
  // Word by word: the reader's features hold no pen-up travel, so it cannot see the gap between
  // two words, and a line read whole comes back as one run of letters.
  const auto start = Clock::now();
  SegmentResult r{SegmentKind::text, segment.box, {}, {}, segment.strokeIds, kCtcLabel, {}, 0};
  for (const auto& word : wordStrokes(segment.strokeIndices, strokes)) {
    const InkInput own = inkInputForIndices(word, strokes);
    if (own.empty()) continue;
    bridge::Recognition reading = co_await app::inkwriteRecognize(own.points(), own.strokeLengths);
    // Frames are counted even when a word reads as blank, because elapsed covers the time spent on
    // it too.
    r.frames += static_cast<int>(reading.frames);
    std::string text = trimmed(reading.text);
    if (text.empty()) continue;
    r.text += (r.text.empty() ? "" : " ") + text;
    for (const auto& w : reading.words) {
      std::string piece = trimmed(w.text);
      if (piece.empty()) continue;
      // The model's y axis points up, so the box is flipped back to page units: y -50 with height
      // 20 spans -50 to -30, which on the page is top 30 and bottom 50.
      r.words.push_back({std::move(piece), InkBox{w.x, -(double(w.y) + double(w.height)), w.width, w.height}});
    }
  }
  r.elapsed = since(start);
  if (r.text.empty()) co_return std::nullopt;
  co_return r;
}

VisionMathRecogniser::VisionMathRecogniser(ModelStorePtr s, VisionSlotPtr slot, std::string label)
    : store(std::move(s)), modelVersion(std::move(label)), slot_(std::move(slot)) {}

bool VisionMathRecogniser::canRead() const { return !disabled_ && app::modelDirExists(store->directory()); }

async::Task<std::optional<SegmentResult>> VisionMathRecogniser::recognise(InkSegment segment, app::StrokeList strokes) {
  if (disabled_) co_return std::nullopt;
  const InkInput input = inkInputFor(segment, strokes);
  if (input.empty()) co_return std::nullopt;
  const std::string dir = store->directory();
  // Checked before queueing, so a reader without weights does not wait for the slot.
  if (!app::modelDirExists(dir)) {
    disabled_ = true;
    std::cout << "[recognition] vision weights not present at " << dir << std::endl;
    co_return std::nullopt;
  }
  // The lease is a local that lasts to the end of the reading. Readers sharing the slot therefore
  // cannot swap the model between ensure and the read.
  VisionSlot::Lease lease = co_await slot_->acquire();
  if (disabled_) co_return std::nullopt;  // a reading that waited for the slot may find it off
  std::string error;
  try {
    co_await slot_->ensure(dir, bridge::InkScript::latin);
  } catch (const std::exception& e) {
    error = e.what();
    // A failed load switches this reader off for good, including for readings still waiting for
    // the slot.
    disabled_ = true;
  }
  if (disabled_) {
    std::cout << "[recognition] vision model unavailable: " << error << std::endl;
    co_return std::nullopt;
  }
  // Timing starts after the wait and the load, so elapsed covers the reading alone.
  const auto start = Clock::now();
  bridge::InkVisionReading reading = co_await app::inkvisionRead(input.points(), input.strokeLengths);
  const auto elapsed = since(start);
  std::string text = trimmed(reading.text);
  if (text.empty()) co_return std::nullopt;
  // A reading cut off by the cap is logged but still returned.
  if (reading.hitTokenCap) std::cout << "[recognition] math reading hit the token cap: " << text << std::endl;
  co_return SegmentResult{SegmentKind::math, segment.box,  std::move(text), {},
                          segment.strokeIds, modelVersion, elapsed,         0};
}

}  // namespace plumo::canvas
