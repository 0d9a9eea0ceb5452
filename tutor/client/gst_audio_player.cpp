// The GStreamer playback engine: each play runs "appsrc ! decodebin ! audioconvert ! audioresample
// ! autoaudiosink" on the clip's bytes; a handle is valid until its pipeline reports the end of
// the stream or an error. Clip lengths are read from the WAV header or the last Ogg page.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "tutor/client/audio_player.h"

namespace plumo::tutor {
namespace {

// The top byte is widened before its shift, since a value of 0x80 or more would run into the sign
// bit of an int. The caller must make sure that four bytes are readable.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Walks the RIFF chunks, keeps the byte rate from "fmt " and divides the size of "data" by it:
// 64000 bytes at 32000 bytes a second give 2000 ms.
std::optional<async::Millis> wavLength(const std::vector<uint8_t>& b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  uint32_t byteRate = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(b.data() + at + 4);
    const uint8_t* body = b.data() + at + 8;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && at + 8 + 12 <= b.size()) byteRate = le32(body + 8);
    if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // "fmt " has to come before "data"; without a rate the division below would be by zero.
      if (byteRate == 0) return std::nullopt;
      // The declared size may exceed what the buffer holds, so only bytes really present count.
      const uint64_t bytes = std::min<uint64_t>(size, b.size() - at - 8);
      return async::Millis(static_cast<int64_t>(bytes * 1000 / byteRate));
    }
    // RIFF pads odd chunks to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return std::nullopt;
}

std::optional<async::Millis> oggOpusLength(const std::vector<uint8_t>& b) {
  // The minimum size also keeps the subtraction of 27 further down from wrapping below zero.
  if (b.size() < 47 || std::memcmp(b.data(), "OggS", 4) != 0) return std::nullopt;
  const uint8_t* head = nullptr;
  for (size_t i = 0; i + 19 <= b.size() && i < 512; ++i)
    if (std::memcmp(b.data() + i, "OpusHead", 8) == 0) {
      head = b.data() + i;
      break;
    }
  if (head == nullptr) return std::nullopt;
  const uint16_t preSkip = le16(head + 10);
  // Searching from the back makes the first match the last page. The start leaves room for a
  // 27-byte page header, so the granule bytes at i + 6 to i + 13 stay inside the buffer.
  for (size_t i = b.size() - 27 + 1; i-- > 0;) {
    if (std::memcmp(b.data() + i, "OggS", 4) != 0) continue;
    uint64_t granule = 0;
    for (int k = 7; k >= 0; --k) granule = (granule << 8) | b[i + 6 + static_cast<size_t>(k)];
    if (granule == UINT64_MAX) continue;  // a page on which no packet ends
    const int64_t samples = static_cast<int64_t>(granule) - preSkip;
    // Opus granules count samples at 48 kHz: a granule of 48312 with a pre-skip of 312 gives 48000
    // / 48 = 1000 ms.
    return async::Millis(samples > 0 ? samples / 48 : 0);
  }
  return std::nullopt;
}

// Clips and running pipelines sit in separate maps but draw their numbers from one counter, so a
// clip id and a play handle never coincide. A finished pipeline is freed when isValid next looks
// at it, or by stop or the destructor.
class GstAudioPlayer : public AudioPlayer {
 public:
  ~GstAudioPlayer() override {
    for (auto& [h, p] : playing_) teardown(p);
  }

  async::Task<void> init() override {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      std::string what = error ? error->message : "gst_init failed";
      if (error) g_error_free(error);
      throw std::runtime_error(what);
    }
    co_return;
  }

  async::Task<int> load(std::string, std::vector<uint8_t> bytes) override {
    auto length = wavLength(bytes);
    if (!length) length = oggOpusLength(bytes);
    // The length is worked out before an id is taken, so a rejected clip leaves nothing behind.
    if (!length) throw std::runtime_error("not a WAV or Ogg Opus clip");
    const int id = next_++;
    clips_[id] = {std::move(bytes), *length};
    co_return id;
  }

  async::Millis length(int clip) override { return clips_.at(clip).length; }

  int play(int clip) override {
    const auto& c = clips_.at(clip);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src ! decodebin ! audioconvert ! audioresample ! autoaudiosink", &error);
    if (error) {
      std::string what = error->message;
      g_error_free(error);
      // The parser can return a partly built pipeline together with an error, and that one needs
      // releasing too.
      if (pipeline) gst_object_unref(pipeline);
      throw std::runtime_error(what);
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    // The pipeline gets its own copy of the bytes, so the clip may be disposed of while it plays.
    GstBuffer* buffer = gst_buffer_new_memdup(c.bytes.data(), c.bytes.size());
    // The push takes ownership of the buffer, so it is not released here.
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    // This ends the stream after its one buffer; without it the pipeline would wait for more data
    // and not report the end that isValid looks for.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const int handle = next_++;
    playing_[handle] = pipeline;
    return handle;
  }

  bool isValid(int handle) override {
    auto it = playing_.find(handle);
    if (it == playing_.end()) return false;
    GstBus* bus = gst_element_get_bus(it->second);
    bool ended = false;
    // Popping with a filter discards other messages on the way and does not block, so this works
    // as a poll.
    while (GstMessage* m = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
      ended = true;
      gst_message_unref(m);
    }
    gst_object_unref(bus);
    if (!ended) return true;
    teardown(it->second);
    playing_.erase(it);
    return false;
  }

  void stop(int handle) override {
    auto it = playing_.find(handle);
    if (it == playing_.end()) return;
    teardown(it->second);
    playing_.erase(it);
  }

  void dispose(int clip) override { clips_.erase(clip); }

 private:
  struct Clip {
    std::vector<uint8_t> bytes;
    async::Millis length{0};
  };
  static void teardown(GstElement* pipeline) {
    // GStreamer requires the NULL state before the last reference to a pipeline is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  int next_ = 1;
  std::map<int, Clip> clips_;
  std::map<int, GstElement*> playing_;
};

}  // namespace

std::unique_ptr<AudioPlayer> makeGstAudioPlayer() { return std::make_unique<GstAudioPlayer>(); }

}  // namespace plumo::tutor
