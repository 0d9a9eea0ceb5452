// The chat mode's screen: a full-window conversation with Ruvo beside the rail of saved
// conversations, with board cards for the turns the tutor drew and the composer at the bottom.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/app_mode.h"
#include "app/screens/palette.h"
#include "base/async/task.h"
#include "ui/element.h"

namespace plumo::ui {
class UiRoot;
}

namespace plumo::app {

class AppState;
class ChatThreads;

struct ChatChip {
  std::string label;
  std::function<void()> action;
};

struct ConversationsPageProps {
  AppState* state = nullptr;
  ChatThreads* threads = nullptr;
  const MockPalette* palette = &lightPalette;
  std::function<void(AppMode)> onMode{};
  std::vector<ChatChip> chips{};
  // The picker for "Picture of your working" (none: the platform's chooser); throws when it fails.
  std::function<async::Task<std::optional<std::vector<uint8_t>>>()> pickImageFile{};
  bool compact = false;  // a desk window is open over the shell: no header, no rail
  std::function<void()> onSettings{};
  // The camera page for "Photo of your working" (none: the camera is not offered).
  std::function<async::Task<std::optional<std::vector<uint8_t>>>(ui::UiRoot&)> takePhoto{};
  // The write pad: a drawing surface whose picture boundary carries `key`, reporting its stroke
  // count after every change (none: the pad opens empty and holds no ink).
  std::function<ui::El(const MockPalette&, const std::string& key, std::function<void(size_t)> onStrokes)> writePad{};
};

ui::El conversationsPage(ConversationsPageProps p);

}  // namespace plumo::app
