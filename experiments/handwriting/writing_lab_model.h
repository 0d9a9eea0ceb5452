// The writing lab without its screen: ink captured on a stopwatch, read 200 ms after each pen-up
// by the on-device recogniser, continued 600 ms after a reading by the local language model,
// whose first real word is written out as ghost ink beside the writing; and a second reading by a
// downloadable vision model, word group by word group. Every engine call goes through the page's
// engine interface; work begun before a pen-down, an Accept or a Clear changes nothing when it lands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "canvas/recognition/model_store.h"
#include "engine/bridge/records.h"
#include "experiments/handwriting/kinematics.h"

namespace plumo::experiments::handwriting {

using bridge::InkPoint;

// The engine calls of the page (the bridge's unless a test scripts them).
struct WritingLabEngine {
  std::function<async::Task<void>(std::vector<uint8_t> model, std::string charset, std::string charLm)> inkwriteLoad;
  std::function<async::Task<bridge::Recognition>(std::vector<InkPoint>, std::vector<uint32_t>)> inkwriteRecognize;
  std::function<async::Task<void>(std::string dir)> gemmaLoad;
  std::function<async::Task<std::string>(std::string prompt)> gemmaComplete;  // 8 new tokens
  std::function<async::Task<void>(std::string dir)> pelmorLoad;
  std::function<async::Task<std::vector<bridge::GhostStroke>>(std::string word)> pelmorStrokes;  // "en", 0.6
  std::function<async::Task<void>(std::string file)> inkscriptLoad;
  std::function<async::Task<bridge::ScriptGuess>(std::vector<InkPoint>, std::vector<uint32_t>)> inkscriptClassify;
  std::function<async::Task<void>(std::string dir, bridge::InkScript)> inkvisionLoad;
  std::function<async::Task<bridge::InkVisionReading>(std::vector<InkPoint>, std::vector<uint32_t>)> inkvisionRead;

  static WritingLabEngine bridge();
};

struct WritingLabSettings {
  std::string assetsDir;   // holds models/tessary-*
  std::string supportDir;  // holds models/gemma-3-270m and models/tarvish
  std::function<canvas::ModelStorePtr()> routerStore = canvas::scriptRouterStore;
  std::function<canvas::ModelStorePtr()> latinStore = canvas::latinVisionStore;
  std::function<canvas::ModelStorePtr(const std::string&)> storeForScript = canvas::storeForScript;
};

struct CapStroke {
  std::vector<Pt> points;
  std::vector<double> times;  // ms on the page's clock
};
using GhostInk = std::vector<std::vector<Pt>>;

struct ScreenRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The completion's first piece of at least 2 ASCII letters (others deleted), at most 12 of them.
std::optional<std::string> ghostWord(const std::string& completion);
// Generated strokes scaled to the ink's height, aligned with its top, 0.45 heights to its right.
GhostInk placeGhost(const std::vector<bridge::GhostStroke>& generated, const std::vector<CapStroke>& ink);
// A word box of the recogniser's y-up space on the surface.
ScreenRect boxToScreen(const bridge::WordBox& box);
// Points (y negated) and stroke lengths of the strokes at `indices` (sorted first).
std::pair<std::vector<InkPoint>, std::vector<uint32_t>> flatten(const std::vector<CapStroke>& strokes,
                                                                 std::vector<int> indices);

class WritingLabModel {
 public:
  using MicrosClock = std::function<int64_t()>;
  static constexpr async::Millis kRecognizeDelay{200}, kPredictDelay{600};

  WritingLabModel(WritingLabEngine engine, WritingLabSettings settings, MicrosClock clock,
                  async::Scheduler& scheduler = async::appScheduler());
  ~WritingLabModel();
  WritingLabModel(const WritingLabModel&) = delete;
  WritingLabModel& operator=(const WritingLabModel&) = delete;

  // Starts the three model loads (none waits for another).
  void open();

  void penDown(Pt p);
  void penMove(Pt p);
  void penUp();  // and cancel
  void accept();  // "Accept"
  void clear();   // "Clear"
  async::Task<void> fetchVision();  // "Fetch"

  // Painting and rebuilding.
  std::function<void()> onChange;
  int tick() const { return tick_; }

  // ---- what the page shows ----
  struct BannerText {
    enum Kind { error, loading, recognised, idle } kind;
    std::string text;
    std::string ghost;  // after the recognised text, a space in front
  };
  BannerText bannerText() const;
  // The banner's indicator: none, "accent" (recognising or ghost ink) or "teal" (completing).
  std::optional<std::string> busyColour() const;
  bool showsAccept() const { return !ghostStrokes_.empty(); }
  std::string visionCardText() const;
  bool visionCardIsError() const { return visionError_.has_value(); }
  bool showsFetch() const { return !reading_ && !visionReady_ && !fetching_; }
  bool visionReading() const { return reading_; }

  const std::vector<CapStroke>& strokes() const { return strokes_; }
  const GhostInk& ghostStrokes() const { return ghostStrokes_; }
  const std::optional<bridge::Recognition>& result() const { return result_; }
  const std::string& ghostText() const { return ghostText_; }
  const std::optional<std::string>& error() const { return error_; }
  bool loading() const { return loading_; }
  bool gemmaReady() const { return gemmaReady_; }
  bool pelmorReady() const { return pelmorReady_; }
  bool visionReady() const { return visionReady_; }
  int generation() const { return generation_; }

 private:
  async::Task<void> loadModel();
  async::Task<void> loadGemma();
  async::Task<void> loadPelmor();
  void addPoint(CapStroke& stroke, Pt p);
  double elapsedMs() const;
  void startClock();
  void scheduleRecognize();
  async::Task<void> recognize();
  void schedulePredict();
  async::Task<void> predict(std::string text);
  async::Task<void> renderGhostInk(std::string completion, int generation);
  void clearGhostInk(int generation);
  async::Task<void> readWithVision(int epoch);
  void raiseTick();
  void changed();

  WritingLabEngine engine_;
  WritingLabSettings settings_;
  MicrosClock micros_;
  async::Scheduler& scheduler_;

  std::vector<CapStroke> strokes_;
  std::optional<size_t> current_;
  std::optional<int64_t> clockStartUs_;
  async::Timer recognizeTimer_;
  async::Timer predictTimer_;
  int tick_ = 0;
  bool loading_ = true;
  std::optional<std::string> error_;
  bool recognizing_ = false;
  std::optional<bridge::Recognition> result_;
  bool gemmaReady_ = false;
  bool predicting_ = false;
  std::string ghostText_;
  bool pelmorReady_ = false;
  bool ghosting_ = false;
  GhostInk ghostStrokes_;
  int generation_ = 0;
  // Raised by Clear: a recognition or vision reading begun before it changes nothing.
  int epoch_ = 0;

  canvas::ModelStorePtr routerStore_;
  bool routerReady_ = false;
  std::string guessScript_ = "latin";
  double guessConfidence_ = 0;
  canvas::ModelStorePtr visionStore_;
  std::string visionScript_ = "latin";
  bool visionReady_ = false;
  bool fetching_ = false;
  bool reading_ = false;
  int fetchDone_ = 0, fetchTotal_ = 0;
  std::optional<std::string> visionError_;
  bool hasVision_ = false;
  std::string visionText_;
  int visionParts_ = 0;
  int visionTokens_ = 0;
  double visionFirstMs_ = 0, visionSecondMs_ = 0;
  bool visionCutOff_ = false;

  async::Liveness life_;
};

}  // namespace plumo::experiments::handwriting
