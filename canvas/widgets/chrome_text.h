// What the canvas chrome says and where its lists land, apart from the elements that show it:
// the save indicator's rows, the side rails' session lines, the toolkit's width
// and the selection bar's count.
#pragma once

#include <cstdint>
#include <string>

#include "app/model/sync_status.h"

namespace plumo::canvas {

enum class SaveIcon { checkCircle, cloudDone, cloudUpload, spinner, error, syncProblem, cloudOff };

struct SaveChip {
  SaveIcon icon;
  uint32_t color;
  std::string label;
};

inline constexpr uint32_t kSafeTeal = 0xFF2E7D77;
inline constexpr uint32_t kPendingAmber = 0xFFC67F14;
inline constexpr uint32_t kTroubleRed = 0xFFB5322A;

SaveChip saveChipFor(app::SyncStatus status);
// "Saving…" while saving; strokes waiting for a retry read "Save failed" whatever the sync status.
SaveChip saveIndicator(app::SyncStatus status, bool saving, int unsavedStrokes);

// "12:05 am", "1:40 pm".
std::string sessionClock(int hour, int minute);
// The title, or "Session at " and the start's clock when it is empty.
std::string sessionTitleLine(const std::string& title, int hour, int minute);
// Start clock · whole minutes (from one minute) · "lecture".
std::string sessionDetailLine(int hour, int minute, double lengthSeconds, bool lecture);

// Where the pages list should be to show the current row, before it is built.
double revealEstimate(int current, int pageCount, double maxOffset);

// The ribbon's width on a screen: width − 56, within 0 … 392.
double toolkitRibbonWidth(double screenWidth);

std::string selectedCountText(int count);

}  // namespace plumo::canvas
