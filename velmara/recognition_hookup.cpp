#include "velmara/recognition_hookup.h"

#include <string>
#include <vector>

#include "app/log/log.h"
#include "app/state/app_state_ruvo.h"
#include "canvas/recognition/script_text_recogniser.h"
#include "canvas/recognition/segmentation.h"

namespace plumo::app {
namespace {

// What AppState.recognition holds: the service once made, and what it is to be made with.
struct RecognitionSlot {
  std::optional<canvas::DeviceSignals> signals;
  std::shared_ptr<canvas::RecognitionService> service;
  // The maths reader's files: one store for the reader and the "Reading maths" preference.
  canvas::ModelStorePtr mathStore = canvas::mathVisionStore();
};

RecognitionSlot& slotOf(AppState& state) {
  if (!state.recognition) state.recognition = std::make_shared<RecognitionSlot>();
  return *std::static_pointer_cast<RecognitionSlot>(state.recognition);
}

std::shared_ptr<canvas::RecognitionService> makeService(AppState& state, std::optional<canvas::DeviceSignals> signals) {
  AppState* s = &state;
  auto host = std::make_shared<canvas::StorageRecognitionHost>();
  host->strokesFor = [s](int page) -> std::optional<StrokeList> {
    auto it = s->strokesByPage.find(page);
    if (it == s->strokesByPage.end()) return std::nullopt;
    return it->second;
  };
  host->now = [s] { return s->nowMillis(); };
  // A notebook switch waits for a recognition write as for a stroke write.
  std::shared_ptr<WriteTracker> writes = s->writeTracker();
  host->writeBegan = [writes] { writes->begin(); };
  host->writeEnded = [writes] { writes->end(); };
  auto vision = std::make_shared<canvas::VisionSlot>();
  std::map<canvas::SegmentKind, canvas::RecogniserPtr> readers{
      {canvas::SegmentKind::text, std::make_shared<canvas::ScriptTextRecogniser>(vision)},
      {canvas::SegmentKind::math,
       std::make_shared<canvas::VisionMathRecogniser>(slotOf(state).mathStore, vision, canvas::kMathLabel)},
  };
  return std::make_shared<canvas::RecognitionService>(
      host, [s](int page) { (void)s->refreshRecognitionDebug(page); }, std::move(readers),
      canvas::RecognitionService::Options{.scheduler = &s->scheduler(), .signals = signals});
}

// Segments in order, diagrams skipped, each read as the page's rows are (readSegment), one at a
// time; the trimmed readings joined with single blanks.
async::Task<std::string> readInk(AppState& state, std::vector<CommittedStroke> strokes) {
  StrokeList list;
  for (auto& s : strokes) list.push_back(makeStroke(std::move(s)));
  // The readers are taken now: the service may be replaced while a reading runs.
  recognitionOf(state);
  const std::shared_ptr<canvas::RecognitionService> service = slotOf(state).service;
  std::map<canvas::SegmentKind, canvas::RecogniserPtr> readers = service->recognisers;
  // Routed as the page's stored rows are, so the tutor reads what the debug overlay shows.
  std::vector<canvas::InkSegment> segments =
      co_await canvas::routeForReaders(canvas::segmentPage(list), list, service->router(), readers);
  std::string joined;
  for (canvas::InkSegment& segment : segments) {
    if (segment.kind == canvas::SegmentKind::diagram) continue;
    std::optional<canvas::SegmentResult> result;
    try {
      result = co_await canvas::readSegment(readers, std::move(segment), list);
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception& e) {
      printLine(std::string("[recognition] could not read ink as text: ") + e.what());
      continue;
    }
    if (!result) continue;
    std::string text = trimmed(result->text);
    if (text.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += text;
  }
  co_return joined;
}

}  // namespace

canvas::RecognitionService& recognitionOf(AppState& state) {
  RecognitionSlot& slot = slotOf(state);
  if (!slot.service) slot.service = makeService(state, slot.signals);
  return *slot.service;
}

void installRecognition(AppState& state, std::optional<canvas::DeviceSignals> signals) {
  slotOf(state).signals = signals;
  state.mathVisionStore = slotOf(state).mathStore;
  [[maybe_unused]] auto mathCheck = state.refreshMathReading();  // not awaited
  AppState* s = &state;
  state.strokeHooks.noteEdit = [s](int page, const std::vector<int32_t>& ids) {
    recognitionOf(*s).noteEdit(page, std::vector<int>(ids.begin(), ids.end()));
  };
  state.strokeHooks.notebookSwitched = [s] {
    if (auto& service = slotOf(*s).service) service->notebookChanged();
  };
  state.strokeHooks.pagesRenumbered = [s](const std::function<int(int)>& remap) {
    if (auto& service = slotOf(*s).service) service->pagesRenumbered(remap);
  };
  state.strokeHooks.readInkText = [s](std::vector<CommittedStroke> strokes) { return readInk(*s, std::move(strokes)); };
}

}  // namespace plumo::app
