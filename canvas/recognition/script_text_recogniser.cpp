/*
 * Decides for each segment which reader gets its ink, and carries script guesses from the routing
 * step over to the reading step. routeForReaders comes first: it refines the routes, and
 * nonLatinIsText asks scriptOf about the maths segments, which leaves the answers in checked_.
 * recognise later takes a matching answer back out, or classifies afresh, and reads non-Latin ink
 * while holding a lease on the vision slot. Load failures are remembered in the object, so a
 * router or script model that failed once is not tried again and its ink goes to the CTC reader.
 */
#include "canvas/recognition/script_text_recogniser.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "app/bridge/engine_calls.h"
#include "app/platform/data_dir.h"
#include "canvas/recognition/text_trim.h"

namespace plumo::canvas {
namespace {

// Exact comparison, with no tolerance: it matches only when both inputs were built from the same
// unchanged strokes. The four-iterator form of std::equal also answers false for sample lists of
// different length.
bool sameInk(const InkInput& a, const InkInput& b) {
  return a.strokeLengths == b.strokeLengths &&
         std::equal(a.samples.begin(), a.samples.end(), b.samples.begin(), b.samples.end(),
                    [](const InkSampleXYT& p, const InkSampleXYT& q) { return p.x == q.x && p.y == q.y && p.t == q.t; });
}

// Any name other than the two listed maps to latin, so a new script needs a line here as well as
// in otherScriptReadable.
bridge::InkScript inkScriptOf(const std::string& script) {
  if (script == "tamil") return bridge::InkScript::tamil;
  if (script == "devanagari") return bridge::InkScript::devanagari;
  return bridge::InkScript::latin;
}

}  // namespace

ScriptTextRecogniser::ScriptTextRecogniser(VisionSlotPtr slot, CtcTextRecogniser::Assets ctcAssets,
                                           ModelStorePtr routerStore,
                                           std::function<ModelStorePtr(const std::string&)> storeFor)
    : ctc_(std::move(ctcAssets)),
      routerStore_(std::move(routerStore)),
      storeFor_(std::move(storeFor)),
      slot_(std::move(slot)) {}

// Settles routerReady_ or routerUnavailable_ once. It reports nothing and does not throw for a
// failed load, so callers test routerUnavailable_ after awaiting it.
async::Task<void> ScriptTextRecogniser::ensureRouter() {
  if (routerReady_ || routerUnavailable_) co_return;
  // A caller arriving during the load parks here instead of starting a second one, and is woken
  // once the outcome is known.
  if (routerPreparing_) {
    auto [task, done] = async::makePending<void>();
    routerWaiters_.push_back(std::move(done));
    co_await std::move(task);
    co_return;
  }
  // Set before the first wait below; otherwise another call could enter during that wait and load
  // the router too.
  routerPreparing_ = true;
  std::string error;
  try {
    if (!co_await app::inkscriptIsLoaded()) {
      // A downloaded router wins; until then the copy the app ships, if any.
      std::string path = routerStore_->directory() + "/router.onnx";
      if (!(co_await routerStore_->missing()).empty()) {
        auto shipped = routerStore_->shippedCopy("router.onnx");
        if (!shipped) throw std::runtime_error("router weights not downloaded");
        path = *shipped;
      }
      co_await app::inkscriptLoad(path);
    }
    routerReady_ = true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!routerReady_) {
    routerUnavailable_ = true;
    std::cout << "[recognition] script router unavailable: " << error << std::endl;
  }
  // Both outcome flags are final before anyone is woken, so a resumed waiter reads the true
  // result. Failure wakes the waiters as well, or they would hang.
  routerPreparing_ = false;
  auto waiters = std::move(routerWaiters_);
  for (auto& w : waiters) w.resolve();
}

async::Task<std::optional<ScriptClassification>> ScriptTextRecogniser::classify(const InkInput& input) {
  std::string error;
  try {
    bridge::ScriptGuess guess = co_await app::inkscriptClassify(input.points(), input.strokeLengths);
    co_return ScriptClassification{guess.confidence, guess.script};
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::cout << "[recognition] script classify failed: " << error << std::endl;
  co_return std::nullopt;
}

async::Task<std::optional<ScriptClassification>> ScriptTextRecogniser::scriptOf(InkSegment segment,
                                                                                app::StrokeList strokes) {
  if (routerUnavailable_) co_return std::nullopt;
  // Built before the wait on the router, so the answer is filed under the ink as it was when the
  // call began.
  const InkInput input = inkInputFor(segment, strokes);
  if (input.empty()) co_return std::nullopt;
  co_await ensureRouter();
  // Tested again because the wait above may have been the one in which the load failed.
  if (routerUnavailable_) co_return std::nullopt;
  std::optional<ScriptClassification> guess = co_await classify(input);
  // Replaces any earlier answer for the same ink, so checked_ holds at most one entry per ink.
  // When classification fails the old entry still goes and none is added, which makes recognise
  // classify again.
  std::erase_if(checked_, [&](const auto& c) { return sameInk(c.first, input); });
  if (guess) checked_.emplace_back(input, *guess);
  co_return guess;
}

ModelStorePtr ScriptTextRecogniser::storeOf(const std::string& script) {
  // The map entry is made even when storeFor_ is unset or returns null, so the factory is asked
  // once per script and a null answer is kept.
  auto [at, added] = stores_.try_emplace(script);
  if (added && storeFor_) at->second = storeFor_(script);
  return at->second;
}

// A cheap test that the model directory exists, not that its files are complete; ensureVision
// makes the full check before a reading.
bool ScriptTextRecogniser::otherScriptReadable() {
  for (const char* script : {"tamil", "devanagari"}) {
    if (unavailableScripts_.contains(script)) continue;
    ModelStorePtr store = storeOf(script);
    if (store && app::modelDirExists(store->directory())) return true;
  }
  return false;
}

// Called with the slot's lease held. Missing weights or a failed load put the script in
// unavailableScripts_, so later segments skip the attempt; a null store answers false without
// being recorded.
async::Task<bool> ScriptTextRecogniser::ensureVision(const std::string& script) {
  if (unavailableScripts_.contains(script)) co_return false;
  ModelStorePtr store = storeOf(script);
  if (!store) co_return false;
  std::string error;
  try {
    if (!(co_await store->missing()).empty()) {
      unavailableScripts_.insert(script);
      std::cout << "[recognition] " << script << " weights not downloaded" << std::endl;
      co_return false;
    }
    co_await slot_->ensure(store->directory(), inkScriptOf(script));
    co_return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  unavailableScripts_.insert(script);
  std::cout << "[recognition] " << script << " model unavailable: " << error << std::endl;
  co_return false;
}

// Needs the caller to hold the lease and to have made the script's model current, since
// inkvisionRead is not told which script to use. Words are read one after another, in the order
// wordStrokes gives them.
async::Task<std::optional<SegmentResult>> ScriptTextRecogniser::readByWord(const InkSegment& segment,
                                                                           const app::StrokeList& strokes,
                                                                           const std::string& script) {
  const std::vector<std::vector<int>> groups = wordStrokes(segment.strokeIndices, strokes);
  if (groups.empty()) co_return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  bool hitCap = false;
  std::vector<std::string> texts;
  std::vector<RecognisedWord> words;
  for (const auto& own : groups) {
    std::vector<InkBox> ownBoxes;
    for (int i : own) ownBoxes.push_back(*strokeBox(*strokes[i]));
    const InkInput input = inkInputForIndices(own, strokes);
    if (input.empty()) continue;
    bridge::InkVisionReading reading = co_await app::inkvisionRead(input.points(), input.strokeLengths);
    hitCap = hitCap || reading.hitTokenCap;
    std::string text = trimmed(reading.text);
    // A blank reading drops the word's text and box together, which keeps texts and words in step.
    if (text.empty()) continue;
    // Copied here before the next line moves the string away; the two lines cannot be swapped.
    texts.push_back(text);
    words.push_back({std::move(text), *unionBox(ownBoxes)});
  }
  if (texts.empty()) co_return std::nullopt;
  if (hitCap) std::cout << "[recognition] " << script << " reading hit the token cap" << std::endl;
  std::string joined;
  for (const auto& t : texts) joined += (joined.empty() ? "" : " ") + t;
  // Carries the stroke ids and box of the whole segment, even if some words read blank, so those
  // strokes count as covered by this result too.
  co_return SegmentResult{
      SegmentKind::text,
      segment.box,
      std::move(joined),
      std::move(words),
      segment.strokeIds,
      "tessary-" + script + "-v0.2.1",
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start),
      0};
}

async::Task<std::optional<SegmentResult>> ScriptTextRecogniser::recognise(InkSegment segment, app::StrokeList strokes) {
  if (routerUnavailable_) co_return co_await ctc_.recognise(std::move(segment), std::move(strokes));
  if (!hasInk(segment, strokes)) co_return std::nullopt;
  co_await ensureRouter();
  // Both conditions must hold before a classification is paid for.
  if (!routerUnavailable_ && otherScriptReadable()) {
    const InkInput input = inkInputFor(segment, strokes);  // the strokes are this call's own
    std::optional<ScriptClassification> guess;
    auto checked = std::find_if(checked_.begin(), checked_.end(), [&](const auto& c) { return sameInk(c.first, input); });
    if (checked != checked_.end()) {
      guess = checked->second;
      // Each kept answer serves one reading: a second reading of the same ink classifies again.
      checked_.erase(checked);
    } else {
      guess = co_await classify(input);
    }
    if (guess && guess->script != "latin") {
      // The lease lives to the end of this block, so it spans the model load and all the words. If
      // ensureVision answers false, the block ends and the lease is released before the CTC reader
      // starts.
      VisionSlot::Lease lease = co_await slot_->acquire();
      if (co_await ensureVision(guess->script)) co_return co_await readByWord(segment, strokes, guess->script);
    }
  }
  co_return co_await ctc_.recognise(std::move(segment), std::move(strokes));
}

async::Task<std::vector<InkSegment>> routeForReaders(std::vector<InkSegment> segments, app::StrokeList strokes,
                                                     ModelSegmentRouter& router, Readers readers) {
  auto math = readers.find(SegmentKind::math);
  if (math == readers.end() || !math->second || !math->second->canRead()) {
    co_await router.ensureLoaded();  // its availability is still learnt, and told, once
    co_return segments;
  }
  segments = co_await refineRoutes(std::move(segments), strokes, router);
  auto text = readers.find(SegmentKind::text);
  // A missing entry, a null reader or a reader of another type all give null here, and the refined
  // routes are then returned as they are.
  if (auto* script = text == readers.end() ? nullptr : dynamic_cast<ScriptTextRecogniser*>(text->second.get()))
    segments = co_await nonLatinIsText(std::move(segments), std::move(strokes), *script);
  co_return segments;
}

async::Task<std::vector<InkSegment>> nonLatinIsText(std::vector<InkSegment> segments, app::StrokeList strokes,
                                                    ScriptTextRecogniser& reader) {
  bool anyMath = false;
  for (const auto& s : segments) anyMath = anyMath || s.kind == SegmentKind::math;
  if (!anyMath) co_return segments;
  // Clears answers left from an earlier pass before this one adds its own.
  reader.forgetChecks();
  for (InkSegment& s : segments) {
    if (s.kind != SegmentKind::math) continue;
    auto guess = co_await reader.scriptOf(s, strokes);
    // The two probabilities are not weighed against each other: Tamil at 0.96 overrules maths at
    // 0.99, while Tamil at 0.94 leaves the segment alone. Exactly 0.95 is enough.
    if (!guess || guess->script == "latin" || guess->confidence < 0.95) continue;
    char line[256];
    std::snprintf(line, sizeof line, " p=%.3f overrules math p=%.3f — sent to text", guess->confidence, s.confidence);
    std::cout << "[recognition] " << guess->script << line << std::endl;
    // Keeps the confidence of the maths route, not the script guess, so a text segment from here
    // may carry a maths probability.
    s = s.routed(SegmentKind::text, s.confidence);
  }
  co_return segments;
}

}  // namespace plumo::canvas
