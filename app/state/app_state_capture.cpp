// AppStateCapture's tutor context: a page's unsent strokes reach the tutor 1500 ms after the last
// edit, as the packet the canvas builds; lesson text and passages go as text packets.
#include <algorithm>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app {

void AppState::scheduleContextCapture(int page) {
  contextCaptureTimer.cancel();
  contextCaptureTimer.start(async::Millis(1500), life_.bind([this, page] { detach(captureAndSendContext(page)); }));
}

async::Task<void> AppState::captureAndSendContext(int page) {
  if (!ruvoConnected || !captureCanvas) co_return;
  auto found = strokesByPage.find(page);
  const StrokeList all = found == strokesByPage.end() ? StrokeList{} : found->second;
  auto sentAt = contextSentCounts.find(page);
  const int sent = sentAt == contextSentCounts.end() ? 0 : sentAt->second;
  if (sent >= static_cast<int>(all.size())) co_return;
  StrokeList fresh(all.begin() + sent, all.end());
  std::vector<bridge::RecognitionDto> recognised;
  std::optional<std::string> model;
  try {
    auto rows = co_await guard(storageLoadRecognitions(static_cast<uint32_t>(page)));
    if (rows) {
      recognised = rows->recognitions;
      model = rows->modelVersion;
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine("[Ruvo] no recognised text for page " + std::to_string(page) + ": " + e.what());
  }
  logMissing("diagram regions for the tutor");
  std::optional<std::vector<uint8_t>> packet;
  try {
    packet = co_await guard(captureCanvas(fresh, recognised, model, {}, page));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Ruvo] context capture error: ") + e.what());
    co_return;
  }
  if (!packet) co_return;
  tutor::EngineRuvoTransport::shared().sendContext(*packet);
  // Strokes erased while the capture ran must not count as sent beyond the list that is left.
  auto now = strokesByPage.find(page);
  const size_t left = now == strokesByPage.end() ? 0 : now->second.size();
  contextSentCounts[page] = static_cast<int>(std::min(all.size(), left));
}

}  // namespace plumo::app
