// The coach's words and small layout rules, apart from its screens: the reveal line, the
// discussion shortcuts, the summary and the page margin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/paper_records.h"

namespace plumo::desk {

inline constexpr const char* kCoachTitle = "Practise PYQ with Ruvo";
inline constexpr const char* kCoachMessage = "Guess first — then Ruvo explains, starting from your answer.";
inline constexpr const char* kSignInToUseRuvoText = "Sign in to use Ruvo.";
inline constexpr const char* kCouldNotReachRuvoText = "Couldn't reach Ruvo — check your connection and try again.";

enum class RevealKind { checking, workItOut, correct, notQuite, workedSolution };
struct RevealLine {
  RevealKind kind;
  const char* text;
};
// The first rule that applies: grading under way; a multiple-choice "I don't know"; right; wrong;
// a typed answer.
RevealLine revealLine(bool grading, bool mcq, std::optional<int64_t> chosen, bool wasCorrect);

struct DiscussChip {
  std::string label;
  std::string message;
};
// Three shortcuts: the one that fits the answer, then "Another method" and "A similar one".
std::vector<DiscussChip> discussChips(const app::QuestionAttempt& record);

struct SessionCounts {
  int right = 0, flagged = 0, skipped = 0, total = 0;
};
SessionCounts sessionCounts(const app::PaperAttempt& attempt);
// "Session complete" / "Session ended".
std::string summaryEyebrow(const SessionCounts& c);
// "2 right · 1 you flagged as unsure · 1 skipped, out of 4."
std::string summaryLine(const SessionCounts& c);
// Empty when nothing was skipped.
std::string summaryWaiting(const SessionCounts& c);

// The page's left margin for a screen this wide: it grows with the window.
double coachMargin(double screenWidth);

}  // namespace plumo::desk
