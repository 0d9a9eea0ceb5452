/*
 * Turns the state of an answer or a finished session into the wording the coach shows, and sets
 * the page margin. Nothing here keeps state: sessionCounts condenses an attempt into four numbers,
 * and the summary functions read only those, so they agree with one another when given the same
 * counts.
 */
#include "desk/coach/coach_texts.h"

namespace plumo::desk {

RevealLine revealLine(bool grading, bool mcq, std::optional<int64_t> chosen, bool wasCorrect) {
  if (grading) return {RevealKind::checking, "Checking…"};
  if (mcq && chosen == -1) return {RevealKind::workItOut, "Let's work it out."};
  if (mcq && wasCorrect) return {RevealKind::correct, "Correct!"};
  if (mcq) return {RevealKind::notQuite, "Not quite — here's why."};
  return {RevealKind::workedSolution, "Here's the worked solution."};
}

std::vector<DiscussChip> discussChips(const app::QuestionAttempt& r) {
  std::vector<DiscussChip> chips;
  if (r.choice == -1) {
    chips.push_back({"Where do I start?", "I did not know how to start this one. Walk me in."});
  } else if (r.correct == true) {
    chips.push_back({"Why does that work?", "I got it right — explain why that answer works, so I know it was not luck."});
  } else if (r.correct == false) {
    chips.push_back({"Why is mine wrong?", "Why is my answer wrong?"});
  } else {
    chips.push_back({"Explain this one", "Talk me through this question."});
  }
  chips.push_back({"Another method", "Show me another way to solve it."});
  chips.push_back({"A similar one", "Give me a similar question to try."});
  return chips;
}

SessionCounts sessionCounts(const app::PaperAttempt& attempt) {
  return {attempt.correctCount(), attempt.dontKnowCount(), attempt.skippedCount(),
          static_cast<int>(attempt.attempts.size())};
}

std::string summaryEyebrow(const SessionCounts& c) { return c.skipped == 0 ? "Session complete" : "Session ended"; }

std::string summaryLine(const SessionCounts& c) {
  std::string line = std::to_string(c.right) + " right · " + std::to_string(c.flagged) + " you flagged as unsure";
  if (c.skipped > 0) line += " · " + std::to_string(c.skipped) + " skipped";
  return line + ", out of " + std::to_string(c.total) + ".";
}

std::string summaryWaiting(const SessionCounts& c) {
  if (c.skipped <= 0) return "";
  if (c.skipped == 1) return "The one you skipped is still waiting in this topic.";
  return "The " + std::to_string(c.skipped) + " you skipped are still waiting in this topic.";
}

// Scales 58 units per 768 of width, plus a fixed 20: a width of 768 gives 78, and 1536 gives 136.
double coachMargin(double screenWidth) { return screenWidth / 768 * 58 + 20; }

}  // namespace plumo::desk
