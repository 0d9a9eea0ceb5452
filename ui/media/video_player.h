// Video through GStreamer (http and https only, at most 32 MiB read): `playbin` decodes into an
// `appsink`, whose frames are handed to the main loop and painted by `videoView`, fitted on black,
// under our play/pause button and position bar.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <cairo.h>

#include "ui/element.h"

namespace plumo::ui {

inline constexpr uint64_t kMaxVideoBytes = 32ull << 20;

class VideoPlayer {
 public:
  VideoPlayer();
  ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // Opens the address and starts playing; false (and nothing played) unless it is http or https.
  bool open(const std::string& url);
  void play();
  void pause();
  bool playing() const;
  // Nanoseconds; 0 when unknown.
  int64_t position() const;
  int64_t duration() const;
  void seek(int64_t ns);
  // The latest frame (RGB24), or null before the first; frames counted so far.
  cairo_surface_t* frame() const;
  int frames() const;
  // Bytes read from the address; reading stops past kMaxVideoBytes.
  uint64_t bytesRead() const;
  // Called on the main loop after each new frame, and when playback ends or fails.
  void setOnChange(std::function<void()> f);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

struct VideoViewProps {
  std::shared_ptr<VideoPlayer> player{};
  Color accent = 0xFFF2A93B;
};
// The player's picture, fitted inside the box on black, with play/pause and a position bar.
El videoView(VideoViewProps p);

}  // namespace plumo::ui
