// A fake web server on 127.0.0.1 serving pictures and a short video, and a bounded main-loop pump.
#pragma once

#include <glib.h>
#include <gst/gst.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/fake_server.h"
#include "ui/geometry.h"
#include "ui/surface.h"

namespace plumo::ui::test {

// Runs the default main context until `done` holds, at most 5 s.
inline bool pumpUntil(const std::function<bool()>& done) {
  // The steady clock keeps the 5 s limit right even if the wall clock is changed during a test.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each turn dispatches without blocking and sleeps 1 ms only when nothing was ready, so `done`
  // is also polled when no event wakes the loop.
  while (!done() && std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  // Asked once more after the loop, so a condition that comes true just as the time runs out still
  // counts. False means the wait timed out.
  return done();
}

// One second of test pattern as WebM (VP8), made by GStreamer itself.
inline std::string testWebm() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // The process id keeps test processes running side by side from writing the same file.
  std::string path = (std::filesystem::temp_directory_path() / ("plumo_video_" + std::to_string(::getpid()) + ".webm")).string();
  // 30 buffers at 30 frames a second make the one second. The width of 160 is what the player test
  // expects of its first frame.
  std::string launch = "videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc ! "
                       "webmmux ! filesink location=" + path;
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(launch.c_str(), &error);
  // A pipeline that can't be built gives an empty string, which the caller has to check for.
  if (!p) {
    g_clear_error(&error);
    return {};
  }
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  // End of stream means the muxer has finished the file. An error or 10 s of silence ends the wait
  // too, and whatever was written is then returned.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // GStreamer wants an element in the NULL state before its last reference goes. This also makes
  // filesink close the file before it is read below.
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path);
  return ss.str();
}

// A w x h PNG of one colour.
inline std::string pngOf(int w, int h, uint32_t argb) {
  ImageSurface s(w, h);
  CairoContext cr(s.get());
  Color(argb).apply(cr.get());
  cairo_paint(cr.get());
  std::string out;
  cairo_surface_write_to_png_stream(
      s.get(),
      [](void* closure, const unsigned char* data, unsigned int n) {
        // Cairo delivers the PNG in pieces, and they hold zero bytes, so each is appended by its
        // length.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

class MediaServer {
 public:
  // Maps a request path to its body and content type, in that order; other paths get a 404. The
  // handler keeps `this`, so the object must stay where it was built.
  explicit MediaServer(std::map<std::string, std::pair<std::string, std::string>> files) : files_(std::move(files)) {
    server_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second.first, it->second.second);
    });
    server_.start();
  }
  std::string url(const std::string& path) const { return server_.url() + path; }

 private:
  std::map<std::string, std::pair<std::string, std::string>> files_;
  // Declared after `files_` and so destroyed before it, since the handler looks things up in that
  // map.
  plumo::test::FakeServer server_;
};

}  // namespace plumo::ui::test
