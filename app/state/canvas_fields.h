// What the open canvas page lends the hub: the page capture for the tutor's context packets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/stroke_model.h"
#include "engine/bridge/records.h"

namespace plumo::app {

struct ContextBox {
  double x = 0, y = 0, w = 0, h = 0;  // page units
};

// What one capture is given: the page's strokes new since its last packet, its stored rows and
// their model label, the boxes of its diagram segments.
struct PageContextInputs {
  StrokeList strokes;
  std::vector<bridge::RecognitionDto> recognised{};
  std::optional<std::string> model{};
  std::vector<ContextBox> diagrams{};
  int pageIdx = 0;
};

// The open page's capture: the packet's UTF-8 JSON bytes, or none when there is nothing to send.
// The hub holds it, adapted, as its captureCanvas while the canvas page is shown.
using PageCapture = std::function<std::optional<std::vector<uint8_t>>(const PageContextInputs&)>;

}  // namespace plumo::app
