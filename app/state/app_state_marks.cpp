// The tutor's marks on the page: each anchor's marks fade 20 s after the last mark it received.
#include <algorithm>

#include "app/state/app_state.h"

namespace plumo::app {
namespace {
constexpr async::Millis kMarkFade{20000};

size_t removeAnchor(std::vector<TutorMark>& marks, const std::string& anchor) {
  return std::erase_if(marks, [&](const TutorMark& m) { return m.anchor == anchor; });
}
}  // namespace

void AppState::addTutorMark(TutorMark mark) {
  std::string anchor = mark.anchor;
  tutorMarks.push_back(std::move(mark));
  auto& timer = tutorMarkTimers.try_emplace(anchor, scheduler_).first->second;
  timer.start(kMarkFade, life_.bind([this, anchor] { fadeTutorMarks(anchor); }));
  notifyListeners();
}

void AppState::clearTutorMarks(std::optional<std::string> anchor) {
  if (anchor) {
    tutorMarkTimers.erase(*anchor);
  } else {
    tutorMarkTimers.clear();
  }
  if (tutorMarks.empty()) return;
  if (anchor) {
    removeAnchor(tutorMarks, *anchor);
  } else {
    tutorMarks.clear();
  }
  notifyListeners();
}

void AppState::fadeTutorMarks(std::string anchor) {
  tutorMarkTimers.erase(anchor);  // the timer running this; it is done with its callback
  if (removeAnchor(tutorMarks, anchor) > 0) notifyListeners();
}

}  // namespace plumo::app
