// The list of a paper's questions that coaching practice opens to jump to another one: how many
// have been read, one card per question with its state, the open one highlighted and scrolled
// near the top. It keeps no state: the coach owns the question states and the current question.
#pragma once

#include <functional>
#include <vector>

#include "app/drema/paper_records.h"
#include "app/screens/palette.h"
#include "desk/exam/coach_question_state.h"
#include "ui/element.h"

namespace plumo::desk {

struct QuestionChooserProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::vector<app::DremaQuestion> questions{};
  int current = 0;
  std::function<CoachQuestionState(const app::DremaQuestion&)> stateOf{};
  std::function<void(int index)> onPick{};
  std::function<void()> onClose{};
};
ui::El questionChooser(QuestionChooserProps p);

}  // namespace plumo::desk
