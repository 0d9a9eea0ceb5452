// AppStateCapture's tutor share: the page's new ink sent as context 1500 ms after the last stroke,
// lesson text and selected passages, anchors, and reading ink as text.
#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/app_state_ruvo.h"
#include "app/state/state_tasks.h"
#include "app/tutor/engine_ruvo_transport.h"

namespace plumo::app {

void AppState::scheduleContextCapture(int page) {
  contextCaptureTimer_.start(async::Millis(1500), life_.bind([this, page] { detach(captureAndSendContext(page)); }));
}

async::Task<void> AppState::captureAndSendContext(int page) {
  if (!ruvoConnected || !captureCanvas) co_return;
  const int generation = notebookGeneration_;
  const StrokeList all = strokesByPage.count(page) != 0 ? strokesByPage[page] : StrokeList{};
  auto counted = contextSentCounts.find(page);
  const size_t sent = counted == contextSentCounts.end() ? 0 : static_cast<size_t>(std::max(counted->second, 0));
  if (sent >= all.size()) co_return;
  std::vector<CommittedStroke> fresh;
  for (size_t i = sent; i < all.size(); ++i) fresh.push_back(*all[i]);
  const std::string pageText = std::to_string(page);

  ContextCaptureInput input;
  input.pageIdx = page;
  try {
    auto stored = co_await guard(storageLoadRecognitions(static_cast<uint32_t>(page)));
    if (stored) {
      input.recognised = std::move(stored->recognitions);
      input.model = std::move(stored->modelVersion);
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine("[Ruvo] no recognised text for page " + pageText + ": " + e.what());
  }
  if (generation != notebookGeneration_) co_return;  // another notebook is open now
  logMissing("diagram regions of the tutor context (page segmentation)");

  std::optional<std::vector<uint8_t>> packet;
  std::string failure;
  try {
    packet = co_await guard(captureCanvas(std::move(fresh), std::move(input)));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    printLine("[Ruvo] context capture error: " + failure);
    co_return;
  }
  if (!packet || generation != notebookGeneration_ || !ruvoConnected) co_return;
  if (auto* t = transport()) t->sendContext(*packet);
  // Strokes erased meanwhile lower the count, so what is drawn after the erase is still sent.
  const auto now = strokesByPage.find(page);
  const size_t length = now == strokesByPage.end() ? 0 : now->second.size();
  contextSentCounts[page] = static_cast<int>(std::min(all.size(), length));
}

void AppState::sendLessonText(const std::string& text) {
  if (!ruvoConnected || trimmed(text).empty()) return;
  if (auto* t = transport()) t->sendContext(tutor::textContextPacket(text));
}

void AppState::sendPassageContext(const std::string& blockId, const std::vector<MarginNote>& marginNotes,
                                  const std::vector<PassageMark>& marks, const std::string& paragraph,
                                  const std::string& selected) {
  if (!ruvoConnected) return;
  std::string t;
  auto line = [&t](const std::string& l) { t += l + "\n"; };
  line("[The student has selected text in what they are reading]");
  line("Block id: " + blockId);
  line("");
  line("[Selected]");
  line(selected);
  if (sentAnchors.count(blockId) == 0) {
    line("");
    line("[The paragraph it is in]");
    line(paragraph);
  }
  if (!marks.empty()) {
    line("");
    line("[The student has already marked, in this paragraph]");
    for (const auto& m : marks) line(std::string(m.highlight ? "highlighted" : "underlined") + ": " + m.phrase);
  }
  if (!marginNotes.empty()) {
    line("");
    line("[Handwritten beside this paragraph, read on-device — may be imperfect]");
    for (const auto& n : marginNotes) line(n.side + ": " + n.text);
  }
  sendLessonText(t);
}

async::Task<std::string> AppState::readInkText(std::vector<CommittedStroke> strokes) {
  if (strokes.empty()) co_return "";
  logMissing("reading ink as text (page segmentation)");
  co_return "";
}

void AppState::ruvoSendAnchors(const std::map<std::string, std::string>& blocks) {
  if (auto* t = transport()) t->sendControl(anchorsFrame(blocks));
  if (!ruvoConnected) return;
  for (const auto& [id, text] : blocks) sentAnchors.insert(id);
}

}  // namespace plumo::app
