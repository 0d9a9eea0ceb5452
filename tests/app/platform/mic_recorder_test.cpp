// The GStreamer recorder on a test source: whole 16 kHz mono samples in ~100 ms chunks on the main
// context, nothing after stop.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>

#include "app/platform/mic_recorder.h"
#include "base/async/main_context.h"

namespace plumo::app {
namespace {

// Runs the main context until done() or the deadline; false on the deadline.
bool iterateFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return TRUE; }, nullptr);  // wakes the loop
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

TEST(MicRecorder, TestSourceGivesWholeSampleChunksUntilStopped) {
  ::setenv("PLUMO_MIC_SOURCE", "audiotestsrc is-live=true wave=sine", 1);
  auto recorder = makeMicRecorder();
  EXPECT_TRUE(async::runUntilDone(recorder->hasPermission()));
  std::vector<size_t> sizes;
  bool nonZero = false;
  StreamHandlers h;
  h.onChunk = [&](std::vector<uint8_t> bytes) {
    sizes.push_back(bytes.size());
    for (uint8_t b : bytes) nonZero |= b != 0;
  };
  std::string error;
  h.onError = [&](std::string e) { error = e; };
  async::runUntilDone(recorder->startStream(RecordConfig{}, h));
  ASSERT_TRUE(iterateFor([&] { return sizes.size() >= 3; }, std::chrono::seconds(10))) << error;
  for (size_t n : sizes) EXPECT_EQ(n, 3200u);  // 100 ms of 16 kHz mono s16le
  EXPECT_TRUE(nonZero);
  async::runUntilDone(recorder->stop());
  const size_t stoppedAt = sizes.size();
  iterateFor([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(sizes.size(), stoppedAt);
  ::unsetenv("PLUMO_MIC_SOURCE");
}

TEST(MicRecorder, BadSourceFailsTheStart) {
  ::setenv("PLUMO_MIC_SOURCE", "nosuchelement", 1);
  auto recorder = makeMicRecorder();
  EXPECT_THROW(async::runUntilDone(recorder->startStream(RecordConfig{}, StreamHandlers{})), std::runtime_error);
  ::unsetenv("PLUMO_MIC_SOURCE");
}

TEST(MicRecorder, DeviceIdIsOneQuotedValue) {
  EXPECT_EQ(micPipeline("pulsesrc", std::string("alsa \"x\" ! fakesink")),
            "pulsesrc device=\"alsa \\\"x\\\" ! fakesink\" ! audioconvert ! audioresample ! "
            "audio/x-raw,format=S16LE,rate=16000,channels=1,layout=interleaved ! appsink name=sink sync=false");
  EXPECT_EQ(micPipeline("pulsesrc", std::nullopt).rfind("pulsesrc ! audioconvert", 0), 0u);
}

}  // namespace
}  // namespace plumo::app
