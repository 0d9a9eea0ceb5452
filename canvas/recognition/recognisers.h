// The reader contract and its result records, the engine's one vision slot shared by the maths
// and script readers, the CTC text reader (app assets) and the maths reader (downloaded digits
// model). A reader whose model cannot be loaded prints one line and stays off for the run.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "canvas/recognition/ink_input.h"
#include "canvas/recognition/model_store.h"
#include "canvas/recognition/segmentation.h"
#include "engine/bridge/records.h"

namespace plumo::canvas {

inline constexpr const char* kCtcLabel = "tessary-text-ctc-v0.1.0+charlm6";
inline constexpr const char* kMathLabel = "tessary-latin-v0.2.1";

struct RecognisedWord {
  std::string text;
  InkBox box;
};

struct SegmentResult {
  SegmentKind kind = SegmentKind::text;
  InkBox box;
  std::string text;
  std::vector<RecognisedWord> words;
  std::vector<int> strokeIds;
  std::string modelVersion;
  std::chrono::microseconds elapsed{0};
  int frames = 0;
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // The strokes are the page's list as the pass saw it (a stable snapshot).
  virtual async::Task<std::optional<SegmentResult>> recognise(InkSegment segment, app::StrokeList strokes) = 0;
  // False while every reading would answer none (its model is not there, or is off for the run).
  virtual bool canRead() const { return true; }
};
using RecogniserPtr = std::shared_ptr<Recogniser>;
using Readers = std::map<SegmentKind, RecogniserPtr>;

// The segment read by the reader of its route. Ink the maths reader gives no reading for (no
// maths model installed, or writing the router took for maths) is read by the text reader, so a
// line of words is never left without a row. Readers' errors pass to the caller.
async::Task<std::optional<SegmentResult>> readSegment(Readers readers, InkSegment segment, app::StrokeList strokes);

// The engine holds one vision model. Every check, load and read holds this lock, which also
// records the directory last loaded: the maths and Latin word models both answer "latin".
class VisionSlot {
 public:
  class Lease {
   public:
    explicit Lease(VisionSlot* s) : slot_(s) {}
    Lease(Lease&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
    Lease(const Lease&) = delete;
    ~Lease() {
      if (slot_) slot_->release();
    }

   private:
    VisionSlot* slot_;
  };
  async::Task<Lease> acquire();
  // Loads `dir` for `script` unless it is what the engine holds already. Hold a lease.
  async::Task<void> ensure(const std::string& dir, bridge::InkScript script);
  const std::optional<std::string>& loadedDir() const { return loadedDir_; }

 private:
  void release();
  bool held_ = false;
  std::deque<async::Completer<void>> waiters_;
  std::optional<std::string> loadedDir_;
};
using VisionSlotPtr = std::shared_ptr<VisionSlot>;

std::string scriptName(bridge::InkScript script);

class CtcTextRecogniser : public Recogniser {
 public:
  // Asset paths of the model, its character set and its order-6 character language model.
  struct Assets {
    std::string model, charset, languageModel;
    static Assets fromAssetsDir();
  };
  explicit CtcTextRecogniser(Assets assets = Assets::fromAssetsDir());
  async::Task<std::optional<SegmentResult>> recognise(InkSegment segment, app::StrokeList strokes) override;
  // The one load, shared by every caller; rethrows its error to each.
  async::Task<void> ensureLoaded();
  bool disabled() const { return disabled_; }

 private:
  async::Task<void> load();
  Assets assets_;
  bool disabled_ = false;
  bool loaded_ = false;
  bool loading_ = false;
  std::exception_ptr loadError_;
  std::vector<async::Completer<void>> loadWaiters_;
};

class VisionMathRecogniser : public Recogniser {
 public:
  VisionMathRecogniser(ModelStorePtr store, VisionSlotPtr slot, std::string modelVersion = kMathLabel);
  async::Task<std::optional<SegmentResult>> recognise(InkSegment segment, app::StrokeList strokes) override;
  bool canRead() const override;
  const ModelStorePtr store;
  const std::string modelVersion;

 private:
  VisionSlotPtr slot_;
  bool disabled_ = false;
};

}  // namespace plumo::canvas
