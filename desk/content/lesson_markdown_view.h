// A lesson written in the lesson Markdown dialect, rendered as one column.
#pragma once

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::desk {

struct LessonMarkdownProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::string markdown{};
  std::function<void()> onVideoPlay{};
};
ui::El lessonMarkdown(LessonMarkdownProps p);

}  // namespace plumo::desk
