/*
 * Runs each camera as a GStreamer pipeline ending in an appsink. GStreamer's streaming thread
 * copies each frame into a block shared with the controller, then posts at most one pending call
 * to the main loop, which completes a waiting initialize() and runs the frame listeners. Pictures
 * are encoded from the stored frame on a worker, so taking one doesn't touch the pipeline.
 * availableCameras() fills the name table that createCamera() reads, so listing comes first.
 * Controllers register themselves by id, which is how a channel request finds its camera.
 */
#include "capture/camera/gst_camera_plugin.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "app/log/log.h"
#include "app/platform/method_channels.h"
#include "app/platform/preferences.h"
#include "base/async/main_context.h"
#include "base/async/scheduler.h"
#include "base/async/worker.h"
#include "engine/vision/image_codec.h"

namespace plumo::capture {

namespace fs = std::filesystem;

namespace {

// GStreamer must be initialised before any other call into it. Both the plugin's constructor and
// initialize() come through here, and the once-flag makes the repeat calls free.
void initGst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// One directory per process, readable by its owner only.
const std::string& pictureDir() {
  // The static makes the directory on first use and keeps its path for the life of the process. If
  // the initialiser throws, the static stays unset and the next picture tries again. mkdtemp
  // replaces the X's inside the string itself, so tmpl holds the real path afterwards.
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "plumo-camera-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create the picture directory");
    ::chmod(tmpl.c_str(), 0700);
    return tmpl;
  }();
  return dir;
}

// What the streaming thread and the main loop share for one camera.
struct Shared {
  // Cleared by stop(), so a call already queued on the main loop returns without reaching
  // completer or listeners.
  std::atomic<bool> live{true};
  // True while a call to the main loop is queued. Frames arriving meanwhile only replace `latest`,
  // so a slow main loop gets one call for several frames instead of a growing queue.
  std::atomic<bool> posted{false};
  std::mutex lock;
  // Guarded by the lock. A stored frame is const and gets replaced, not rewritten, so a reader may
  // keep its pointer and use the pixels after letting go of the lock.
  std::shared_ptr<const CameraFrame> latest;
  // Main thread only.
  std::map<int, std::function<void()>> listeners;
  int nextListener = 1;
  // Set while initialize() waits. Whoever settles it, the first call from onSample or fail(),
  // empties it first, so neither settles it a second time.
  std::optional<async::Completer<void>> firstFrame;
};

