// The gallery of example machines: an introduction, then one machine view per example, one under
// the other on a lazy column. The page holds only the palette; each card reads a fresh map from
// its builder whenever it is built.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::machines {

struct GalleryEntry {
  std::string title;
  std::string blurb;
  std::function<nlohmann::json()> builder;
};

// Dial indicator, Turning dial, Well hoist.
const std::vector<GalleryEntry>& machineGallery();

struct MachinesPageProps {
  const app::MockPalette* palette = &app::lightPalette;
};
ui::El machinesPage(MachinesPageProps p);

}  // namespace plumo::machines
