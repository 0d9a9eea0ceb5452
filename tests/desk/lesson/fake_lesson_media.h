// A media player that records what the lesson player asks of it; the test sends the position and
// completion reports. Opening and seeking complete on the scheduler, like the real one's.
#pragma once

#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "desk/lesson/lesson_media_player.h"

namespace plumo::desk::test {

struct FakeMediaLog {
  using Millis = LessonMediaPlayer::Millis;
  std::vector<std::string> calls;  // "open 0", "seek 250", "play", "pause", "dispose"
  std::vector<std::string> urls;
  int index = 0;
  bool failOpen = false;
  std::function<void(Millis)>* position = nullptr;
  std::function<void(bool)>* completed = nullptr;
};

class FakeLessonMedia : public LessonMediaPlayer {
 public:
  FakeLessonMedia(FakeMediaLog& log, async::Scheduler& s) : log_(&log), s_(&s) {
    log_->position = &position_;
    log_->completed = &completed_;
  }
  ~FakeLessonMedia() override {
    log_->position = nullptr;
    log_->completed = nullptr;
  }
  void setNoRepeat() override { log_->calls.push_back("noRepeat"); }
  void open(std::vector<std::string> urls, int startIndex, std::function<void()> opened) override {
    if (log_->failOpen) throw std::runtime_error("cannot open");
    log_->urls = std::move(urls);
    log_->index = startIndex;
    log_->calls.push_back("open " + std::to_string(startIndex));
    s_->post(std::move(opened));
  }
  void seek(Millis offset, std::function<void()> done) override {
    log_->calls.push_back("seek " + std::to_string(offset.count()));
    s_->post(std::move(done));
  }
  void play() override { log_->calls.push_back("play"); }
  void pause() override { log_->calls.push_back("pause"); }
  int currentIndex() const override { return log_->index; }
  void onPosition(std::function<void(Millis)> l) override { position_ = std::move(l); }
  void onCompleted(std::function<void(bool)> l) override { completed_ = std::move(l); }
  void dispose() override { log_->calls.push_back("dispose"); }

 private:
  FakeMediaLog* log_;
  async::Scheduler* s_;
  std::function<void(Millis)> position_;
  std::function<void(bool)> completed_;
};

inline LessonMediaPlayerFactory fakeMedia(FakeMediaLog& log, async::Scheduler& s) {
  return [&log, &s] { return std::make_unique<FakeLessonMedia>(log, s); };
}

}  // namespace plumo::desk::test