// Runs on the streaming thread. `data` is a heap-allocated shared_ptr owned by the appsink's
// callbacks, which keeps the shared block alive even if a sample arrives while the controller is
// going away.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  int w = 0, h = 0;
  if (caps != nullptr && gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
  }
  GstMapInfo map;
  if (buffer != nullptr && w > 0 && h > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // BGRx takes four bytes a pixel with no row padding: at 1280 × 720 a row is 5120 bytes and the
    // frame 3,686,400. A smaller buffer is skipped, because the copy below would read past its
    // end.
    const size_t stride = size_t(w) * 4;
    if (map.size >= stride * size_t(h)) {
      auto frame = std::make_shared<CameraFrame>();
      frame->width = w;
      frame->height = h;
      frame->stride = static_cast<int>(stride);
      frame->pixels.assign(map.data, map.data + stride * size_t(h));
      std::lock_guard<std::mutex> hold(shared->lock);
      shared->latest = std::move(frame);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  // The frame is stored before the flag is tested. If a call is already queued, it has yet to
  // clear the flag and so will still see this frame; in the other order the newest frame could go
  // unannounced.
  if (!shared->posted.exchange(true)) {
    // Held weakly, so a queued call doesn't prolong the life of a closed camera's data.
    std::weak_ptr<Shared> weak = shared;
    async::postToMainContext([weak] {
      auto s = weak.lock();
      if (!s || !s->live) return;
      // Cleared before the listeners run, so a frame that arrives during them queues another call.
      s->posted = false;
      if (s->firstFrame) {
        auto done = *s->firstFrame;
        s->firstFrame.reset();
        done.resolve();
      }
      auto listeners = s->listeners;  // a listener may remove itself
      for (auto& [token, l] : listeners) l();
    });
  }
  return GST_FLOW_OK;
}

// Controllers by id, for "setMirror" on the channel (main thread only).
class GstCameraController;
// Holds raw pointers without owning them: the constructor adds an entry and the destructor erases
// it, so an id found here belongs to a controller that still exists.
std::map<int, GstCameraController*>& liveControllers() {
  static std::map<int, GstCameraController*> controllers;
  return controllers;
}

class GstCameraController : public CameraController {
 public:
  GstCameraController(int id, CameraDescription camera, GstCameraPlugin::Source source)
      : id_(id), camera_(std::move(camera)), source_(std::move(source)) {
    liveControllers()[id_] = this;
  }
  ~GstCameraController() override {
    liveControllers().erase(id_);
    stop();
  }

  int cameraId() const override { return id_; }
  const CameraDescription& description() const override { return camera_; }
  bool initialized() const override { return initialized_; }

  // Builds the pipeline, hooks up sink and bus, starts playing and suspends until the main loop
  // reports the first sample. An error, the 10-second limit or stop() ends the wait with an
  // exception, leaving initialized_ false.
  async::Task<void> initialize() override {
    initGst();
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(pipelineText().c_str(), &error);
    // gst_parse_launch can return a pipeline and an error together, so either sign counts as
    // failure and both objects are released.
    if (pipeline_ == nullptr || error != nullptr) {
      const std::string text = error != nullptr ? error->message : "cannot build the camera pipeline";
      if (error != nullptr) g_error_free(error);
      if (pipeline_ != nullptr) gst_object_unref(pipeline_), pipeline_ = nullptr;
      throw std::runtime_error(text);
    }
    // The location is set as a property, not written into the pipeline text, so a path with spaces
    // or "!" isn't parsed as pipeline syntax. The test source has no element of this name and
    // skips the block.
    if (GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline_), "source")) {
      g_object_set(file, source_.kind == GstCameraPlugin::Source::Kind::device ? "device" : "location",
                   source_.location.c_str(), nullptr);
      gst_object_unref(file);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    // The appsink gets its own shared_ptr copy, and the destroy callback deletes it when the
    // callbacks are dropped.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(shared_),
                               [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline_);
    // The watch carries a bare `this`, so stop() must remove it before the controller is gone; the
    // destructor sees to that.
    busWatch_ = gst_bus_add_watch(bus, onBus, this);
    gst_object_unref(bus);
    auto [task, done] = async::makePending<void>();
    // Must be in place before the pipeline starts: fail() rejects only a completer it finds here,
    // and a start that fails at once reports through it to the co_await below.
    shared_->firstFrame = done;
    timeout_ = async::appScheduler().schedule(async::Millis(10000), [done]() mutable {
      done.reject(std::make_exception_ptr(std::runtime_error("no picture from the camera within 10 s")));
    });
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) fail("cannot start the camera");
    co_await std::move(task);
    async::appScheduler().cancel(timeout_);
    initialized_ = true;
  }

  double aspectRatio() const override {
    auto f = latestFrame();
    return f && f->height > 0 ? double(f->width) / f->height : 16.0 / 9.0;
  }

  // The path is made on the calling thread, and the counter gives each picture of a camera its own
  // name, such as picture-2-1.jpg. The worker's lambda captures the frame and path but not `this`,
  // so it doesn't depend on the controller while encoding.
  async::Task<std::string> takePicture() override {
    auto frame = latestFrame();
    if (!frame) throw std::runtime_error("the camera has shown no picture yet");
    const std::string path = pictureDir() + "/picture-" + std::to_string(id_) + "-" + std::to_string(++pictures_) + ".jpg";
    auto encode = [frame, path] {
      vision::RgbImage rgb(uint32_t(frame->width), uint32_t(frame->height));
      for (int y = 0; y < frame->height; ++y) {
        const uint8_t* src = frame->pixels.data() + size_t(y) * frame->stride;
        uint8_t* dst = rgb.pixel(0, uint32_t(y));
        // Reorders B, G, R, unused into R, G, B: source bytes 10, 20, 30, 0 become 30, 20, 10.
        for (int x = 0; x < frame->width; ++x, src += 4, dst += 3) dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
      }
      const auto jpeg = vision::encode_jpeg(rgb, 90);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
      // A failed open or write leaves the stream in a failed state, so this one test after the
      // flush reports those too.
      if (!out.flush()) throw std::runtime_error("cannot write the picture");
      ::chmod(path.c_str(), 0600);
      return path;
    };
    std::string written = co_await async::runInWorker(std::move(encode));
    co_return written;
  }

  async::Task<void> dispose() override {
    stop();
    co_return;
  }

  std::shared_ptr<const CameraFrame> latestFrame() const override {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->latest;
  }
  int addFrameListener(std::function<void()> listener) override {
    const int token = shared_->nextListener++;
    shared_->listeners[token] = std::move(listener);
    return token;
  }
  void removeFrameListener(int token) override { shared_->listeners.erase(token); }

  // The choice is remembered even without a pipeline, since pipelineText() starts the flip from
  // it. On a running pipeline the element's property changes in place, with no restart.
  void setMirror(bool mirrored) {
    mirrored_ = mirrored;
    if (pipeline_ == nullptr) return;
    if (GstElement* flip = gst_bin_get_by_name(GST_BIN(pipeline_), "flip")) {
      g_object_set(flip, "video-direction", mirrored ? 4 : 0, nullptr);  // horizontal flip, or none
      gst_object_unref(flip);
    }
  }

 private:
  // Every source ends in the same tail: the flip, conversion to BGRx as onSample expects, and a
  // sink that holds one buffer and drops the older one. sync=false hands frames over on arrival
  // instead of at their timestamps. A still has no size in its caps, so it keeps the image's own.
  std::string pipelineText() const {
    std::string head;
    switch (source_.kind) {
      case GstCameraPlugin::Source::Kind::test:
        head = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=" + std::to_string(source_.width) +
               ",height=" + std::to_string(source_.height) + ",framerate=30/1";
        break;
      case GstCameraPlugin::Source::Kind::still:
        head = "filesrc name=source ! decodebin ! videoconvert ! imagefreeze is-live=true ! video/x-raw,framerate=10/1";
        break;
      case GstCameraPlugin::Source::Kind::device:
        head = "v4l2src name=source ! videoconvert ! videoscale ! video/x-raw,width=" + std::to_string(source_.width) +
               ",height=" + std::to_string(source_.height);
        break;
    }
    return head + " ! videoconvert ! videoflip name=flip video-direction=" + (mirrored_ ? "horiz" : "identity") +
           " ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink max-buffers=1 drop=true sync=false";
  }

  static gboolean onBus(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstCameraController*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      self->fail(error != nullptr ? error->message : "camera error");
      if (error != nullptr) g_error_free(error);
    }
    return TRUE;
  }

  // Logs every error, but rejects only while initialize() is waiting; an error after the first
  // frame is just logged.
  void fail(const std::string& text) {
    app::printLine("[camera] " + camera_.name + ": " + text);
    if (shared_->firstFrame) {
      auto done = *shared_->firstFrame;
      shared_->firstFrame.reset();
      done.reject(std::make_exception_ptr(std::runtime_error(text)));
    }
  }

  // Called from dispose() and again from the destructor, so handles are zeroed once released. The
  // live flag goes first to silence queued calls, and the pipeline must reach the NULL state,
  // which ends its streaming, before the last reference is dropped. A still-pending initialize()
  // is then rejected so that it doesn't wait forever.
  void stop() {
    shared_->live = false;
    async::appScheduler().cancel(timeout_);
    if (busWatch_ != 0) g_source_remove(busWatch_), busWatch_ = 0;
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
    }
    if (shared_->firstFrame) fail("the camera was closed");
  }

  int id_;
  CameraDescription camera_;
  GstCameraPlugin::Source source_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  GstElement* pipeline_ = nullptr;
  guint busWatch_ = 0;
  async::Scheduler::TimerId timeout_ = 0;
  bool initialized_ = false;
  bool mirrored_ = false;
  int pictures_ = 0;
};

