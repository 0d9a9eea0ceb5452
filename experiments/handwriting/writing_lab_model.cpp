/*
 * Takes pen strokes in and produces recognised text, a ghost continuation and a vision reading
 * through asynchronous engine calls. Pen-up or an accepted ghost starts a delay timer; recognition
 * then schedules a prediction and runs the vision pass, and the prediction goes on to ghost ink.
 * Work in flight is matched against two counters: epoch_ moves on clear, generation_ on pen-down,
 * accept, clear and each new prediction, and results from an older count are dropped. Engine
 * awaits go through life_, which the destructor revokes.
 */
#include "experiments/handwriting/writing_lab_model.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "canvas/recognition/ink_geometry.h"

namespace plumo::experiments::handwriting {

namespace {

// An empty string counts as blank, so an empty recognition asks for no prediction.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Bytes of multi-byte UTF-8 characters fail this test, so ghostWord drops accented letters.
bool asciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Names other than the two tested fall back to latin.
bridge::InkScript inkScriptOf(const std::string& name) {
  if (name == "tamil") return bridge::InkScript::tamil;
  if (name == "devanagari") return bridge::InkScript::devanagari;
  return bridge::InkScript::latin;
}

std::string readText(const std::string& path) {
  auto bytes = app::readFileBytes(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return std::string(bytes->begin(), bytes->end());
}

std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }

}  // namespace

// The model calls its engines only through these callables, so a differently filled
// WritingLabEngine can replace the bridge without touching the model.
WritingLabEngine WritingLabEngine::bridge() {
  WritingLabEngine e;
  e.inkwriteLoad = [](std::vector<uint8_t> model, std::string charset, std::string lm) {
    return app::inkwriteLoad(model, charset, lm);
  };
  e.inkwriteRecognize = [](std::vector<InkPoint> p, std::vector<uint32_t> l) { return app::inkwriteRecognize(p, l); };
  e.gemmaLoad = [](std::string dir) { return app::gemmaLoad(dir); };
  e.gemmaComplete = [](std::string prompt) { return app::gemmaComplete(prompt); };
  e.pelmorLoad = [](std::string dir) { return app::pelmorLoad(dir); };
  e.pelmorStrokes = [](std::string word) { return app::pelmorStrokes(word); };
  e.inkscriptLoad = [](std::string file) { return app::inkscriptLoad(file); };
  e.inkscriptClassify = [](std::vector<InkPoint> p, std::vector<uint32_t> l) { return app::inkscriptClassify(p, l); };
  e.inkvisionLoad = [](std::string dir, bridge::InkScript s) { return app::inkvisionLoad(dir, s); };
  e.inkvisionRead = [](std::vector<InkPoint> p, std::vector<uint32_t> l) { return app::inkvisionRead(p, l); };
  return e;
}

// Strips each whitespace-separated run to its ASCII letters and takes the first with at least two,
// cut to 12. For " a 3rd day" the run "a" is too short and the result is "rd".
std::optional<std::string> ghostWord(const std::string& completion) {
  size_t i = 0;
  while (i < completion.size()) {
    while (i < completion.size() && std::isspace(static_cast<unsigned char>(completion[i]))) ++i;
    std::string letters;
    while (i < completion.size() && !std::isspace(static_cast<unsigned char>(completion[i]))) {
      if (asciiLetter(static_cast<unsigned char>(completion[i]))) letters += completion[i];
      ++i;
    }
    if (letters.size() >= 2) return letters.substr(0, 12);
  }
  return std::nullopt;
}

GhostInk placeGhost(const std::vector<bridge::GhostStroke>& generated, const std::vector<CapStroke>& ink) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double gx0 = inf, gx1 = -inf, gy0 = inf, gy1 = -inf;
  for (const auto& s : generated)
    for (const auto& p : s.points) {
      gx0 = std::min(gx0, double(p.x));
      gx1 = std::max(gx1, double(p.x));
      gy0 = std::min(gy0, double(p.y));
      gy1 = std::max(gy1, double(p.y));
    }
  // Written as a negation so that it also catches input without points, where the bounds are still
  // infinite, as well as a flat shape that would divide by zero below.
  if (!(gy1 > gy0)) return {};
  double ix1 = -inf, iy0 = inf, iy1 = -inf;
  for (const auto& s : ink)
    for (const auto& p : s.points) {
      ix1 = std::max(ix1, p.x);
      iy0 = std::min(iy0, p.y);
      iy1 = std::max(iy1, p.y);
    }
  if (!(iy1 > iy0)) return {};
  // Matches the ghost's height to the ink's and leaves a gap of 0.45 heights. Ink from y 100 to
  // 140 with its right edge at 300 and a generated height of 20 gives scale 2, left 318, top 100.
  const double scale = (iy1 - iy0) / (gy1 - gy0), left = ix1 + 0.45 * (iy1 - iy0), top = iy0;
  GhostInk out;
  for (const auto& s : generated) {
    std::vector<Pt> placed;
    for (const auto& p : s.points) placed.push_back({left + (p.x - gx0) * scale, top + (p.y - gy0) * scale});
    out.push_back(std::move(placed));
  }
  return out;
}

