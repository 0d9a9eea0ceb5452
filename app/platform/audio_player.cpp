/*
 * Plays WAV and Ogg clips from memory through GStreamer and reads a clip's length straight from
 * its bytes. init must succeed before load; load returns a clip id, and each play of it builds a
 * separate pipeline under its own handle. There is no callback for the end of playback: isValid
 * looks for it on the pipeline's bus and frees the pipeline then. Otherwise a pipeline lasts until
 * stop or the player's destructor.
 */
#include "app/platform/audio_player.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace plumo::app {

namespace {

// Little-endian, whatever the host's order. The caller makes sure that at + 4 is within the bytes.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Walks the RIFF chunks after the 12-byte header. The byte rate must come before the data chunk,
// or the answer is 0. At 32000 bytes a second, 64000 bytes of data give 2000 ms.
int64_t wavLengthMs(const std::vector<uint8_t>& b) {
  uint32_t byteRate = 0;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t size = le32(b, at + 4);
    const size_t body = at + 8;
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && body + 12 <= b.size()) byteRate = le32(b, body + 8);
    if (std::memcmp(&b[at], "data", 4) == 0) {
      if (byteRate == 0) return 0;
      const uint64_t available = b.size() - body;
      // The size field may claim more than the file holds, so just the bytes present are counted.
      const uint64_t data = std::min<uint64_t>(size, available);
      return static_cast<int64_t>(data * 1000 / byteRate);
    }
    // Chunks are padded to an even length: after a body of 5 bytes the next chunk starts 6 further
    // on.
    at = body + size + (size & 1);
  }
  return 0;
}

int64_t oggOpusLengthMs(const std::vector<uint8_t>& b) {
  // Pre-skip from the OpusHead packet of the first page, the granule of the last page.
  uint32_t preSkip = 0;
  for (size_t i = 0; i + 12 <= b.size() && i < 512; ++i) {
    if (std::memcmp(&b[i], "OpusHead", 8) == 0) {
      preSkip = b[i + 10] | (b[i + 11] << 8);
      break;
    }
  }
  // Searches backwards for the last page, starting where a minimal 27-byte page header still fits.
  // The index is unsigned, so the loop stops by the check at its end; a condition of i >= 0 would
  // always hold.
  for (size_t i = b.size() >= 27 ? b.size() - 27 : 0;; --i) {
    if (i + 14 <= b.size() && std::memcmp(&b[i], "OggS", 4) == 0) {
      uint64_t granule = 0;
      for (int k = 7; k >= 0; --k) granule = (granule << 8) | b[i + 6 + k];
      // All ones means that no packet ends on this page, so it gives no position.
      if (granule == ~uint64_t{0} || granule <= preSkip) return 0;
      // Opus granules count at 48 kHz, 48 to the millisecond: granule 48312 with a pre-skip of 312
      // gives 1000 ms.
      return static_cast<int64_t>((granule - preSkip) / 48);
    }
    if (i == 0) break;
  }
  return 0;
}

class GstAudioPlayer : public AudioPlayer {
 public:
  ~GstAudioPlayer() override {
    for (auto& [h, p] : playing_) teardown(p);
  }

  void init() override {
    initAudioFramework();
    // Looked up now so that a missing plug-in fails here and not at the first play.
    for (const char* name : {"appsrc", "decodebin", "audioconvert", "audioresample", "autoaudiosink"}) {
      GstElementFactory* f = gst_element_factory_find(name);
      if (f == nullptr) throw std::runtime_error(std::string("GStreamer element missing: ") + name);
      gst_object_unref(f);
    }
    ready_ = true;
  }

  ClipId load(const std::string& name, std::vector<uint8_t> bytes) override {
    if (!ready_) throw std::runtime_error("audio engine not initialised");
    const bool wav = bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0;
    const bool ogg = bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0;
    if (!wav && !ogg) throw std::runtime_error("clip " + name + " is neither WAV nor Ogg");
    ClipId id = next_++;
    const int64_t length = clipLengthMs(bytes);
    clips_[id] = Clip{std::move(bytes), length};
    return id;
  }

  int64_t lengthMs(ClipId clip) override {
    auto it = clips_.find(clip);
    return it == clips_.end() ? 0 : it->second.lengthMs;
  }

  Handle play(ClipId clip) override {
    auto it = clips_.find(clip);
    if (it == clips_.end()) throw std::runtime_error("no such clip");
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=bytes ! decodebin ! audioconvert ! audioresample ! autoaudiosink", &err);
    if (pipeline == nullptr) {
      std::string msg = err != nullptr ? err->message : "pipeline failed";
      if (err != nullptr) g_error_free(err);
      throw std::runtime_error(msg);
    }
    // A pipeline can be returned together with an error, which still has to be freed.
    if (err != nullptr) g_error_free(err);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    const auto& bytes = it->second.bytes;
    // The pipeline gets its own copy of the bytes, so disposing of the clip does not cut off a
    // playback. Pushing hands the buffer over, hence no unref.
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buf, 0, bytes.data(), bytes.size());
    gst_app_src_push_buffer(GST_APP_SRC(src), buf);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      throw std::runtime_error("could not start playback");
    }
    // Clips and handles draw on one counter that starts at 1, so 0 is not given out.
    Handle h = next_++;
    playing_[h] = pipeline;
    return h;
  }

  // Not a plain query: on an end or error message it tears the pipeline down and forgets the
  // handle, so later calls also answer false.
  bool isValid(Handle handle) override {
    auto it = playing_.find(handle);
    if (it == playing_.end()) return false;
    GstBus* bus = gst_element_get_bus(it->second);
    bool ended = false;
    while (GstMessage* m = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
      ended = true;
      gst_message_unref(m);
    }
    gst_object_unref(bus);
    if (ended) {
      teardown(it->second);
      playing_.erase(it);
    }
    return !ended;
  }

  void stop(Handle handle) override {
    auto it = playing_.find(handle);
    if (it == playing_.end()) return;
    teardown(it->second);
    playing_.erase(it);
  }

  void dispose(ClipId clip) override { clips_.erase(clip); }

 private:
  struct Clip {
    std::vector<uint8_t> bytes;
    int64_t lengthMs = 0;
  };
  // GStreamer requires the NULL state before the last reference goes.
  static void teardown(GstElement* pipeline) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  bool ready_ = false;
  uint64_t next_ = 1;
  std::map<ClipId, Clip> clips_;
  std::map<Handle, GstElement*> playing_;
};

}  // namespace

// Any number of players may call this; GStreamer is initialised once per process.
void initAudioFramework() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

int64_t clipLengthMs(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0)
    return wavLengthMs(bytes);
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0) return oggOpusLengthMs(bytes);
  return 0;
}

std::unique_ptr<AudioPlayer> makeAudioPlayer() { return std::make_unique<GstAudioPlayer>(); }

}  // namespace plumo::app
