/*
 * Plays an http or https video through a GStreamer pipeline and paints its latest frame under a
 * small set of controls. A decoded frame is copied on the streaming thread into `pending`, moved
 * to `shown` by an idle callback on the main loop, and read from there by the view's painter. The
 * mutex guards `pending`, while `shown`, `isPlaying` and `onChange` belong to the main loop and
 * are used without a lock. `open` builds the pipeline and starts it; before it succeeds, `play`,
 * `pause` and `seek` do nothing. The view registers itself as the player's single listener and
 * rebuilds on each notification.
 */
#include "ui/media/video_player.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"

namespace plumo::ui {

// GStreamer callbacks get a raw Impl pointer, which the destructor covers by stopping the pipeline
// first. A queued idle callback can outlive the player, so it holds a weak_ptr instead, and for
// that Impl has to live in a shared_ptr.
struct VideoPlayer::Impl : std::enable_shared_from_this<Impl> {
  GstElement* pipeline = nullptr;
  GstElement* sink = nullptr;
  guint busWatch = 0;
  mutable std::mutex mutex;
  cairo_surface_t* pending = nullptr;  // written by the streaming thread
  cairo_surface_t* shown = nullptr;    // main loop only
  std::atomic<int> frames{0};
  std::atomic<uint64_t> bytes{0};  // read from the network so far
  // True while an idle callback is queued and has not yet begun its work, so a fast stream cannot
  // pile up callbacks.
  std::atomic<bool> notifyQueued{false};
  bool isPlaying = false;
  std::function<void()> onChange;

  // The order matters: going to GST_STATE_NULL ends the streaming threads, so `onSample` and
  // `countBytes` no longer run with this pointer when the surfaces are freed. The bus watch goes
  // next because it holds the same raw pointer. The sink is not released here, since playbin took
  // it over in `open`.
  ~Impl() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      if (busWatch) g_source_remove(busWatch);
      gst_object_unref(pipeline);
    }
    if (pending) cairo_surface_destroy(pending);
    if (shown) cairo_surface_destroy(shown);
  }

  // Runs on the streaming thread: copies the frame and wakes the main loop once.
  static GstFlowReturn onSample(GstAppSink* appsink, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    // Null means end of stream or a stopped sink: there is no frame to count or announce.
    if (!sample) return GST_FLOW_OK;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
      int srcStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      // A failed cairo surface is a non-null error object, hence the status check. The size check
      // keeps the row copy inside the mapped buffer: 640x360 at a stride of 2560 needs 2560 * 360
      // = 921600 bytes.
      if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && static_cast<size_t>(srcStride) * h <= map.size) {
        unsigned char* dst = cairo_image_surface_get_data(s);
        int dstStride = cairo_image_surface_get_stride(s);
        // Rows are copied one by one because the two strides may differ; the smaller one bounds
        // each row on both sides.
        for (int y = 0; y < h; ++y)
          std::copy_n(map.data + static_cast<size_t>(y) * srcStride, std::min(srcStride, dstStride),
                      dst + static_cast<size_t>(y) * dstStride);
        // cairo has to be told about pixels written directly into the surface before it draws from
        // it.
        cairo_surface_mark_dirty(s);
        std::lock_guard lock(self->mutex);
        // A frame the main loop has not taken yet is replaced, so a slow main loop skips frames
        // and at most one waits here. The pixels were copied before locking, which keeps the lock
        // down to a pointer swap.
        if (self->pending) cairo_surface_destroy(self->pending);
        self->pending = s;
      } else {
        cairo_surface_destroy(s);
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    ++self->frames;
    self->queueNotify();
    return GST_FLOW_OK;
  }

  void queueNotify() {
    // Only the call that turns the flag from false to true queues a callback; later frames reuse
    // the queued one, which picks up whatever is in `pending` when it runs.
    if (notifyQueued.exchange(true)) return;
    auto* weak = new std::weak_ptr<Impl>(weak_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // The strong reference lasts to the end of the callback, so Impl survives even if
          // `onChange` drops the player.
          auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
          if (self) {
            // Cleared before `pending` is taken: a frame arriving from here on queues another
            // callback. Clearing it after the swap could leave a frame stored in between waiting
            // with no callback to show it.
            self->notifyQueued = false;
            {
              std::lock_guard lock(self->mutex);
              if (self->pending) {
                if (self->shown) cairo_surface_destroy(self->shown);
                self->shown = self->pending;
                self->pending = nullptr;
              }
            }
            if (self->onChange) self->onChange();
          }
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }

  // Lesson data names the address: no more than 32 MiB of it is read.
  static void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    // playbin creates its source element itself, so the byte counter is attached when the source
    // is announced. The pad reference is released afterwards; the probe stays on the pad.
    if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Impl::countBytes, data, nullptr);
      gst_object_unref(pad);
    }
  }
  static GstPadProbeReturn countBytes(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    // The size is added before the comparison, so the buffer that crosses the limit is dropped
    // whole and still counted. With 33554000 bytes counted, a 4096-byte buffer gives 33558096,
    // above 33554432, and is dropped.
    if (b && (self->bytes += gst_buffer_get_size(b)) > kMaxVideoBytes) return GST_PAD_PROBE_DROP;
    return GST_PAD_PROBE_OK;
  }

  static gboolean onBus(GstBus*, GstMessage* msg, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_EOS:
      case GST_MESSAGE_ERROR:
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
          GError* err = nullptr;
          gst_message_parse_error(msg, &err, nullptr);
          g_printerr("[video] %s\n", err ? err->message : "playback failed");
          // The parsed error is a copy owned by this function.
          g_clear_error(&err);
        }
        self->isPlaying = false;
        // End and failure take the same path: the pipeline is paused, not torn down, so `shown`
        // keeps the last picture and the position can still be queried.
        if (self->pipeline) gst_element_set_state(self->pipeline, GST_STATE_PAUSED);
        if (self->onChange) self->onChange();
        break;
      default: break;
    }
    // TRUE keeps the watch installed; it is removed in the destructor.
    return TRUE;
  }
};

