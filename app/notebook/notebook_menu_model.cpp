/*
 * Works out the switcher's position and its rows from plain numbers and a list of notebooks.
 * Neither function keeps state, so equal input gives an equal result.
 */
#include "app/notebook/notebook_menu_model.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace plumo::app {

namespace {

// Lowercases whole Unicode characters, which a bytewise tolower cannot do in UTF-8. Search text
// and notebook fields must both pass through here to compare equal.
icu::UnicodeString folded(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.toLower();
  return u;
}

}  // namespace

MenuPlacement placeNotebookMenu(double anchorLeft, double anchorBottom, double screenWidth, double screenHeight) {
  MenuPlacement p;
  p.left = std::max(8.0, std::min(anchorLeft, screenWidth - kNotebookMenuWidth - 8));
  // On a 1000 x 800 screen an anchor at 900, 40 gives left 652, top 44 and a maximum height of
  // 744.
  p.top = std::max(8.0, std::min(anchorBottom + 4, screenHeight - 120));
  p.maxHeight = std::max(0.0, screenHeight - p.top - 12);
  return p;
}

NotebookMenuView notebookMenuView(const std::vector<bridge::NotebookMetaDto>& notebooks, const std::string& search) {
  NotebookMenuView view;
  // Trimmed, so a search of blanks counts as empty.
  icu::UnicodeString query = folded(search).trim();
  if (query.isEmpty()) {
    view.heading = "Recent · " + std::to_string(notebooks.size());
    const size_t n = std::min<size_t>(notebooks.size(), kRecentRows);
    view.rows.assign(notebooks.begin(), notebooks.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    for (const auto& m : notebooks)
      if (folded(m.name).indexOf(query) >= 0 || folded(m.subject).indexOf(query) >= 0) view.rows.push_back(m);
    view.heading = std::to_string(view.rows.size()) + (view.rows.size() == 1 ? " match" : " matches");
  }
  if (view.rows.empty()) {
    view.emptyNote = "No notebooks match “" + search + "”.";
  }
  return view;
}

}  // namespace plumo::app
