// The experiments window's page: an introduction, the catalogue of 25 scripted experiments under
// their subject headings, then the two renderer proofs (the gravity drop and the soft mesh), one
// under the other on a lazy column, so an experiment's script loads only once its place nears
// the view. The page keeps no state of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::experiments {

struct CatalogueEntry {
  std::optional<std::string> subject;  // a heading above this entry, governing those after it
  std::string asset;
  std::string title;
  std::string blurb;
};

// The 25 entries, in display order.
const std::vector<CatalogueEntry>& experimentCatalogue();

inline constexpr int kExperimentsPagePositions = 28;  // intro, 25 entries, gravity drop, soft mesh

struct ExperimentsPageProps {
  const app::MockPalette* palette = &app::lightPalette;
};
ui::El experimentsPage(ExperimentsPageProps p);

// The content at one position of the page.
ui::El experimentsPageItem(const app::MockPalette& palette, int position);

}  // namespace plumo::experiments