// Negating y swaps the lower and upper edges: a box at y -140 with height 40 spans 100 to 140 on
// screen. This undoes the y flip made in flatten.
ScreenRect boxToScreen(const bridge::WordBox& b) { return {b.x, -(b.y + b.height), b.x + b.width, -b.y}; }

std::pair<std::vector<InkPoint>, std::vector<uint32_t>> flatten(const std::vector<CapStroke>& strokes,
                                                                 std::vector<int> indices) {
  // Restores writing order inside a group, whatever order the caller listed it in; the list is
  // this function's own copy.
  std::sort(indices.begin(), indices.end());
  std::pair<std::vector<InkPoint>, std::vector<uint32_t>> out;
  for (int i : indices) {
    const CapStroke& s = strokes.at(static_cast<size_t>(i));
    // The lengths are what separates the strokes again: strokes of 3 and 2 points become five
    // points and the lengths 3 and 2.
    out.second.push_back(static_cast<uint32_t>(s.points.size()));
    for (size_t k = 0; k < s.points.size(); ++k)
      out.first.push_back({static_cast<float>(s.points[k].x), static_cast<float>(-s.points[k].y), s.times[k]});
  }
  return out;
}

// The stores are made from the settings_ member because the parameter has been moved from, so
// settings_ must be declared before them in the class.
WritingLabModel::WritingLabModel(WritingLabEngine engine, WritingLabSettings settings, MicrosClock clock,
                                 async::Scheduler& scheduler)
    : engine_(std::move(engine)),
      settings_(std::move(settings)),
      micros_(std::move(clock)),
      scheduler_(scheduler),
      recognizeTimer_(scheduler),
      predictTimer_(scheduler),
      routerStore_(settings_.routerStore()),
      visionStore_(settings_.latinStore()) {}

// The timer callbacks capture this, so both timers have to be cancelled before the members are
// destroyed.
WritingLabModel::~WritingLabModel() {
  life_.revoke();
  recognizeTimer_.cancel();
  predictTimer_.cancel();
}

// The three loads are started independently. A failure in either ghost model only switches that
// feature off, while a recogniser failure is shown in the banner.
void WritingLabModel::open() {
  (void)loadModel();
  (void)loadGemma();
  (void)loadPelmor();
}

void WritingLabModel::changed() {
  if (onChange) onChange();
}

// Used when the drawn strokes change; changes of status alone call changed() directly.
void WritingLabModel::raiseTick() {
  ++tick_;
  changed();
}

