// The writing lab page: a blank surface read by the on-device recogniser after each pen-up, a
// banner with the reading and the language model's ghost continuation, ghost ink to accept, and
// the vision reading's card. Models come from the app's assets and the support directory.
#pragma once

#include "app/screens/palette.h"
#include "experiments/handwriting/writing_lab_model.h"
#include "ui/element.h"

namespace plumo::experiments {

struct WritingLabProps {
  const app::MockPalette* palette = &app::lightPalette;
  // The bridge's calls and the app's folders unless a test gives others.
  std::optional<handwriting::WritingLabEngine> engine{};
  std::optional<handwriting::WritingLabSettings> settings{};
};
ui::El writingLabPage(WritingLabProps p);

}  // namespace plumo::experiments
