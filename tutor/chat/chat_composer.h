// The conversations page's composer: what the student typed or dictated, the write pad's state,
// and sending: the tutor is connected first, the pad's picture is kept in the thread, the chat
// board recording begins, then the text goes. Every step that waits checks that the page is still
// there before it changes anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/task.h"

namespace plumo::app {

class AppState;
class ChatThreads;

inline constexpr const char* kPadWorkingText = "my working";
inline constexpr const char* kPhotoWorkingText = "a photo of my working";
inline constexpr const char* kWorkingOnlyText = "Here is my working.";
inline constexpr const char* kCouldNotReachRuvo = "Couldn't reach Ruvo";

class ChatComposer {
 public:
  ChatComposer(AppState& state, ChatThreads& threads);
  ~ChatComposer();

  std::string text;
  bool sending = false;
  std::optional<std::string> error;
  bool padOpen = false;
  bool padHasInk = false;

  // The page's: the pad as PNG (none when it cannot be rendered), a rebuild, the scroll to the end.
  std::function<async::Task<std::optional<std::vector<uint8_t>>>()> rasterisePad;
  std::function<void()> changed;
  std::function<void()> toBottom;
  // Photo sources that complete with the bytes, or none when cancelled. The file picker is the
  // platform's unless replaced; it throws when it fails.
  std::function<async::Task<std::optional<std::vector<uint8_t>>>()> pickImageFile;
  std::function<async::Task<std::optional<std::vector<uint8_t>>>()> takePhoto;
  // Sends a photo to the tutor as context; true when it went.
  std::function<async::Task<bool>(std::vector<uint8_t>)> sendPhoto;

  async::Task<void> send();
  async::Task<bool> ensureConnected();
  async::Task<void> photoFromFile();
  async::Task<void> photoFromCamera();
  async::Task<void> attachPhoto(std::optional<std::vector<uint8_t>> bytes);
  async::Task<void> voiceNote();
  void togglePad();
  // The pad's stroke count after each change.
  void padStrokes(size_t count);
  void dictated(const std::string& words);

 private:
  void rebuild() {
    if (changed) changed();
  }
  template <class T>
  auto guard(async::Task<T>&& t) {
    return life_.guard(std::move(t));
  }

  AppState& state_;
  ChatThreads& threads_;
  async::Liveness life_;
};

}  // namespace plumo::app
