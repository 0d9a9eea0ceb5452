// The text reader the service registers: a downloaded script classifier sends Latin writing to
// the CTC reader and Tamil or Devanagari writing, word by word, to the vision reader with that
// script's model. Anything missing or failing falls back to the CTC reader. The same classifier
// keeps non-Latin writing off the maths route (nonLatinIsText).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "canvas/recognition/recognisers.h"

namespace plumo::canvas {

struct ScriptClassification {
  double confidence = 0;
  std::string script;
};

class ScriptTextRecogniser : public Recogniser {
 public:
  ScriptTextRecogniser(VisionSlotPtr slot,
                       CtcTextRecogniser::Assets ctcAssets = CtcTextRecogniser::Assets::fromAssetsDir(),
                       ModelStorePtr routerStore = scriptRouterStore(),
                       std::function<ModelStorePtr(const std::string&)> storeFor = storeForScript);
  async::Task<std::optional<SegmentResult>> recognise(InkSegment segment, app::StrokeList strokes) override;
  // Kept for the segment's reading in the same pass; forgetChecks() begins a pass's checks.
  async::Task<std::optional<ScriptClassification>> scriptOf(InkSegment segment, app::StrokeList strokes);
  void forgetChecks() { checked_.clear(); }
  CtcTextRecogniser& ctc() { return ctc_; }

 private:
  async::Task<void> ensureRouter();
  async::Task<bool> ensureVision(const std::string& script);
  ModelStorePtr storeOf(const std::string& script);
  // Whether a Tamil or Devanagari reader may be on disk. While none is, every classification
  // would end in the CTC reader, so none is made (one costs about a third of a line's reading).
  bool otherScriptReadable();
  async::Task<std::optional<SegmentResult>> readByWord(const InkSegment& segment, const app::StrokeList& strokes,
                                                       const std::string& script);
  async::Task<std::optional<ScriptClassification>> classify(const InkInput& input);

  // The maths route's check's answers in this pass, each for the one reading that may follow: a
  // segment the check sent to text, or one the maths reader gave no reading, is read here about
  // the same ink, and a classification costs a third of a line's reading.
  std::vector<std::pair<InkInput, ScriptClassification>> checked_;

  CtcTextRecogniser ctc_;
  ModelStorePtr routerStore_;
  std::function<ModelStorePtr(const std::string&)> storeFor_;
  VisionSlotPtr slot_;
  bool routerUnavailable_ = false;
  bool routerReady_ = false;
  bool routerPreparing_ = false;
  std::vector<async::Completer<void>> routerWaiters_;
  std::set<std::string> unavailableScripts_;
  std::map<std::string, ModelStorePtr> stores_;
};

// Maths segments the classifier is at least 0.95 sure are written in a non-Latin script become
// text segments; the rest pass unchanged, in order.
async::Task<std::vector<InkSegment>> nonLatinIsText(std::vector<InkSegment> segments, app::StrokeList strokes,
                                                    ScriptTextRecogniser& reader);

// The routes segments are read by: the router's refinement, then nonLatinIsText when the text
// reader is a ScriptTextRecogniser. Both only choose between the maths and the text reader, so
// while no maths reader can read (readSegment reads its segments as text) neither is run.
async::Task<std::vector<InkSegment>> routeForReaders(std::vector<InkSegment> segments, app::StrokeList strokes,
                                                     ModelSegmentRouter& router, Readers readers);

}  // namespace plumo::canvas
