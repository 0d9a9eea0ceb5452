// What the notebook switcher shows for a search text, and where it hangs under the title. Plain
// values, so the menu's rules are tested without a screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/records.h"

namespace plumo::app {

inline constexpr double kNotebookMenuWidth = 340;
inline constexpr int kRecentRows = 5;

struct MenuPlacement {
  double left = 0;
  double top = 0;
  double width = kNotebookMenuWidth;
  double maxHeight = 0;
};

// Under the anchor (left, bottom), kept 8 from the screen's edges.
MenuPlacement placeNotebookMenu(double anchorLeft, double anchorBottom, double screenWidth, double screenHeight);

struct NotebookMenuView {
  std::string heading;
  std::vector<bridge::NotebookMetaDto> rows;
  std::optional<std::string> emptyNote;  // when there are no rows
};

// Empty search: the first five notebooks under "Recent · n"; otherwise every notebook whose name
// or subject contains the search, case-insensitively, in library order.
NotebookMenuView notebookMenuView(const std::vector<bridge::NotebookMetaDto>& notebooks, const std::string& search);

}  // namespace plumo::app
