// AppStateMathReading: the handwriting model files behind "Reading maths": whether they are
// present, one download at a time with its progress, their size and the last error.
// Each wait is on a named task: g++ 12 destroys some temporaries of a co_await expression twice,
// and the weak owner tokens they hold would be released twice with them.
#include "app/log/log.h"
#include "app/state/app_state.h"

namespace plumo::app {

async::Task<void> AppState::refreshMathReading() {
  if (!mathVisionStore) co_return;
  try {
    auto ready = guard(mathVisionStore->isReady());
    mathReadingReady = co_await ready;
    auto size = guard(mathVisionStore->approximateBytes());
    mathReadingSize = co_await size;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[math] state check failed: ") + e.what());
    mathReadingReady = false;
  }
  notifyListeners();
}

async::Task<bool> AppState::fetchMathReading() {
  if (mathReadingBusy || !mathVisionStore) co_return false;
  mathReadingBusy = true;
  mathReadingError.reset();
  mathReadingReceived = mathReadingTotal = 0;
  notifyListeners();
  bool ok = false;
  try {
    ModelFiles::Progress progress = [this, alive = life_.token()](int done, int total) {
      if (alive.expired()) return;
      mathReadingReceived = done;
      mathReadingTotal = total;
      notifyListeners();
    };
    auto fetched = guard(mathVisionStore->fetch(std::move(progress)));
    ok = co_await fetched;
    if (!ok) mathReadingError = "Download failed — try again on a better connection";
    auto ready = guard(mathVisionStore->isReady());
    mathReadingReady = co_await ready;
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
  if (!mathVisionStore) co_return;
  auto cleared = guard(mathVisionStore->clear());
  co_await cleared;
  mathReadingReady = false;
  mathReadingError.reset();
  notifyListeners();
}

}  // namespace plumo::app
