// The photo share of the state hub: photos for the tutor with the baseline kept per page, and
// scans of a paper page into ink. AppState derives from CaptureFields; its operations are
// AppState's (app_state_capture.cpp). The photo work itself belongs to the capture feature, which
// the composition root installs as the hooks below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/stroke_model.h"
#include "base/async/task.h"

namespace plumo::app {

// The grey image of the last photo sent for a page: one value per pixel, rows top to bottom, of
// the working image (longer side at most 1024) it was made from.
struct PhotoBaseline {
  std::vector<uint8_t> gray;
  int width = 0;
  int height = 0;
  bool operator==(const PhotoBaseline&) const = default;
};

// A tutor photo packet (UTF-8 JSON) and the baseline for the next photo of the page.
struct PhotoPayloadResult {
  std::vector<uint8_t> payload;
  PhotoBaseline baseline;
};

struct PhotoVectorCaptureResult {
  int step = 0;
  std::string message;
  std::vector<CommittedStroke> strokes;
};

struct CaptureHooks {
  // None: undecodable, or nothing new since the prior.
  std::function<async::Task<std::optional<PhotoPayloadResult>>(std::vector<uint8_t> photo,
                                                               std::optional<PhotoBaseline> prior)>
      buildPhotoPayload;
  std::function<async::Task<PhotoVectorCaptureResult>(std::vector<uint8_t> jpeg)> vectorCapture;
  std::function<async::Task<void>()> vectorReset;
};

struct CaptureFields {
  bool photoCapturing = false;
  std::map<int, PhotoBaseline> photoBaselines;
  bool photoVectorBusy = false;
  std::optional<std::string> photoVectorStatus;
  // The page whose earlier photos the photo-to-ink pipeline remembers.
  std::optional<int> photoVectorPage;
  CaptureHooks captureHooks;

 protected:
  // Page moves and deletions (old index -> new index, -1 for a deleted page) and notebook
  // switches: every page index kept here follows.
  void remapCapturePages(const std::function<int(int)>& remap);
  void clearCapturePages();
  // The page the tutor photo being prepared was taken of.
  std::optional<int> photoForRuvoPage_;
};

}  // namespace plumo::app