// Recognition is refused while loading_ is set, so both outcomes have to clear it. A failure
// leaves error_ set, which also holds recognition back.
async::Task<void> WritingLabModel::loadModel() {
  try {
    const std::string dir = settings_.assetsDir + "/models/";
    auto model = app::readFileBytes(dir + "tessary-text-ctc-v0.1.0.onnx");
    if (!model) throw std::runtime_error("cannot read " + dir + "tessary-text-ctc-v0.1.0.onnx");
    std::string charset = readText(dir + "tessary-text-ctc-v0.1.0.charset.txt");
    std::string lm = readText(dir + "tessary-charlm-order6-v0.1.0.json");
    co_await life_.guard(engine_.inkwriteLoad(std::move(*model), std::move(charset), std::move(lm)));
    loading_ = false;
  } catch (const std::exception& e) {
    loading_ = false;
    error_ = std::string("load: ") + e.what();
  }
  changed();
}

async::Task<void> WritingLabModel::loadGemma() {
  const std::string dir = settings_.supportDir + "/models/gemma-3-270m";
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  if (!std::filesystem::is_directory(dir, ec)) {
    app::printLine("[WritingLab] gemma model not found at " + dir + " \u2014 ghost text off");
    co_return;
  }
  try {
    co_await life_.guard(engine_.gemmaLoad(dir));
    gemmaReady_ = true;
  } catch (const std::exception& e) {
    app::printLine(std::string("[WritingLab] gemma load failed: ") + e.what());
  }
}

async::Task<void> WritingLabModel::loadPelmor() {
  const std::string dir = settings_.supportDir + "/models/tarvish";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    app::printLine("[WritingLab] tarvish model not found at " + dir + " \u2014 ghost ink off");
    co_return;
  }
  try {
    co_await life_.guard(engine_.pelmorLoad(dir));
    // Set only after the load succeeds; until then renderGhostInk returns at once and predictions
    // stay text only.
    pelmorReady_ = true;
  } catch (const std::exception& e) {
    app::printLine(std::string("[WritingLab] pelmor load failed: ") + e.what());
  }
}

double WritingLabModel::elapsedMs() const {
  return clockStartUs_ ? static_cast<double>(micros_() - *clockStartUs_) / 1000.0 : 0.0;
}

void WritingLabModel::startClock() {
  // Started once and kept running across strokes, so point times include the pauses between
  // strokes. Only clear() resets it.
  if (!clockStartUs_) clockStartUs_ = micros_();
}

void WritingLabModel::addPoint(CapStroke& stroke, Pt p) {
  stroke.points.push_back(p);
  stroke.times.push_back(elapsedMs());
}

void WritingLabModel::penDown(Pt p) {
  startClock();
  predictTimer_.cancel();
  // Makes a prediction still in flight stale, so its ghost cannot appear over fresh ink.
  ++generation_;
  if (!ghostText_.empty() || !ghostStrokes_.empty()) {
    ghostText_.clear();
    ghostStrokes_.clear();
  }
  strokes_.emplace_back();
  addPoint(strokes_.back(), p);
  // Kept as an index, since growing strokes_ may move its elements and would invalidate a pointer.
  current_ = strokes_.size() - 1;
  raiseTick();
}

void WritingLabModel::penMove(Pt p) {
  if (!current_) return;
  addPoint(strokes_[*current_], p);
  raiseTick();
}

void WritingLabModel::penUp() {
  current_.reset();
  scheduleRecognize();
}

void WritingLabModel::scheduleRecognize() {
  recognizeTimer_.start(kRecognizeDelay, [this] { (void)recognize(); });
}

