// The small display elements the live exam page is built from: answer sheet and its cells,
// legend and submit button, navigation bar, exit and sheet buttons, clock pill, tool buttons,
// subject filter, the status shown while there are no questions, and the result dialog. They
// hold no state; their wording rules are free functions tested on their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/paper_records.h"
#include "app/screens/palette.h"
#include "desk/exam/live_exam.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/surface_status.h"
#include "ui/element.h"

namespace plumo::desk {

// "5 / 12"
std::string sheetCount(const std::vector<QStatus>& statuses);
// A cell as read out: "Question 3, answered" (or "not tried", "skipped").
std::string cellLabel(int number, QStatus status);
// "Submitted", "Scoring…", or "Submit paper · 5 answered".
std::string submitLabel(int answered, bool graded, bool submitting);
// Correct ÷ total × 100, halves away from zero; 0 for total 0.
int percentCorrect(const app::DremaGradeResult& r);
// "Score 7.5 / 12 marks · 5 answered · 42%"
std::string scoreLine(const app::DremaGradeResult& r);
// The page is wide (the answer sheet beside the question) from 824 across.
bool isWideExamPage(double width);
// The status kind while there are no questions.
SurfaceStatusKind examStatusKind(bool loading, const std::optional<std::string>& error);
std::string emptyExamTitle(const std::optional<std::string>& subject);

struct AnswerSheetProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::vector<QStatus> statuses{};
  int current = 0;
  std::function<void(int)> onJump{};
  std::function<void()> onSubmit{};
  bool submitting = false;
  bool graded = false;
  bool fills = false;
};
ui::El answerSheet(AnswerSheetProps p);
ui::El sheetCell(const app::MockPalette& pal, int number, QStatus status, bool current, std::function<void()> onTap);
ui::El examLegend(const app::MockPalette& pal);
ui::El submitButton(const app::MockPalette& pal, const std::string& label, bool enabled, std::function<void()> onTap);

struct ExamNavProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::function<void()> onSkip{}, onPrevious{}, onNext{};
  bool last = false;
  std::function<void()> onSubmit{};
};
ui::El examNav(ExamNavProps p);
ui::El ghostNav(const app::MockPalette& pal, DeskIcon icon, const std::string& label, std::function<void()> onTap);
ui::El exitDot(const app::MockPalette& pal, std::function<void()> onTap);
ui::El sheetButton(const app::MockPalette& pal, int answered, int total, std::function<void()> onTap);
ui::El timerPill(const app::MockPalette& pal, const std::string& clock);
ui::El reviewingBadge(const app::MockPalette& pal);
ui::El toolButton(const app::MockPalette& pal, DeskIcon icon, const std::string& label, std::function<void()> onTap,
                  bool active);
ui::El subjectFilter(const app::MockPalette& pal, const std::vector<std::string>& subjects,
                     const std::optional<std::string>& selected,
                     std::function<void(std::optional<std::string>)> onSelect);

struct ExamStatusProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::function<void()> onExit{};
  bool loading = false;
  std::optional<std::string> error{};
  std::function<void()> onRetry{}, onSignIn{};
  std::vector<std::string> subjects{};
  std::optional<std::string> selected{};
  std::function<void(std::optional<std::string>)> onSelect{};
};
ui::El examStatus(ExamStatusProps p);

ui::El resultDialog(const app::MockPalette& pal, const app::DremaGradeResult& r, int missed,
                    std::function<void()> onStudy, std::function<void()> onClose);

}  // namespace plumo::desk