// Ids start at 1 and aren't reused, so a late request for a destroyed camera finds nothing instead
// of hitting a newer one.
int nextCameraId() {
  static int id = 0;
  return ++id;
}

app::ChannelResult handleCameraChannel(const std::string& method, const nlohmann::json& args) {
  if (method != "setMirror") return app::ChannelError{std::string(kCameraChannel) + "." + method + ": not implemented"};
  // The types are checked before get<>() is called, so malformed arguments come back as a channel
  // error, not an exception.
  if (!args.is_object() || !args.contains("cameraId") || !args["cameraId"].is_number_integer() ||
      !args.contains("mirrored") || !args["mirrored"].is_boolean())
    return app::ChannelError{"setMirror: needs {\"cameraId\": int, \"mirrored\": bool}"};
  auto it = liveControllers().find(args["cameraId"].get<int>());
  if (it == liveControllers().end()) return app::ChannelError{"setMirror: no camera " + args["cameraId"].dump()};
  it->second->setMirror(args["mirrored"].get<bool>());
  return nlohmann::json();
}

}  // namespace

// Distance is the width difference plus the height difference. For 1280 × 720, a 640 × 480 mode
// scores 640 + 240 = 880 and 1920 × 1080 scores 640 + 360 = 1000, so 640 × 480 wins. On a tie the
// earlier mode stays, and an empty list returns the requested size.
std::pair<int, int> nearestMode(const std::vector<std::pair<int, int>>& modes, int width, int height) {
  std::pair<int, int> best{width, height};
  long bestDistance = -1;
  for (const auto& [w, h] : modes) {
    const long d = std::labs(long(w) - width) + std::labs(long(h) - height);
    if (bestDistance < 0 || d < bestDistance) best = {w, h}, bestDistance = d;
  }
  return best;
}

