// What the lesson player needs of a media player: a playlist of audio addresses played without
// repetition, seeking within the current item, play and pause, which item sounds, and reports of
// the position within the current item and of each item's completion. Reports arrive on the
// main loop; none arrive after dispose().
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plumo::desk {

class LessonMediaPlayer {
 public:
  using Millis = std::chrono::milliseconds;
  virtual ~LessonMediaPlayer() = default;

  virtual void setNoRepeat() = 0;
  // Opens the items, the current one at startIndex, without starting playback; `opened` runs on
  // the main loop once it is ready. Throws when the playlist cannot be prepared at all.
  virtual void open(std::vector<std::string> urls, int startIndex, std::function<void()> opened) = 0;
  // `done` runs on the main loop once the seek has completed.
  virtual void seek(Millis offset, std::function<void()> done) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual int currentIndex() const = 0;
  // One listener each; an empty function removes it.
  virtual void onPosition(std::function<void(Millis)> listener) = 0;
  virtual void onCompleted(std::function<void(bool)> listener) = 0;
  virtual void dispose() = 0;
};

using LessonMediaPlayerFactory = std::function<std::unique_ptr<LessonMediaPlayer>()>;

// playbin through `sink` (a gst-launch description such as "autoaudiosink" or "fakesink sync=true"):
// one item at a time, the next opened at end of stream, a completion per item, the position polled
// every 50 ms on the main loop.
std::unique_ptr<LessonMediaPlayer> makeGstLessonMediaPlayer(std::string sink = "autoaudiosink");

}  // namespace plumo::desk