// Sends all the ink each time, not just the newest stroke, so a result replaces the previous one
// as a whole.
async::Task<void> WritingLabModel::recognize() {
  if (loading_ || error_ || recognizing_) co_return;
  std::vector<int> all;
  for (size_t i = 0; i < strokes_.size(); ++i)
    if (!strokes_[i].points.empty()) all.push_back(static_cast<int>(i));
  if (all.empty()) co_return;
  auto [points, lengths] = flatten(strokes_, all);
  // Remembered before the await: a clear() during the call moves epoch_, and both the result and
  // any error are then dropped.
  const int epoch = epoch_;
  recognizing_ = true;
  changed();
  try {
    bridge::Recognition r = co_await life_.guard(engine_.inkwriteRecognize(std::move(points), std::move(lengths)));
    if (epoch == epoch_) {
      result_ = std::move(r);
      schedulePredict();
    }
  } catch (const std::exception& e) {
    if (epoch == epoch_) error_ = std::string("recognize: ") + e.what();
  }
  // Reset whatever the epoch, or a clear() during the call would block all later passes.
  recognizing_ = false;
  changed();
  // Runs after the text result has been published, so the slower reading does not hold it back,
  // and runs even if recognition failed.
  if (epoch == epoch_) co_await life_.guard(readWithVision(epoch));
}

void WritingLabModel::schedulePredict() {
  predictTimer_.start(kPredictDelay, [this] {
    // Reads result_ when the timer fires, not when it was set, so a clear() in between leaves a
    // blank text and no prediction.
    std::string text = result_ ? result_->text : "";
    if (!blank(text)) (void)predict(std::move(text));
  });
}

async::Task<void> WritingLabModel::predict(std::string text) {
  if (!gemmaReady_ || blank(text)) co_return;
  // Taking a new number makes earlier predictions stale, so only the latest may write the ghost.
  const int generation = ++generation_;
  predicting_ = true;
  changed();
  try {
    std::string completion = co_await life_.guard(engine_.gemmaComplete(std::move(text)));
    if (generation == generation_) {
      ghostText_ = completion;
      changed();
      // Guarded too: a page closed meanwhile cancels the ink, and nothing here may run after that.
      co_await life_.guard(renderGhostInk(std::move(completion), generation));
    }
  } catch (const std::exception&) {
    // A failed prediction just removes the ghost text; neither the banner nor the log reports it.
    if (generation == generation_) ghostText_.clear();
  }
  if (generation == generation_) {
    predicting_ = false;
    changed();
  }
}

void WritingLabModel::clearGhostInk(int generation) {
  if (generation != generation_) return;
  ghostStrokes_.clear();
  raiseTick();
}

async::Task<void> WritingLabModel::renderGhostInk(std::string completion, int generation) {
  if (!pelmorReady_) co_return;
  auto word = ghostWord(completion);
  // A completion without a usable word removes older ghost ink but leaves the ghost text in place.
  if (!word) {
    clearGhostInk(generation);
    co_return;
  }
  ghosting_ = true;
  changed();
  try {
    auto generated = co_await life_.guard(engine_.pelmorStrokes(*word));
    if (generation == generation_) {
      // Placed against the ink as it is now. The unchanged generation means that no pen-down,
      // accept or clear has happened since the prediction began.
      ghostStrokes_ = placeGhost(generated, strokes_);
      raiseTick();
    }
  } catch (const std::exception&) {
    clearGhostInk(generation);
  }
  if (generation == generation_) {
    ghosting_ = false;
    changed();
  }
}

void WritingLabModel::accept() {
  if (ghostStrokes_.empty()) return;
  startClock();
  const double t = elapsedMs();
  // Counts on across strokes, so the made-up times keep rising 8 ms per point: a first stroke of
  // three points gets t, t + 8 and t + 16, and the next starts at t + 24.
  int k = 0;
  for (const auto& g : ghostStrokes_) {
    if (g.empty()) continue;
    CapStroke s;
    for (const auto& p : g) {
      s.points.push_back(p);
      s.times.push_back(t + 8.0 * k++);
    }
    strokes_.push_back(std::move(s));
  }
  ghostStrokes_.clear();
  ghostText_.clear();
  raiseTick();
  // Drops predictions made for the text before the accepted word. The recognition scheduled below
  // covers the enlarged ink and leads to the next prediction.
  predictTimer_.cancel();
  ++generation_;
  scheduleRecognize();
}