VideoPlayer::VideoPlayer() : impl_(std::make_shared<Impl>()) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}
VideoPlayer::~VideoPlayer() = default;

bool VideoPlayer::open(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(g_ascii_tolower(c));
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
  // A player opens one address in its lifetime; a second call returns false and leaves the running
  // video alone.
  if (impl_->pipeline) return false;
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!playbin || !sink) {
    if (playbin) gst_object_unref(playbin);
    if (sink) gst_object_unref(sink);
    return false;
  }
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
  // BGRx matches the memory layout of cairo's RGB24 on little-endian machines, so rows need no
  // conversion. With `drop` set, a full queue of two discards its oldest buffer instead of
  // blocking the decoder, and `sync` delivers frames at their presentation time.
  g_object_set(sink, "caps", caps, "max-buffers", 2, "drop", TRUE, "sync", TRUE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &Impl::onSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, impl_.get(), nullptr);
  g_object_set(playbin, "uri", url.c_str(), "video-sink", sink, nullptr);
  g_signal_connect(playbin, "source-setup", G_CALLBACK(&Impl::onSourceSetup), impl_.get());
  // Lesson videos play silently here when no audio device is present.
  if (GstElement* audio = gst_element_factory_make("autoaudiosink", nullptr)) g_object_set(playbin, "audio-sink", audio, nullptr);
  impl_->pipeline = playbin;
  impl_->sink = sink;
  GstBus* bus = gst_element_get_bus(playbin);
  impl_->busWatch = gst_bus_add_watch(bus, &Impl::onBus, impl_.get());
  gst_object_unref(bus);
  play();
  return true;
}

void VideoPlayer::play() {
  if (!impl_->pipeline) return;
  gst_element_set_state(impl_->pipeline, GST_STATE_PLAYING);
  // Records what was asked for, not what GStreamer has reached, since state changes may finish
  // later. `onBus` sets it back to false if playback ends or fails.
  impl_->isPlaying = true;
}
void VideoPlayer::pause() {
  if (!impl_->pipeline) return;
  gst_element_set_state(impl_->pipeline, GST_STATE_PAUSED);
  impl_->isPlaying = false;
}
bool VideoPlayer::playing() const { return impl_->isPlaying; }
int64_t VideoPlayer::position() const {
  gint64 v = 0;
  return impl_->pipeline && gst_element_query_position(impl_->pipeline, GST_FORMAT_TIME, &v) ? v : 0;
}
int64_t VideoPlayer::duration() const {
  gint64 v = 0;
  return impl_->pipeline && gst_element_query_duration(impl_->pipeline, GST_FORMAT_TIME, &v) ? v : 0;
}
// Negative times become 0. GST_SEEK_FLAG_KEY_UNIT lands on a key frame, so the resulting position
// can differ from `ns`.
void VideoPlayer::seek(int64_t ns) {
  if (impl_->pipeline)
    gst_element_seek_simple(impl_->pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), std::max<int64_t>(0, ns));
}
// The surface stays owned by the player and is destroyed when the next frame replaces it, so use
// it on the main loop and take a cairo reference to keep it longer.
cairo_surface_t* VideoPlayer::frame() const { return impl_->shown; }
int VideoPlayer::frames() const { return impl_->frames; }
uint64_t VideoPlayer::bytesRead() const { return impl_->bytes; }
void VideoPlayer::setOnChange(std::function<void()> f) { impl_->onChange = std::move(f); }

