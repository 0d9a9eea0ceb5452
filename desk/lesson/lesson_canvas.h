// The live lesson screen: the lesson on light paper with the student's ink over it, the header
// with "Mark as done", the toolkit, the play button of the narration, the side whiteboard and the
// tutor panel. The work behind it lives in its companions: lesson_geometry (page units),
// lesson_ink (annotations), lesson_marks (marks as ink), lesson_narration (playback and checks)
// and lesson_tutor (what reaches the tutor).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "tutor/panel/panel_hub.h"
#include "desk/content/lesson_sections.h"
#include "desk/lesson/lesson_media_player.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct LessonCanvasProps {
  app::AppState* appState = nullptr;
  const app::MockPalette* palette = &app::lightPalette;
  // The item and document shown, from the creator; none for the sample.
  std::optional<int64_t> itemId{};
  std::optional<Json> document{};
  std::optional<std::string> markdown{};
  std::optional<std::string> title{};
  std::function<void()> onBack{};
  std::function<void()> onOpenTutor{};
  std::function<void()> onOpenDesk{};
  // The tutor panel's "Show Ruvo the page"; none: no camera control.
  tutor::TakePhoto takePhoto{};
  // The narration's audio; GStreamer to the default output when unset.
  LessonMediaPlayerFactory media{};
  // Whether keyboard focus is in a text field; the desktop's focus widget when unset.
  std::function<bool()> typingInTextField{};
};
ui::El lessonCanvas(LessonCanvasProps p);

// The header's title: "Lesson" for an absent or empty title.
std::string lessonHeaderTitle(const std::optional<std::string>& title);
inline constexpr const char* kMarkDoneFailed = "Couldn't mark this as done — check you're signed in and try again.";
inline constexpr double kToolkitShiftForPanel = 190;
// The tutor surface a lesson sets: "chapter:" and the item id, or "?".
std::string lessonSurface(const std::optional<int64_t>& itemId);

}  // namespace plumo::desk
