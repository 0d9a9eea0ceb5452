// The GStreamer microphone recorder. The pipeline's streaming thread copies each buffer, gathers
// them into chunks of 100 ms (3200 bytes, so every chunk holds whole samples) and posts the chunks
// to the main context, where the stream's handlers run. Stopping raises a flag the posted work
// checks, so no chunk is delivered after stop() returns.
#include "app/platform/mic_recorder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "base/async/main_context.h"

namespace plumo::app {

namespace {

// 16000 samples a second times 2 bytes times 0.1 s. It has to follow the format that micPipeline
// fixes, and stay even so that no sample is split.
constexpr size_t kChunkBytes = 3200;  // 100 ms of 16 kHz mono s16le

void initGst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string micSource() {
  const char* s = std::getenv("PLUMO_MIC_SOURCE");
  return s != nullptr && *s != '\0' ? s : "pulsesrc";
}

// A device id as one quoted value of the pipeline syntax.
std::string quoted(const std::string& v) {
  // Backslashes and quotes are escaped so an id cannot end the value early: a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What the streaming thread and the main context share for one stream.
struct Stream {
  // Lowered by halt() and read when posted work runs, not when it is posted.
  std::atomic<bool> live{true};
  std::mutex lock;
  // Holds the bytes left over between buffers, fewer than kChunkBytes once onSample has cut its
  // chunks.
  std::vector<uint8_t> gathered;
  StreamHandlers handlers;
};

// Runs on the streaming thread, so it calls no handler itself; finished chunks go to the main
// context.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
  auto* stream = static_cast<std::shared_ptr<Stream>*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  std::vector<std::vector<uint8_t>> ready;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::lock_guard<std::mutex> hold((*stream)->lock);
    auto& g = (*stream)->gathered;
    g.insert(g.end(), map.data, map.data + map.size);
    // Buffers come in whatever size the source gives. With 2000 bytes left over and 5000 arriving,
    // the 7000 yield two chunks and 600 stay for the next call.
    while (g.size() >= kChunkBytes) {
      ready.emplace_back(g.begin(), g.begin() + kChunkBytes);
      g.erase(g.begin(), g.begin() + kChunkBytes);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  // Posting waits until the lock is released and the buffer unmapped.
  for (auto& chunk : ready) {
    // The lambda holds its own reference, so the Stream outlives halt() while chunks are still
    // queued, and the flag check drops them.
    async::postToMainContext([s = *stream, chunk = std::move(chunk)]() mutable {
      if (s->live && s->handlers.onChunk) s->handlers.onChunk(std::move(chunk));
    });
  }
  return GST_FLOW_OK;
}

// Returning TRUE keeps the watch installed; halt() is what removes it. The local copy of the
// pointer keeps the Stream alive even if a handler calls stop() and the recorder lets go of it.
gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto s = *static_cast<std::shared_ptr<Stream>*>(data);
  if (!s->live) return TRUE;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    if (s->handlers.onError) s->handlers.onError(text);
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    if (s->handlers.onDone) s->handlers.onDone();
  }
  return TRUE;
}

// Destroy notify for the heap-held pointers: the sink callbacks and the bus watch each own one.
void deleteStreamRef(gpointer data) { delete static_cast<std::shared_ptr<Stream>*>(data); }

std::string deviceId(GstDevice* device) {
  // Not every device class has this property, and asking GObject for an unknown one logs a
  // warning, so it is looked up first. A missing or empty name falls through to the device's
  // properties.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name") != nullptr) {
    gchar* name = nullptr;
    g_object_get(device, "internal-name", &name, nullptr);
    std::string id = name != nullptr ? name : "";
    g_free(name);
    if (!id.empty()) return id;
  }
  std::string id;
  if (GstStructure* props = gst_device_get_properties(device)) {
    for (const char* key : {"node.name", "device.name"}) {
      // The first key with a value wins, so node.name is preferred to device.name.
      if (const gchar* v = gst_structure_get_string(props, key); v != nullptr && id.empty()) id = v;
    }
    gst_structure_free(props);
  }
  return id;
}

class GstMicRecorder : public MicRecorder {
 public:
  ~GstMicRecorder() override { halt(); }

  async::Task<bool> hasPermission() override { return async::ready(true); }

  async::Task<std::vector<InputDevice>> listInputDevices() override {
    initGst();
    std::vector<InputDevice> out;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l != nullptr; l = l->next) {
      auto* device = GST_DEVICE(l->data);
      gchar* label = gst_device_get_display_name(device);
      out.push_back(InputDevice{deviceId(device), label != nullptr ? label : ""});
      g_free(label);
    }
    // The list and a reference to each device belong to the caller, so both are released.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return async::ready(std::move(out));
  }

  async::Task<void> startStream(RecordConfig config, StreamHandlers handlers) override {
    initGst();
    // Ends any earlier stream first, so one recorder runs at most one pipeline and the members
    // below are empty when they are set.
    halt();
    std::optional<std::string> id;
    if (config.device && !config.device->id.empty()) id = config.device->id;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(micPipeline(micSource(), id).c_str(), &error);
    // The parser can report an error and still return a partly built pipeline, which then has to
    // be released too.
    if (error != nullptr) {
      std::string text = error->message;
      g_error_free(error);
      if (pipeline != nullptr) gst_object_unref(pipeline);
      throw std::runtime_error("could not build the capture pipeline: " + text);
    }
    auto stream = std::make_shared<Stream>();
    stream->handlers = std::move(handlers);
    // The name must match the appsink's name in micPipeline. The lookup returns a new reference,
    // dropped once the callbacks are set.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Stream>(stream), deleteStreamRef);
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline);
    busWatch_ = gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, onBusMessage, new std::shared_ptr<Stream>(stream),
                                       deleteStreamRef);
    gst_object_unref(bus);
    // Stored before the pipeline starts, so that halt() can undo everything if starting fails.
    pipeline_ = pipeline;
    stream_ = stream;
    // Only an immediate failure throws here; an error that comes up later arrives on the bus and
    // goes to onError.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      halt();
      throw std::runtime_error("the capture source " + micSource() + " could not start");
    }
    return async::ready();
  }

  async::Task<void> stop() override {
    halt();
    return async::ready();
  }

 private:
  // The flag goes down first so queued chunks are dropped, and the pipeline reaches the NULL state
  // before its last reference goes, as GStreamer requires. Each step checks for something to undo,
  // so repeated calls do nothing.
  void halt() {
    if (stream_) stream_->live = false;
    stream_.reset();
    if (busWatch_ != 0) g_source_remove(busWatch_);
    busWatch_ = 0;
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
    }
  }

  GstElement* pipeline_ = nullptr;
  guint busWatch_ = 0;
  std::shared_ptr<Stream> stream_;
};

}  // namespace

// The device property lands on the last element of the source fragment: pulsesrc with id mic
// begins pulsesrc device="mic" ! audioconvert. With sync=false the sink hands samples on as they
// arrive instead of waiting for the clock.
std::string micPipeline(const std::string& source, const std::optional<std::string>& deviceId) {
  std::string head = source;
  if (deviceId) head += " device=" + quoted(*deviceId);
  return head +
         " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=16000,channels=1,layout=interleaved"
         " ! appsink name=sink sync=false";
}

std::unique_ptr<MicRecorder> makeMicRecorder() { return std::make_unique<GstMicRecorder>(); }

}  // namespace plumo::app