void WritingLabModel::clear() {
  recognizeTimer_.cancel();
  strokes_.clear();
  current_.reset();
  result_.reset();
  ghostText_.clear();
  ghostStrokes_.clear();
  error_.reset();
  // The next pen-down restarts the clock, so new ink is timed from 0 again.
  clockStartUs_.reset();
  // Both counters must move: generation_ discards ghosts in flight, epoch_ discards recognitions
  // and readings.
  ++generation_;
  ++epoch_;
  raiseTick();
}

async::Task<void> WritingLabModel::fetchVision() {
  if (fetching_) co_return;
  fetching_ = true;
  visionError_.reset();
  fetchDone_ = fetchTotal_ = 0;
  changed();
  try {
    // The router is fetched and loaded once; later fetches for another script skip straight to the
    // vision model.
    if (!routerReady_) {
      if (!co_await life_.guard(routerStore_->fetch())) throw std::runtime_error("router download failed");
      co_await life_.guard(engine_.inkscriptLoad(routerStore_->directory() + "/router.onnx"));
      routerReady_ = true;
    }
    // Wrapped by life_ because the callback captures this and is handed to a store that works
    // across awaits.
    auto progress = life_.bind([this](int done, int total) {
      fetchDone_ = done;
      fetchTotal_ = total;
      changed();
    });
    if (!co_await life_.guard(visionStore_->fetch(progress)))
      throw std::runtime_error("download failed \u2014 see the log for which file");
    // Store and script may have been switched by readWithVision, so this loads the model the last
    // guess asked for.
    co_await life_.guard(engine_.inkvisionLoad(visionStore_->directory(), inkScriptOf(visionScript_)));
    visionReady_ = true;
  } catch (const std::exception& e) {
    visionError_ = e.what();
  }
  fetching_ = false;
  changed();
}

