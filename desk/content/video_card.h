// A lesson video: a poster until tapped, then the video playing in place in a 16:9 box.
#pragma once

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::desk {

struct VideoCardProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::string title{};
  std::string url{};
  std::function<void()> onPlay{};
};
ui::El videoCard(VideoCardProps p);

// A network picture with the lesson placeholders: the spinner while loading, the caption (or
// "Image") when it fails.
ui::El networkPicture(const app::MockPalette& palette, const std::string& url, const std::string& caption,
                      bool svg = false);

}  // namespace plumo::desk
