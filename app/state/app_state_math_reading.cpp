// AppStateMathReading: the handwriting model files behind "Reading maths": whether they are
// present, one download at a time with its progress, their size and the last error.
#include "app/log/log.h"
#include "app/state/app_state.h"

namespace plumo::app {

async::Task<void> AppState::refreshMathReading() {
  try {
    mathReadingReady = co_await guard(latinVisionStore->isReady());
    mathReadingSize = co_await guard(latinVisionStore->approximateBytes());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[math] state check failed: ") + e.what());
    mathReadingReady = false;
  }
  notifyListeners();
}

async::Task<bool> AppState::fetchMathReading() {
  if (mathReadingBusy) co_return false;
  mathReadingBusy = true;
  mathReadingError.reset();
  mathReadingReceived = mathReadingTotal = 0;
  notifyListeners();
  bool ok = false;
  try {
    auto alive = life_.token();
    ok = co_await guard(latinVisionStore->fetch([this, alive](int done, int total) {
      if (alive.expired()) return;
      mathReadingReceived = done;
      mathReadingTotal = total;
      notifyListeners();
    }));
    if (!ok) mathReadingError = "Download failed — try again on a better connection";
    mathReadingReady = co_await guard(latinVisionStore->isReady());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[math] fetch failed: ") + e.what());
    mathReadingError = "Download failed — check your connection and retry";
    mathReadingBusy = false;
    notifyListeners();
    co_return false;
  }
  mathReadingBusy = false;
  notifyListeners();
  co_return ok;
}

async::Task<void> AppState::clearMathReading() {
  co_await guard(latinVisionStore->clear());
  mathReadingReady = false;
  mathReadingError.reset();
  notifyListeners();
}

}  // namespace plumo::app