async::Task<void> WritingLabModel::readWithVision(int epoch) {
  if (!visionReady_ || reading_) co_return;
  // A copy, because strokes_ can change during the awaits below. Dropping empty strokes here keeps
  // the indices of ink and boxes in step.
  std::vector<CapStroke> ink;
  for (const auto& s : strokes_)
    if (!s.points.empty()) ink.push_back(s);
  if (ink.empty()) co_return;
  std::vector<canvas::InkBox> boxes;
  std::vector<int> all;
  for (const auto& s : ink) {
    // Starts from the first point, which exists because empty strokes were left out. A
    // single-point stroke gives a box of zero width and height.
    double x0 = s.points[0].x, x1 = x0, y0 = s.points[0].y, y1 = y0;
    for (const auto& p : s.points) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    all.push_back(static_cast<int>(boxes.size()));
    boxes.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  reading_ = true;
  changed();
  try {
    bool readOn = true;
    if (routerReady_) {
      auto [points, lengths] = flatten(ink, all);
      bridge::ScriptGuess guess = co_await life_.guard(engine_.inkscriptClassify(std::move(points), std::move(lengths)));
      guessScript_ = guess.script;
      guessConfidence_ = guess.confidence;
      // The loaded model reads one script, so a different guess needs another store and a model
      // load before reading.
      if (guess.script != visionScript_) {
        canvas::ModelStorePtr store = settings_.storeForScript(guess.script);
        if (!store) {
          visionError_ = "no recogniser for " + guess.script;
          readOn = false;
        } else if (!co_await life_.guard(store->isReady())) {
          visionError_ = guess.script + " needs its model \u2014 press Fetch";
          // Points the next fetch at the missing model. Clearing visionReady_ stops further vision
          // passes until that fetch succeeds.
          visionStore_ = store;
          visionScript_ = guess.script;
          visionReady_ = false;
          readOn = false;
        } else {
          // Loaded before the two fields change, so if the load throws they still name the
          // previous script and its store.
          co_await life_.guard(engine_.inkvisionLoad(store->directory(), inkScriptOf(guess.script)));
          visionStore_ = store;
          visionScript_ = guess.script;
        }
      }
    }
    if (readOn) {
      std::vector<std::string> texts;
      int tokens = 0;
      double first = 0, second = 0;
      bool cutOff = false;
      auto groups = canvas::wordGroups(boxes);
      // Each word group is read on its own; token counts and times are summed, and one capped
      // group marks the whole reading as cut off.
      for (const auto& group : groups) {
        auto [points, lengths] = flatten(ink, group);
        bridge::InkVisionReading r = co_await life_.guard(engine_.inkvisionRead(std::move(points), std::move(lengths)));
        if (!r.text.empty()) texts.push_back(r.text);
        tokens += static_cast<int>(r.tokenCount);
        first += r.encodeMs;
        second += r.decodeMs;
        cutOff |= r.hitTokenCap;
      }
      // A reading of ink that has since been cleared is thrown away.
      if (epoch == epoch_) {
        // Counts all groups, including those that gave no text.
        visionParts_ = static_cast<int>(groups.size());
        visionText_.clear();
        for (size_t i = 0; i < texts.size(); ++i) visionText_ += (i ? " " : "") + texts[i];
        visionTokens_ = tokens;
        visionFirstMs_ = first;
        visionSecondMs_ = second;
        visionCutOff_ = cutOff;
        hasVision_ = true;
        visionError_.reset();  // a reading that completes supersedes an earlier failure
      }
    }
  } catch (const std::exception& e) {
    visionError_ = e.what();
  }
  reading_ = false;
  changed();
}

// The order sets the priority: an error hides everything else, and loading hides any result.
WritingLabModel::BannerText WritingLabModel::bannerText() const {
  if (error_) return {BannerText::error, *error_, ""};
  if (loading_) return {BannerText::loading, "Loading recognizer\u2026", ""};
  if (result_ && !result_->text.empty()) {
    std::string ghost;
    // Ensures a space between text and ghost: "world" becomes " world", while " world" is kept as
    // it is.
    if (!ghostText_.empty()) ghost = ghostText_[0] == ' ' ? ghostText_ : " " + ghostText_;
    return {BannerText::recognised, result_->text, ghost};
  }
  return {BannerText::idle, "Write a line \u2014 recognition runs on pen-up.", ""};
}

std::optional<std::string> WritingLabModel::busyColour() const {
  // Ghost ink is made inside a running prediction, so both flags are set then and this one has to
  // be tested first.
  if (ghosting_) return "accent";
  if (predicting_) return "teal";
  if (recognizing_) return "accent";
  return std::nullopt;
}

// An error wins over progress, and progress over readiness. A confidence of 0.934 is shown as 93%.
std::string WritingLabModel::visionCardText() const {
  if (visionError_) return *visionError_;
  if (fetching_) {
    // The total stays 0 until the vision store reports progress; the router download passes no
    // callback, so the size message below shows during it.
    if (fetchTotal_ > 0) return "Fetching " + std::to_string(fetchDone_) + " of " + std::to_string(fetchTotal_) + " files\u2026";
    return "Fetching 27 MB\u2026";
  }
  if (!visionReady_) return "Vision model not downloaded (27 MB)";
  if (hasVision_) {
    std::string s = guessScript_ + " " + whole(guessConfidence_ * 100) + "%, " + std::to_string(visionParts_) + " " +
                    (visionParts_ == 1 ? "part" : "parts") + ", " + whole(visionFirstMs_) + " + " + whole(visionSecondMs_) +
                    " ms, " + std::to_string(visionTokens_) + " tok";
    if (!visionText_.empty()) return visionText_ + "   \u00b7   " + s + (visionCutOff_ ? " \u00b7 cut off" : "");
    return "read nothing (" + s + ")";
  }
  return "Loaded \u2014 write something";
}

}  // namespace plumo::experiments::handwriting
