// AppStateCapture: the page's new ink sent as context 1500 ms after the last stroke, lesson text
// and selected passages, the scratch pad, anchors, reading ink as text, photos for the tutor (the
// baseline kept per page) and scans of a paper page into ink. A scan's strokes go to the page it
// started on, wherever that page has moved meanwhile; after a notebook switch nothing is added.
#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/base64.h"
#include "app/state/app_state.h"
#include "app/state/app_state_ruvo.h"
#include "app/state/state_tasks.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app {

// Gathers what the student writes, reads and photographs into packets for the tutor, and turns
// scans into ink on a page. Packets leave through transport(), which is tested for null at each
// use. Ink capture, tutor photos and scans suspend midway, so they note notebookGeneration_ first
// and compare it before touching page data again. The pages of a running photo or scan are held in
// members rather than locals, which lets remapCapturePages renumber them during a wait. The two
// photo senders share the photoCapturing flag, while scans have photoVectorBusy.
void AppState::scheduleContextCapture(int page) {
  // A notebook switch inside the delay drops the capture: the page index would name the other
  // notebook's page.
  const int generation = notebookGeneration_;
  contextCaptureTimer_.start(async::Millis(1500), life_.bind([this, page, generation] {
    if (generation == notebookGeneration_) detach(captureAndSendContext(page));
  }));
}

async::Task<void> AppState::captureAndSendContext(int page) {
  if (!ruvoConnected || !captureCanvas) co_return;
  const int generation = notebookGeneration_;
  // A copy of the list, since strokes can be drawn or erased while this coroutine waits; the
  // packet and the count below both refer to this snapshot.
  const StrokeList all = strokesByPage.count(page) != 0 ? strokesByPage[page] : StrokeList{};
  auto counted = contextSentCounts.find(page);
  const size_t sent = counted == contextSentCounts.end() ? 0 : static_cast<size_t>(std::max(counted->second, 0));
  // The count is an index into the page's stroke list: with 5 sent and 12 present, strokes 5 to 11
  // are fresh. With nothing past the count there is no packet.
  if (sent >= all.size()) co_return;
  std::vector<CommittedStroke> fresh;
  for (size_t i = sent; i < all.size(); ++i) fresh.push_back(*all[i]);
  const std::string pageText = std::to_string(page);

  ContextCaptureInput input;
  input.pageIdx = page;
  // Recognised text is an extra: if loading it fails, the capture goes on without it.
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
  if (strokeHooks.diagramRegions) {
    try {
      // Gets the whole page, not just the fresh strokes, as a diagram may include strokes sent
      // earlier.
      input.diagrams = strokeHooks.diagramRegions(all);
    } catch (const std::exception& e) {
      printLine("[Ruvo] diagram segmentation failed for page " + pageText + ": " + e.what());
    }
  } else {
    logMissing("diagram regions of the tutor context (page segmentation)");
  }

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
  // The session or the notebook may have changed during the wait. Leaving here keeps the old
  // count, so the same strokes count as fresh at the next capture.
  if (!packet || generation != notebookGeneration_ || !ruvoConnected) co_return;
  if (auto* t = transport()) t->sendContext(*packet);
  // Strokes erased meanwhile lower the count, so what is drawn after the erase is still sent.
  const auto now = strokesByPage.find(page);
  const size_t length = now == strokesByPage.end() ? 0 : now->second.size();
  // With 12 strokes in the snapshot and 9 left after an erase, the count becomes 9; with 14 now
  // present it stays 12, and the two new ones go next time.
  contextSentCounts[page] = static_cast<int>(std::min(all.size(), length));
}

void AppState::sendLessonText(const std::string& text) {
  if (!ruvoConnected || trimmed(text).empty()) return;
  if (auto* t = transport()) t->sendContext(tutor::textContextPacket(text));
}