namespace {

// The fixed sizes among a device's caps.
std::vector<std::pair<int, int>> modesOf(GstDevice* device) {
  std::vector<std::pair<int, int>> modes;
  GstCaps* caps = gst_device_get_caps(device);
  if (caps == nullptr) return modes;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    int w = 0, h = 0;
    // Reading an int fails when the caps give a range or list, so such entries are left out.
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) modes.emplace_back(w, h);
  }
  gst_caps_unref(caps);
  return modes;
}

// The first key with a value wins; an empty result means the device has no usable path, and the
// listing skips it.
std::string deviceNode(GstDevice* device) {
  std::string node;
  if (GstStructure* props = gst_device_get_properties(device)) {
    for (const char* key : {"api.v4l2.path", "device.path"})
      if (const char* v = gst_structure_get_string(props, key); v != nullptr && node.empty()) node = v;
    gst_structure_free(props);
  }
  return node;
}

// Asks the device to create its element and looks at the factory's name. Devices backed by another
// element are refused, because the device pipeline opens its node with v4l2src.
bool isV4l2(GstDevice* device) {
  GstElement* element = gst_device_create_element(device, nullptr);
  if (element == nullptr) return false;
  GstElementFactory* factory = gst_element_get_factory(element);
  const bool v4l2 = factory != nullptr && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "v4l2src";
  gst_object_unref(element);
  return v4l2;
}

}  // namespace

GstCameraPlugin::GstCameraPlugin() {
  initGst();
  app::MethodChannels::instance().setHandler(kCameraChannel, handleCameraChannel);
}

GstCameraPlugin::~GstCameraPlugin() = default;

async::Task<std::vector<CameraDescription>> GstCameraPlugin::availableCameras() {
  // Each listing starts afresh, so createCamera() knows only names from the latest one.
  sources_.clear();
  std::vector<CameraDescription> cameras;
  std::map<std::string, int> seen;
  auto add = [&](std::string name, Source source) {
    // Cameras sharing a name are numbered from the second on, "Webcam" then "Webcam 2", because
    // the name is the lookup key.
    const int n = ++seen[name];
    if (n > 1) name += " " + std::to_string(n);
    cameras.push_back({name, LensDirection::external});
    sources_[name] = std::move(source);
  };
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* d = devices; d != nullptr; d = d->next) {
      auto* device = GST_DEVICE(d->data);
      const std::string node = deviceNode(device);
      if (node.empty() || !isV4l2(device)) continue;
      gchar* display = gst_device_get_display_name(device);
      const auto [w, h] = nearestMode(modesOf(device), 1280, 720);
      add(display != nullptr ? display : node, Source{Source::Kind::device, node, w, h});
      g_free(display);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  // An empty setting counts as unset. Any value but "test" is taken as an image path, so
  // /tmp/a.png is listed as "Still a.png"; its zero size is unused, as the still pipeline sets
  // none.
  if (const char* setting = std::getenv("PLUMO_CAMERA_SOURCE"); setting != nullptr && *setting != '\0') {
    const std::string value = setting;
    if (value == "test")
      add("Test camera", Source{Source::Kind::test, "", 1280, 720});
    else
      add("Still " + fs::path(value).filename().string(), Source{Source::Kind::still, value, 0, 0});
  }
  co_return cameras;
}

async::Task<std::unique_ptr<CameraController>> GstCameraPlugin::createCamera(const CameraDescription& camera,
                                                                            ResolutionPreset preset, bool enableAudio) {
  (void)enableAudio;  // pictures only
  auto it = sources_.find(camera.name);
  if (it == sources_.end()) throw std::runtime_error("no camera named " + camera.name);
  Source source = it->second;
  // Only the test source follows the preset: low gives 352 × 288, while high keeps its listed 1280
  // × 720. A device keeps the mode chosen at listing. The table is indexed by the enum's value, so
  // its order must match ResolutionPreset.
  if (preset != ResolutionPreset::high && source.kind == Source::Kind::test) {
    static constexpr std::pair<int, int> kSizes[] = {{352, 288}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}, {3840, 2160}};
    std::tie(source.width, source.height) = kSizes[static_cast<int>(preset)];
  }
  co_return std::make_unique<GstCameraController>(nextCameraId(), camera, std::move(source));
}

std::vector<uint8_t> readPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the picture " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ec;
  // The error_code overload doesn't throw when the file can't be deleted, so the bytes already
  // read are still returned.
  fs::remove(path, ec);
  return bytes;
}

}  // namespace plumo::capture
