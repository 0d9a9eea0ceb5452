// The Practice window: quick practice, the due-review banner and the previous-year papers,
// narrowed exam → subject → year down to one paper's card, from which the student starts a timed
// mock or learning mode and resumes, reviews or deletes earlier attempts. It reads the hub's
// papers data and leaves only through its callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/drema/paper_records.h"
#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct PapersOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onBack{};
  std::function<void()> onSignIn{};
  std::function<void()> onOpenCoach{};
  std::function<void()> onOpenExam{};
};
ui::El papersOverlay(PapersOverlayProps p);

// One paper's card: its facts, the two ways to start it and the attempts list.
struct PaperDetailProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::DremaPaper paper{};
  std::function<void()> onStartMock{};
  std::function<void()> onStartLearning{};
  std::vector<app::DremaAttemptSummary> attempts{};
  bool attemptsLoading = false;
  std::function<void(const app::DremaAttemptSummary&)> onOpenAttempt{};
  std::function<void(const app::DremaAttemptSummary&)> onDeleteAttempt{};
  int64_t nowEpochSeconds = 0;  // the attempts' ages are counted to this
  double width = 600;            // the width inside the card, which decides how the actions stand
};
ui::El paperDetail(PaperDetailProps p);

}  // namespace plumo::desk
