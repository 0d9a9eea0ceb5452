#include "velmara/recognition_hookup.h"

#include "canvas/recognition/script_text_recogniser.h"

namespace plumo::app {
namespace {

// What AppState.recognition holds: the service once made, and what it is to be made with.
struct RecognitionSlot {
  std::optional<canvas::DeviceSignals> signals;
  std::shared_ptr<canvas::RecognitionService> service;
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
       std::make_shared<canvas::VisionMathRecogniser>(canvas::mathVisionStore(), vision, canvas::kMathLabel)},
  };
  return std::make_shared<canvas::RecognitionService>(
      host, [s](int page) { (void)s->refreshRecognitionDebug(page); }, std::move(readers),
      canvas::RecognitionService::Options{.scheduler = &s->scheduler(), .signals = signals});
}

}  // namespace

canvas::RecognitionService& recognitionOf(AppState& state) {
  RecognitionSlot& slot = slotOf(state);
  if (!slot.service) slot.service = makeService(state, slot.signals);
  return *slot.service;
}

void installRecognition(AppState& state, std::optional<canvas::DeviceSignals> signals) {
  slotOf(state).signals = signals;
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
}

}  // namespace plumo::app