// Builds one plain-text message of labelled sections and hands it to sendLessonText. The marks and
// margin notes sections are left out when empty.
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
  // A block in sentAnchors has already had its text sent by ruvoSendAnchors, so the block id is
  // enough to refer to it.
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

// An empty result can mean no strokes or no recogniser installed; a failure inside the recogniser
// reaches the caller as an exception.
async::Task<std::string> AppState::readInkText(std::vector<CommittedStroke> strokes) {
  if (strokes.empty()) co_return "";
  if (!strokeHooks.readInkText) {
    logMissing("reading ink as text (no recognition installed)");
    co_return "";
  }
  co_return co_await guard(strokeHooks.readInkText(std::move(strokes)));
}

void AppState::ruvoSendAnchors(const std::map<std::string, std::string>& blocks) {
  if (auto* t = transport()) t->sendControl(anchorsFrame(blocks));
  // Ids are recorded only with a live session. Otherwise sendPassageContext would leave out a
  // paragraph on the strength of a frame handed over while disconnected.
  if (!ruvoConnected) return;
  for (const auto& [id, text] : blocks) sentAnchors.insert(id);
}

// Follows a page move or deletion; remap returns a negative number for a page that is gone. If
// page 3 is deleted and page 4 becomes 3, the baseline of 3 is dropped and that of 4 is kept under
// 3. The result is built in a new map so that renumbered keys can't collide with ones not yet
// visited.
void CaptureFields::remapCapturePages(const std::function<int(int)>& remap) {
  std::map<int, PhotoBaseline> kept;
  for (auto& [page, baseline] : photoBaselines) {
    const int to = remap(page);
    if (to >= 0) kept.emplace(to, std::move(baseline));
  }
  photoBaselines = std::move(kept);
  // A capture that is waiting reads these members when it resumes, so it finds the new number, or
  // an empty value if its page was deleted.
  for (auto* page : {&photoVectorPage, &photoForRuvoPage_}) {
    if (!*page) continue;
    const int to = remap(**page);
    if (to >= 0)
      *page = to;
    else
      page->reset();
  }
}

void CaptureFields::clearCapturePages() {
  photoBaselines.clear();
  photoVectorPage.reset();  // the pipeline's earlier photos belong to the old notebook's paper
  photoForRuvoPage_.reset();
}

void AppState::sendLessonContext(int width, int height, const std::string& text, const std::vector<uint8_t>& png) {
  if (!ruvoConnected) return;
  nlohmann::ordered_json packet;
  packet["image"] = encodeBase64(png);
  packet["crop_x"] = 0;
  packet["crop_y"] = 0;
  // An array holding one object: a single region that covers the whole image, so an 800 by 600
  // picture gives w 800 and h 600.
  packet["regions"] = nlohmann::ordered_json::array({{{"x", 0}, {"y", 0}, {"w", width}, {"h", height}}});
  packet["text"] = text;
  const std::string json = packet.dump();
  if (auto* t = transport()) t->sendContext(std::vector<uint8_t>(json.begin(), json.end()));
}

