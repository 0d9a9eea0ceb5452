// The lesson's narration audio on GStreamer's playbin: one item at a time (the next opened when
// one reaches its end), the bus and the position polled every 50 ms on the app scheduler, so
// every report arrives on the main loop and nothing runs after dispose().
#include <gst/gst.h>

#include <mutex>

#include "app/log/log.h"
#include "base/async/scheduler.h"
#include "desk/lesson/lesson_media_player.h"

namespace plumo::desk {
namespace {

// The audio bit of playbin's flags. Set alone in ensurePipeline(), it leaves video and subtitles
// switched off.
constexpr int kPlayFlagAudio = 1 << 1;

// Keeps one playbin and gives it a new uri for each item. Commands only set GStreamer states;
// their results are noticed in pollOnce(), which runs the callbacks.
class GstLessonMediaPlayer : public LessonMediaPlayer {
 public:
  explicit GstLessonMediaPlayer(std::string sink) : sink_(std::move(sink)) {
    static std::once_flag once;
    std::call_once(once, [] {
      if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    });
  }
  ~GstLessonMediaPlayer() override { dispose(); }

  void setNoRepeat() override {}  // items are played once each, in order, and the list ends

  void open(std::vector<std::string> urls, int startIndex, std::function<void()> opened) override {
    // Checked before anything changes, so a bad call leaves the current list and item as they
    // were.
    if (urls.empty() || startIndex < 0 || startIndex >= static_cast<int>(urls.size()))
      throw std::runtime_error("no narration item to open");
    ensurePipeline();
    urls_ = std::move(urls);
    wantPlaying_ = false;
    // Paused rather than playing: the item is prerolled, and sound waits for play().
    load(startIndex, GST_STATE_PAUSED);
    whenSettled_ = std::move(opened);
    startPolling();
  }

  void seek(Millis offset, std::function<void()> done) override {
    if (!bin_) return;
    // GStreamer counts in nanoseconds, so 1500 ms becomes 1,500,000,000. The flush makes the
    // pipeline settle again, which is what pollOnce() waits for before running done.
    gst_element_seek_simple(bin_, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            static_cast<gint64>(offset.count()) * GST_MSECOND);
    whenSettled_ = std::move(done);
  }

  void play() override {
    if (!bin_) return;
    wantPlaying_ = true;
    gst_element_set_state(bin_, GST_STATE_PLAYING);
  }
  void pause() override {
    wantPlaying_ = false;
    if (bin_) gst_element_set_state(bin_, GST_STATE_PAUSED);
  }
  int currentIndex() const override { return index_; }
  void onPosition(std::function<void(Millis)> l) override { onPosition_ = std::move(l); }
  void onCompleted(std::function<void(bool)> l) override { onCompleted_ = std::move(l); }

  void dispose() override {
    // The timer stops first, then the callbacks go, then the pipeline. An element must reach the
    // NULL state before its last reference is dropped. A later call, such as the destructor's,
    // finds bin_ null and skips that part.
    poll_.cancel();
    onPosition_ = {};
    onCompleted_ = {};
    whenSettled_ = {};
    if (bin_) {
      gst_element_set_state(bin_, GST_STATE_NULL);
      gst_object_unref(bin_);
      bin_ = nullptr;
    }
  }

 private:
  void ensurePipeline() {
    if (bin_) return;
    bin_ = gst_element_factory_make("playbin", nullptr);
    if (!bin_) throw std::runtime_error("GStreamer has no playbin (gstreamer1.0-plugins-base)");
    // Turns the floating reference into one this object owns, matched by the unref in dispose().
    gst_object_ref_sink(bin_);
    GError* err = nullptr;
    // TRUE adds ghost pads for unlinked pads, which playbin needs to connect to the bin.
    GstElement* sink = gst_parse_bin_from_description(sink_.c_str(), TRUE, &err);
    if (!sink) {
      std::string why = err ? err->message : "unknown";
      if (err) g_error_free(err);
      gst_object_unref(bin_);
      bin_ = nullptr;
      throw std::runtime_error("audio sink \"" + sink_ + "\": " + why);
    }
    g_object_set(bin_, "audio-sink", sink, "flags", kPlayFlagAudio, nullptr);
  }

