// The desk's lesson screen: asks the app state for the lesson target, and shows a pulsing skeleton
// while it loads, the error screen with its way out, or the lesson once its Markdown is there.
// The lesson itself is the live lesson canvas: the Editor.js document when the item has blocks,
// else its Markdown; the sample belongs to no item.
#pragma once

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "tutor/panel/panel_hub.h"
#include "desk/lesson/lesson_media_player.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct LessonOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onBack{};
  std::function<void()> onOpenTutor{};
  std::function<void()> onSignIn{};
  std::function<void()> onOpenDesk{};
  tutor::TakePhoto takePhoto{};  // the tutor panel's camera page; none: no camera control
  LessonMediaPlayerFactory media{};  // the narration's audio; GStreamer when unset
};
ui::El lessonOverlay(LessonOverlayProps p);

// What the error screen says for an error text.
struct LessonStatusText {
  enum class Kind { signIn, locked, other } kind = Kind::other;
  std::string title;
  std::string explanation;  // empty for the plain case
};
LessonStatusText lessonStatusText(const std::string& error);

// The built-in sample lesson (lesson Markdown), titled "First Law of Thermodynamics".
const std::string& sampleLessonMarkdown();

// The skeleton's opacity for the pulse value t in [0, 1].
inline double skeletonOpacity(double t) { return 0.45 + (0.9 - 0.45) * t; }

}  // namespace plumo::desk
