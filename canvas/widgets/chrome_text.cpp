/*
 * Turns canvas state into the words, colours and numbers that the chrome shows. The functions keep
 * no state, so a result depends on the arguments alone. The session lines build on sessionClock,
 * and saveIndicator picks a status for saveChipFor to look up.
 */
#include "canvas/widgets/chrome_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plumo::canvas {

SaveChip saveChipFor(app::SyncStatus s) {
  switch (s) {
    case app::SyncStatus::localOnly: return {SaveIcon::checkCircle, kSafeTeal, "Saved"};
    case app::SyncStatus::synced: return {SaveIcon::cloudDone, kSafeTeal, "Synced"};
    case app::SyncStatus::dirty: return {SaveIcon::cloudUpload, kPendingAmber, "Unsaved"};
    case app::SyncStatus::syncing: return {SaveIcon::spinner, kPendingAmber, "Saving…"};
    case app::SyncStatus::conflict: return {SaveIcon::error, kTroubleRed, "Conflict"};
    case app::SyncStatus::failed: return {SaveIcon::syncProblem, kTroubleRed, "Save failed"};
    case app::SyncStatus::tooLarge: return {SaveIcon::cloudOff, kTroubleRed, "Too large to back up"};
  }
  return {SaveIcon::checkCircle, kSafeTeal, "Saved"};
}

// The order sets the priority: a running save hides three waiting strokes, and those in turn hide
// a synced status.
SaveChip saveIndicator(app::SyncStatus status, bool saving, int unsavedStrokes) {
  if (saving) return saveChipFor(app::SyncStatus::syncing);
  if (unsavedStrokes > 0) return saveChipFor(app::SyncStatus::failed);
  return saveChipFor(status);
}

std::string sessionClock(int hour, int minute) {
  // Hours 0 and 12 both read as 12, and 13 becomes 1.
  int h = hour % 12 == 0 ? 12 : hour % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", h, minute, hour < 12 ? "am" : "pm");
  return buf;
}

std::string sessionTitleLine(const std::string& title, int hour, int minute) {
  return title.empty() ? "Session at " + sessionClock(hour, minute) : title;
}

std::string sessionDetailLine(int hour, int minute, double lengthSeconds, bool lecture) {
  std::string out = sessionClock(hour, minute);
  // The cast drops the fraction: 150 seconds read as 2 min.
  if (lengthSeconds >= 60) out += " · " + std::to_string(static_cast<int>(lengthSeconds / 60)) + " min";
  if (lecture) out += " · lecture";
  return out;
}

double revealEstimate(int current, int pageCount, double maxOffset) {
  // Guards the division by pageCount − 1. Otherwise row 3 of 7 pages with 600 to scroll lands at
  // 300.
  if (pageCount < 2 || maxOffset <= 0) return 0;
  return std::clamp(static_cast<double>(current) / (pageCount - 1) * maxOffset, 0.0, maxOffset);
}

double toolkitRibbonWidth(double screenWidth) { return std::clamp(screenWidth - 56, 0.0, 392.0); }

std::string selectedCountText(int count) { return std::to_string(count) + " selected"; }

}  // namespace plumo::canvas
