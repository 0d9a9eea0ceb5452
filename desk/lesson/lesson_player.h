// The narration clock of one lesson for one voice: the position in milliseconds, a playing flag,
// and what advances the position — the beats' recorded audio as a playlist, or, without audio or
// when it does not start within 2500 ms, a silent clock ticking every 50 ms. Listeners run after
// each change and read state().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "base/listeners.h"
#include "desk/lesson/lesson_media_player.h"
#include "desk/lesson/lesson_timeline.h"

namespace plumo::desk {

struct LessonPlayback {
  std::set<std::string> highlights;
  std::map<std::string, int64_t> sentences;
  std::optional<std::string> focus;
  std::optional<std::string> beatId;
  int64_t positionMs = 0;
  bool playing = false;
};

// Beat audio is fetched only from http and https addresses; anything else is no audio.
bool isNetworkAudioAddress(const std::string& url);

class LessonPlayer {
 public:
  static constexpr async::Millis kTick{50};
  static constexpr async::Millis kAudioWatchdog{2500};

  LessonPlayer(app::DremaLesson lesson, Voice voice, LessonMediaPlayerFactory media,
               async::Scheduler& scheduler = async::appScheduler());
  ~LessonPlayer();
  LessonPlayer(const LessonPlayer&) = delete;
  LessonPlayer& operator=(const LessonPlayer&) = delete;

  void play();
  void pause();
  void toggle();
  void resumeAtBeat(const std::optional<std::string>& beatId);
  std::optional<app::DremaBeatCheck> checkForBeat(const std::string& beatId) const;
  LessonPlayback state() const;
  void dispose();

  int addListener(std::function<void()> fn) { return listeners_.add(std::move(fn)); }
  void removeListener(int id) { listeners_.remove(id); }

  bool playing() const { return playing_; }
  int64_t positionMs() const { return positionMs_; }
  int64_t durationMs() const { return durationMs_; }
  const std::vector<int>& audioBeats() const { return audioBeats_; }
  const std::vector<int64_t>& beatStartMs() const { return beatStartMs_; }
  const Voice& voice() const { return voice_; }
  const app::DremaLesson& lesson() const { return lesson_; }

 private:
  void rebuild();
  int64_t beatAudioMs(int beat) const;
  int audioIndexForMs(int64_t ms) const;
  bool startAudio();
  void stopAudio();
  void startStopwatch();
  void tick();
  int64_t elapsedMs() const;
  void onAudioPosition(async::Millis elapsed);
  void onAudioCompleted(bool done);
  void notify() { listeners_.notify(); }

  app::DremaLesson lesson_;
  Voice voice_;
  LessonMediaPlayerFactory makeMedia_;
  async::Scheduler* scheduler_;

  std::vector<app::DremaBeat> beats_;
  std::vector<LessonEvent> events_;
  int64_t durationMs_ = 0;
  std::vector<int64_t> beatStartMs_;
  std::vector<int> audioBeats_;

  int64_t positionMs_ = 0;
  bool playing_ = false;
  std::optional<async::Millis> stopwatchStart_;  // running since, on the scheduler's monotonic clock
  int64_t stopwatchBaseMs_ = 0;
  async::PeriodicTimer ticker_;
  std::unique_ptr<LessonMediaPlayer> media_;
  bool subscribed_ = false;
  bool audioActive_ = false;
  async::Timer audioWatchdog_;
  int lastAudioIndex_ = -1;
  bool disposed_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  Listeners listeners_;
};

}  // namespace plumo::desk