namespace {

class VideoViewElement : public StatefulElement {
 public:
  explicit VideoViewElement(VideoViewProps p) : p_(std::move(p)) {}
  std::unique_ptr<State> createState() const override;
  VideoViewProps p_;
};

class VideoViewState : public State {
 public:
  void initState() override { hook(); }
  // The new props may carry another player, which needs the listener too.
  void didUpdate(const Element&) override { hook(); }
  void dispose() override {
    if (auto& pl = element<VideoViewElement>().p_.player) pl->setOnChange(nullptr);
  }
  El build(BuildContext&) override {
    auto player = element<VideoViewElement>().p_.player;
    Color accent = element<VideoViewElement>().p_.accent;
    El picture = customPaint({.painter = [player](cairo_t* cr, Size s) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, 0, 0, s.width, s.height);
      cairo_fill(cr);
      // Read at paint time rather than at build time, so a repaint shows the frame current at that
      // moment.
      cairo_surface_t* f = player ? player->frame() : nullptr;
      if (!f) return;
      double fw = cairo_image_surface_get_width(f), fh = cairo_image_surface_get_height(f);
      // The smaller ratio keeps the whole picture visible. A 1920x1080 frame in an 800x600 box
      // gets k = min(0.417, 0.556) = 0.417, is drawn 800x450 and starts 75 units down. The
      // translation comes before the scale, so it stays in box units.
      double k = std::min(s.width / fw, s.height / fh);
      cairo_translate(cr, (s.width - fw * k) / 2, (s.height - fh * k) / 2);
      cairo_scale(cr, k, k);
      cairo_set_source_surface(cr, f, 0, 0);
      cairo_paint(cr);
    }});
    bool playing = player && player->playing();
    double duration = player ? static_cast<double>(player->duration()) : 0;
    // An unknown duration is 0 and leaves the bar empty instead of dividing by zero.
    double fraction = duration > 0 ? std::clamp(static_cast<double>(player->position()) / duration, 0.0, 1.0) : 0;
    El button = gestures({.behavior = HitBehavior::opaque,
                          .onTap = [player, this](Point) {
                            if (!player) return;
                            // Asks the player again instead of using the built `playing`, which
                            // may be out of date by the time of the tap. `play` and `pause` do not
                            // call the listener, so `setState` is needed to swap the icon.
                            player->playing() ? player->pause() : player->play();
                            setState();
                          },
                          .child = box({.width = 36, .height = 36, .semanticRole = "button",
                                        .semanticLabel = playing ? "Pause" : "Play",
                                        .child = customPaint({.painter = [playing](cairo_t* cr, Size s) {
                                          cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
                                          if (playing) {
                                            cairo_rectangle(cr, s.width * 0.3, s.height * 0.25, s.width * 0.14, s.height * 0.5);
                                            cairo_rectangle(cr, s.width * 0.56, s.height * 0.25, s.width * 0.14, s.height * 0.5);
                                          } else {
                                            cairo_move_to(cr, s.width * 0.32, s.height * 0.22);
                                            cairo_line_to(cr, s.width * 0.78, s.height * 0.5);
                                            cairo_line_to(cr, s.width * 0.32, s.height * 0.78);
                                            cairo_close_path(cr);
                                          }
                                          cairo_fill(cr);
                                        }})})});
    // A tap on the bar seeks there; the painter keeps the width it was laid out at.
    auto barWidth = std::make_shared<double>(0);
    El bar = gestures({.behavior = HitBehavior::opaque,
                       .onTap =
                           [player, barWidth, this](Point p) {
                             // The width is 0 until this build's bar has been painted; taps before
                             // that are ignored.
                             if (!player || *barWidth <= 0) return;
                             double d = static_cast<double>(player->duration());
                             // On a 400-unit bar, a tap at x = 100 in a 60-second video seeks to
                             // 0.25 * 60e9 = 15e9 ns.
                             if (d > 0) player->seek(static_cast<int64_t>(std::clamp(p.x / *barWidth, 0.0, 1.0) * d));
                             setState();
                           },
                       .child = box({.height = 36, .semanticRole = "slider", .semanticLabel = "Position",
                                     .child = customPaint({.painter = [fraction, accent, barWidth](cairo_t* cr, Size s) {
                                       *barWidth = s.width;
                                       double y = s.height / 2 - 2;
                                       cairo_set_source_rgba(cr, 1, 1, 1, 0.3);
                                       cairo_rectangle(cr, 0, y, s.width, 4);
                                       cairo_fill(cr);
                                       accent.apply(cr);
                                       cairo_rectangle(cr, 0, y, s.width * fraction, 4);
                                       cairo_fill(cr);
                                     }})})});
    El controls = box({.padding = Insets::symmetric(8, 0), .decoration = {.color = 0x88000000},
                       .child = row({button, expanded(bar)}, 8, MainAlign::start, CrossAlign::center)});
    return stack(StackProps{.children = {fill(picture), positioned({.left = 0, .right = 0, .bottom = 0, .child = controls})}});
  }

 private:
  void hook() {
    auto& player = element<VideoViewElement>().p_.player;
    if (!player) return;
    // The weak pointer is tested before `this` is used, so a notification arriving after the state
    // has gone does nothing.
    player->setOnChange([this, alive = std::weak_ptr<void>(liveness())] {
      if (!alive.expired()) setState();
    });
  }
};

std::unique_ptr<State> VideoViewElement::createState() const { return std::make_unique<VideoViewState>(); }

}  // namespace

El videoView(VideoViewProps p) { return std::make_shared<VideoViewElement>(std::move(p)); }

}  // namespace plumo::ui
