// Recognition tests on the real engine and state hub: a temporary data directory with an open
// notebook, the fake clock, the tiny models made once per test process, and helpers that place
// them where the app looks (the asset folder, the support directory's "models/").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "canvas/recognition/recognisers.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::canvas::test {

// The directory of the tiny models (written once per process by make_recognition_models.py).
const std::filesystem::path& models();

class RecognitionTest : public app::test::StateTest {
 protected:
  RecognitionTest();
  ~RecognitionTest() override;

  // The CTC model with charset "hi " (rightward strokes read "h") and an empty language model
  // in the asset folder (PLUMO_ASSETS_DIR).
  void installCtcAssets();
  CtcTextRecogniser::Assets ctcAssets() const;
  // A vision model directory under the support directory's models/: vision.onnx, the given step
  // model as step.onnx, vocab.json.
  std::filesystem::path installVisionStore(const std::string& dirName, const std::string& step);
  void installScriptRouter(const std::string& model);
  // Page 0's stored record.
  std::optional<bridge::PageRecognitionsDto> record(int page = 0);
  // A short stroke at (x, y) going right, saved through the hub.
  app::CommittedStroke word(double x, double y, double length = 30);
  void commit(int page, app::CommittedStroke s) { app::test::run(state.addCommittedStroke(page, std::move(s))); }
  // Advances the fake clock past the debounce and waits for every engine reply.
  void settle(std::chrono::milliseconds by = std::chrono::milliseconds(500));

  std::filesystem::path assets;
  std::filesystem::path support;
};

}  // namespace plumo::canvas::test
