// A microphone recorder that delivers only what the test hands it.
#pragma once

#include <optional>
#include <vector>

#include "app/platform/mic_recorder.h"

namespace plumo::test {

// Counts starts and stops through the caller's integers, so the counts outlive the recorder, and
// keeps the handlers passed to startStream so a test can push chunks by calling them. The tasks it
// returns are already complete, so a caller waits on no device.
struct FakeRecorder : app::MicRecorder {
  int* starts;
  int* stops;
  std::vector<app::InputDevice> devices;
  app::StreamHandlers handlers;
  std::optional<app::InputDevice> opened;
  FakeRecorder(int* s, int* t, std::vector<app::InputDevice> d) : starts(s), stops(t), devices(std::move(d)) {}
  async::Task<bool> hasPermission() override { return async::ready(true); }
  async::Task<std::vector<app::InputDevice>> listInputDevices() override { return async::ready(devices); }
  async::Task<void> startStream(app::RecordConfig config, app::StreamHandlers h) override {
    ++*starts;
    opened = config.device;
    handlers = std::move(h);
    return async::ready();
  }
  async::Task<void> stop() override {
    ++*stops;
    return async::ready();
  }
};

}  // namespace plumo::test