async::Task<void> AppState::capturePhotoForRuvo(std::vector<uint8_t> jpeg) {
  // Being disconnected is acceptable as long as there is an endpoint, because the session is
  // reopened below once the payload is built.
  if (photoCapturing || (!ruvoConnected && !ruvoEndpoint)) co_return;
  if (!captureHooks.buildPhotoPayload) {
    logMissing("tutor photo packet (no capture feature installed)");
    co_return;
  }
  photoCapturing = true;
  notifyListeners();
  const int generation = notebookGeneration_;
  photoForRuvoPage_ = currentPage;
  std::optional<PhotoBaseline> prior;
  // The baseline is copied, so the stored one survives if this photo fails or is dropped.
  if (auto it = photoBaselines.find(currentPage); it != photoBaselines.end()) prior = it->second;
  std::string failure;
  try {
    auto result = co_await guard(captureHooks.buildPhotoPayload(std::move(jpeg), std::move(prior)));
    if (result) {
      bool connected = ruvoConnected;
      if (!connected) {
        co_await guard(ruvoConnect(false));
        // Waits up to 10 seconds for the session. On a timeout the payload is dropped and the page
        // keeps its earlier baseline, which the next photo is then built from.
        connected = co_await guard(awaitConnect(async::Millis(10000)));
      }
      if (!connected) {
        printLine("[Ruvo] photo: reconnect timed out, dropping payload");
      } else if (auto* t = transport()) {
        t->sendContext(result->payload);
        // Kept for the page the photo was taken of, unless another notebook is open now.
        if (generation == notebookGeneration_ && photoForRuvoPage_)
          photoBaselines[*photoForRuvoPage_] = std::move(result->baseline);
      }
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) printLine("[Ruvo] photo capture error: " + failure);
  photoForRuvoPage_.reset();
  photoCapturing = false;
  notifyListeners();
}

// Returns true only once the packet was handed to the transport. Unlike capturePhotoForRuvo it
// doesn't reconnect, and it neither uses nor stores a page baseline.
async::Task<bool> AppState::attachPhotoToChat(std::vector<uint8_t> jpeg) {
  if (photoCapturing || !ruvoConnected) co_return false;
  if (!captureHooks.buildPhotoPayload) {
    logMissing("tutor photo packet (no capture feature installed)");
    co_return false;
  }
  photoCapturing = true;
  notifyListeners();
  bool sent = false;
  std::string failure;
  try {
    auto result = co_await guard(captureHooks.buildPhotoPayload(std::move(jpeg), std::nullopt));
    // A session that ended meanwhile would lose the packet: not sent.
    if (result && ruvoConnected) {
      if (auto* t = transport()) {
        t->sendContext(result->payload);
        sent = true;
      }
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) printLine("[Ruvo] chat photo error: " + failure);
  photoCapturing = false;
  notifyListeners();
  co_return sent;
}

async::Task<void> AppState::capturePhotoVector(std::vector<uint8_t> jpeg) {
  if (photoVectorBusy) co_return;
  if (!captureHooks.vectorCapture) {
    logMissing("scanning a page into ink (no capture feature installed)");
    co_return;
  }
  photoVectorBusy = true;
  photoVectorStatus.reset();
  notifyListeners();
  const int generation = notebookGeneration_;
  std::string failure;
  try {
    // Repeated scans of one page build on the pipeline's earlier photos; the first scan, or one of
    // another page, resets the pipeline.
    if (photoVectorPage != currentPage) {
      // Set before the wait so that a page move during the reset carries it along.
      photoVectorPage = currentPage;
      try {
        if (captureHooks.vectorReset) co_await guard(captureHooks.vectorReset());
      } catch (const async::TaskCancelled&) {
        throw;
      } catch (...) {
        photoVectorPage.reset();  // not reset: the next scan tries again
        throw;
      }
    }
    auto result = co_await guard(captureHooks.vectorCapture(std::move(jpeg)));
    // Tested before the page, because clearCapturePages empties photoVectorPage too and a notebook
    // switch would then be reported as a deleted page.
    if (generation != notebookGeneration_) {
      failure = "the notebook changed during the scan";
    } else if (!photoVectorPage) {
      failure = "the page was deleted during the scan";
    } else {
      photoVectorStatus = "step " + std::to_string(result.step) + ": " + std::to_string(result.strokes.size()) +
                          " strokes \u2014 " + result.message;
      notifyListeners();
      // The page is read after the wait, so a move made during the scan is already in it.
      co_await guard(addCommittedStrokes(*photoVectorPage, std::move(result.strokes)));
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    // Replaces the step status as well, if adding the strokes is what failed.
    photoVectorStatus = "error: " + failure;
    printLine("[PhotoVector] " + failure);
  }
  photoVectorBusy = false;
  notifyListeners();
}

}  // namespace plumo::app
