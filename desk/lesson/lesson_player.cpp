/*
 * Plays a lesson along one timeline in milliseconds, driven either by the media player's reports
 * or by a silent stopwatch. rebuild() lays the beats out on that timeline and lists those with
 * network audio. play() tries audio first and falls back to the stopwatch if it cannot start or
 * stays silent too long. Both sources write positionMs_ and notify the listeners, and state()
 * works out the highlights and the beat from that position. audioActive_ tells which source is in
 * charge, so late reports from the other are ignored.
 */
#include "desk/lesson/lesson_player.h"

#include <algorithm>

#include "app/log/log.h"

namespace plumo::desk {

bool isNetworkAudioAddress(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

LessonPlayer::LessonPlayer(app::DremaLesson lesson, Voice voice, LessonMediaPlayerFactory media,
                           async::Scheduler& scheduler)
    : lesson_(std::move(lesson)),
      voice_(std::move(voice)),
      makeMedia_(std::move(media)),
      scheduler_(&scheduler),
      ticker_(scheduler),
      audioWatchdog_(scheduler) {
  rebuild();
}

LessonPlayer::~LessonPlayer() { dispose(); }

void LessonPlayer::rebuild() {
  beats_ = lesson_.beats();
  events_ = buildTimeline(beats_, voice_);
  durationMs_ = lessonDurationMs(beats_, voice_);
  beatStartMs_.clear();
  audioBeats_.clear();
  int64_t start = 0;
  for (size_t i = 0; i < beats_.size(); ++i) {
    beatStartMs_.push_back(start);
    // A beat's wait counts before the next start: with 4000 ms of speech and a 1000 ms wait, the
    // next beat starts at 5000.
    start = saturatingAdd(saturatingAdd(start, beatDurationMs(beats_[i], voice_)), waitMs(beats_[i]));
    auto t = beats_[i].timingFor(voice_);
    // Beats left out here have no playlist item, so a playlist index must go through audioBeats_
    // to reach its beat.
    if (t && t->url && isNetworkAudioAddress(*t->url)) audioBeats_.push_back(static_cast<int>(i));
  }
}

int64_t LessonPlayer::beatAudioMs(int beat) const {
  auto t = beats_[static_cast<size_t>(beat)].timingFor(voice_);
  return t && t->dur > 0 ? secondsToMs(t->dur) : 0;
}

int LessonPlayer::audioIndexForMs(int64_t ms) const {
  // Finds the first audio that ends after the position. With 4000 ms audios starting at 0 and
  // 5000, position 4500 gives index 1; past the last end, the last index is returned.
  for (size_t k = 0; k < audioBeats_.size(); ++k) {
    int b = audioBeats_[k];
    if (saturatingAdd(beatStartMs_[static_cast<size_t>(b)], beatAudioMs(b)) > ms) return static_cast<int>(k);
  }
  return static_cast<int>(audioBeats_.size()) - 1;
}

void LessonPlayer::play() {
  if (disposed_ || playing_ || durationMs_ == 0) return;
  // Pressing play at the end starts the lesson over.
  if (positionMs_ >= durationMs_) positionMs_ = 0;
  playing_ = true;
  lastAudioIndex_ = -1;
  if (!audioBeats_.empty() && startAudio()) {
    audioWatchdog_.cancel();
    // If no position report arrives in time, the stopwatch takes over from the current position.
    // The first report cancels this timer.
    audioWatchdog_.start(kAudioWatchdog, [this] {
      if (playing_ && audioActive_) startStopwatch();
    });
  } else {
    startStopwatch();
  }
  notify();
}

bool LessonPlayer::startAudio() {
  try {
    if (!media_) {
      media_ = makeMedia_ ? makeMedia_() : nullptr;
      if (!media_) return false;
    }
    std::vector<std::string> urls;
    // The dereferences rely on rebuild(), which lists only beats that have a timing and an address
    // for this voice.
    for (int b : audioBeats_) urls.push_back(*beats_[static_cast<size_t>(b)].timingFor(voice_)->url);
    int index = audioIndexForMs(positionMs_);
    int beat = audioBeats_[static_cast<size_t>(index)];
    // A position in the silence before the audio would give a negative offset, such as 4500 - 5000
    // = -500, and is clamped to the start of the item.
    int64_t offset = std::clamp<int64_t>(positionMs_ - beatStartMs_[static_cast<size_t>(beat)], 0, beatAudioMs(beat));
    audioActive_ = true;
    media_->setNoRepeat();
    // The callbacks may outlive this player. dispose() drops the token, so they test it before
    // reading any member.
    std::weak_ptr<int> alive = alive_;
    media_->open(std::move(urls), index, [this, alive, offset] {
      // Playback may have been paused, or handed to the stopwatch, while the items were opening.
      if (alive.expired() || !playing_ || !audioActive_) return;
      if (offset > 0) {
        media_->seek(async::Millis(offset), [this, alive] {
          if (!alive.expired() && playing_ && audioActive_) media_->play();
        });
      } else {
        media_->play();
      }
    });
    // The media player is kept across pauses, so its listeners are attached only once.
    if (!subscribed_) {
      subscribed_ = true;
      media_->onPosition([this](async::Millis elapsed) { onAudioPosition(elapsed); });
      media_->onCompleted([this](bool done) { onAudioCompleted(done); });
    }
    return true;
  } catch (const std::exception& e) {
    app::printLine(std::string("[lesson] narration audio did not start: ") + e.what());
    audioActive_ = false;
    return false;
  }
}

void LessonPlayer::onAudioPosition(async::Millis elapsed) {
  if (!audioActive_ || !playing_) return;
  audioWatchdog_.cancel();
  int index = media_ ? media_->currentIndex() : 0;
  if (index < 0 || index >= static_cast<int>(audioBeats_.size())) return;
  if (index != lastAudioIndex_) lastAudioIndex_ = index;
  int64_t start = beatStartMs_[static_cast<size_t>(audioBeats_[static_cast<size_t>(index)])];
  // The report counts from the start of the item: 1200 ms into a beat starting at 5000 gives
  // position 6200.
  positionMs_ = std::clamp<int64_t>(saturatingAdd(start, elapsed.count()), 0, durationMs_);
  notify();
}

void LessonPlayer::onAudioCompleted(bool done) {
  if (!done || !audioActive_ || !playing_) return;
  int index = media_ ? media_->currentIndex() : 0;
  // Only the last item's completion ends the lesson; earlier ones leave the playlist running.
  if (index >= static_cast<int>(audioBeats_.size()) - 1) {
    positionMs_ = durationMs_;
    pause();
  }
}

void LessonPlayer::startStopwatch() {
  // Audio is stopped first, which clears audioActive_, so an item that opens late does not sound
  // over the silent clock.
  stopAudio();
  stopwatchBaseMs_ = positionMs_;
  stopwatchStart_ = scheduler_->monotonicNow();
  ticker_.cancel();
  ticker_.start(kTick, [this] { tick(); });
}

int64_t LessonPlayer::elapsedMs() const {
  return stopwatchStart_ ? (scheduler_->monotonicNow() - *stopwatchStart_).count() : 0;
}

void LessonPlayer::tick() {
  // Computed from the base and the clock rather than by adding a tick, so late ticks do not build
  // up an error.
  positionMs_ = saturatingAdd(stopwatchBaseMs_, elapsedMs());
  if (positionMs_ < durationMs_) {
    notify();
  } else {
    positionMs_ = durationMs_;
    pause();
  }
}

void LessonPlayer::stopAudio() {
  audioActive_ = false;
  audioWatchdog_.cancel();
  if (media_) media_->pause();
}

void LessonPlayer::pause() {
  if (!playing_) return;
  playing_ = false;
  audioWatchdog_.cancel();
  if (audioActive_) {
    if (media_) media_->pause();
  } else {
    // Takes in the time since the last tick, capped at the lesson's end, before the clock is
    // dropped.
    if (stopwatchStart_) positionMs_ = std::min(saturatingAdd(stopwatchBaseMs_, elapsedMs()), durationMs_);
    stopwatchStart_.reset();
    ticker_.cancel();
  }
  notify();
}

void LessonPlayer::toggle() {
  if (playing_) {
    pause();
  } else {
    play();
  }
}

// An absent or unknown beat id leaves the position as it is, and play() then continues from there.
void LessonPlayer::resumeAtBeat(const std::optional<std::string>& beatId) {
  if (beatId) {
    for (size_t i = 0; i < beats_.size(); ++i) {
      if (beats_[i].beatId != *beatId) continue;
      positionMs_ = beatStartMs_[i];
      // A running silent clock counts on from the new position rather than snapping back.
      if (playing_ && !audioActive_ && stopwatchStart_) {
        stopwatchBaseMs_ = positionMs_;
        stopwatchStart_ = scheduler_->monotonicNow();
      }
      break;
    }
  }
  play();
}

std::optional<app::DremaBeatCheck> LessonPlayer::checkForBeat(const std::string& beatId) const {
  for (const auto& b : beats_)
    if (b.beatId == beatId) return b.check;
  return std::nullopt;
}

LessonPlayback LessonPlayer::state() const {
  NarrationState s = stateAt(events_, positionMs_);
  return {std::move(s.highlights), std::move(s.sentences), std::move(s.focus), std::move(s.beatId), positionMs_,
          playing_};
}

void LessonPlayer::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ticker_.cancel();
  stopwatchStart_.reset();
  audioWatchdog_.cancel();
  // Dropped before the media player is disposed, so open and seek callbacks still pending find it
  // expired.
  alive_.reset();
  if (media_) {
    media_->onPosition({});
    media_->onCompleted({});
    media_->dispose();
    // dispose() may run inside one of the media player's own reports: free it afterwards.
    std::shared_ptr<LessonMediaPlayer> gone(std::move(media_));
    scheduler_->post([gone] {});
  }
  playing_ = false;
  listeners_.clear();
}

}  // namespace plumo::desk
