// AppStateRecognitionEval: a recognition evaluation run. The canvas adds the ids of strokes saved
// while a run is on (AppStateStrokes); the prompt bar moves on, goes back and finishes, and
// finishing writes the run as a capture file under the data directory's "eval" folder.
#include <cmath>
#include <stdexcept>

#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"

namespace plumo::app {

namespace {
int64_t epochMicros(const async::Scheduler& s) { return std::llround(s.epochMillis() * 1000.0); }
}  // namespace

bool AppState::startRecognitionEval(std::vector<lab::EvalPrompt> prompts) {
  if (evalSession || prompts.empty()) return false;
  evalSession = std::move(prompts);
  evalPromptIndex = 0;
  evalItems.clear();
  evalStrokeIds.clear();
  evalStartedAt = epochMicros(scheduler_);
  notifyListeners();
  return true;
}

void AppState::nextEvalPrompt(bool skip) {
  if (!evalSession || evalPromptIndex >= static_cast<int>(evalSession->size())) return;
  const lab::EvalPrompt& p = (*evalSession)[static_cast<size_t>(evalPromptIndex)];
  evalItems.push_back({p.promptId, p.expected, p.kind, skip ? std::vector<int32_t>{} : evalStrokeIds, currentPage});
  evalStrokeIds.clear();
  ++evalPromptIndex;
  notifyListeners();
}

void AppState::previousEvalPrompt() {
  if (!evalSession || evalPromptIndex == 0) return;
  --evalPromptIndex;
  if (!evalItems.empty()) evalItems.pop_back();
  evalStrokeIds.clear();
  notifyListeners();
}

async::Task<std::optional<std::string>> AppState::finishRecognitionEval() {
  if (!evalSession) co_return std::nullopt;
  if (evalPromptIndex < static_cast<int>(evalSession->size()) && !evalStrokeIds.empty()) nextEvalPrompt();
  lab::EvalCapture capture;
  if (currentNotebook) {
    capture.notebookId = currentNotebook->id;
    capture.notebookPath = currentNotebook->path;
  }
  capture.startedAtUs = evalStartedAt.value_or(epochMicros(scheduler_));
  capture.items = evalItems;

  // The run is ended before the write; a failed write puts it back so Finish can be tried again.
  auto prompts = std::move(*evalSession);
  const int index = evalPromptIndex;
  const auto started = evalStartedAt;
  evalSession.reset();
  evalPromptIndex = 0;
  evalItems.clear();
  evalStrokeIds.clear();
  evalStartedAt.reset();
  notifyListeners();

  if (dataDir.empty() || capture.items.empty()) co_return std::nullopt;
  try {
    const std::string path = lab::freeCapturePath(evalDir(), capture.startedAtUs);
    writeFileAtomically(path, capture.encode());
    printLine("[eval] wrote " + std::to_string(capture.written()) + "/" + std::to_string(capture.items.size()) +
              " items to " + path);
    co_return path;
  } catch (const std::exception& e) {
    printLine(std::string("[eval] could not write the capture: ") + e.what());
  }
  if (!evalSession) {
    evalSession = std::move(prompts);
    evalPromptIndex = index;
    evalItems = std::move(capture.items);
    evalStartedAt = started;
    notifyListeners();
  }
  co_return std::nullopt;
}

}  // namespace plumo::app