  void load(int index, GstState state) {
    index_ = index;
    // playbin takes up a new uri when it starts again from a stopped state, so it is brought down
    // to NULL first.
    gst_element_set_state(bin_, GST_STATE_NULL);
    g_object_set(bin_, "uri", urls_[static_cast<size_t>(index)].c_str(), nullptr);
    gst_element_set_state(bin_, state);
  }

  void startPolling() {
    if (!poll_.active()) poll_.start(Millis(50), [this] { pollOnce(); });
  }

  void pollOnce() {
    if (!bin_) return;
    GstBus* bus = gst_element_get_bus(bin_);
    while (GstMessage* m = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
      bool error = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
      if (error) {
        GError* err = nullptr;
        gst_message_parse_error(m, &err, nullptr);
        app::printLine(std::string("[lesson] narration audio failed: ") + (err ? err->message : "unknown"));
        if (err) g_error_free(err);
      }
      gst_message_unref(m);
      itemEnded();
      // The completion listener may have called dispose(). The loop ends, but the bus reference
      // taken above is still released.
      if (!bin_) break;
    }
    gst_object_unref(bus);
    if (!bin_) return;
    if (whenSettled_) {
      GstState cur = GST_STATE_NULL, pending = GST_STATE_NULL;
      // A timeout of 0 asks without blocking the main loop. While the change is still under way
      // the callback stays for the next poll; a live source reports NO_PREROLL and counts as
      // settled.
      GstStateChangeReturn r = gst_element_get_state(bin_, &cur, &pending, 0);
      if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) {
        // Moved out before the call, because the callback may itself seek() and store a new one.
        auto fn = std::move(whenSettled_);
        whenSettled_ = {};
        fn();
        if (!bin_) return;
      } else if (r == GST_STATE_CHANGE_FAILURE) {
        whenSettled_ = {};
        itemEnded();
        return;
      }
    }
    gint64 pos = 0;
    if (wantPlaying_ && onPosition_ && gst_element_query_position(bin_, GST_FORMAT_TIME, &pos) && pos >= 0) {
      // A copy is called, since the listener may dispose() and so clear onPosition_ while it is
      // running.
      auto report = onPosition_;
      report(Millis(pos / GST_MSECOND));
    }
  }

  // The current item is over (or failed): report it, then open the next one.
  void itemEnded() {
    // index_ still names the ended item here, so a listener that asks currentIndex() gets that
    // one.
    if (auto report = onCompleted_) report(true);
    if (!bin_) return;
    // With three items, ending index 1 loads index 2; ending index 2 fails the test (3 < 3) and
    // playback stops.
    if (index_ + 1 < static_cast<int>(urls_.size())) {
      load(index_ + 1, wantPlaying_ ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    } else {
      wantPlaying_ = false;
      gst_element_set_state(bin_, GST_STATE_PAUSED);
    }
  }

  // A GStreamer pipeline description, parsed at the first open(), so a bad one throws there and
  // not at construction.
  std::string sink_;
  GstElement* bin_ = nullptr;
  std::vector<std::string> urls_;
  int index_ = -1;
  // What the caller last asked for, not the pipeline's state; it decides whether the next item
  // starts playing or paused.
  bool wantPlaying_ = false;
  std::function<void()> whenSettled_;
  std::function<void(Millis)> onPosition_;
  std::function<void(bool)> onCompleted_;
  async::PeriodicTimer poll_;
};

}  // namespace

std::unique_ptr<LessonMediaPlayer> makeGstLessonMediaPlayer(std::string sink) {
  return std::make_unique<GstLessonMediaPlayer>(std::move(sink));
}

}  // namespace plumo::desk
