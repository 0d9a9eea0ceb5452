// Hub fields the open canvas page lends: the page capture for the tutor's context packets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/stroke_model.h"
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

// The packet's UTF-8 JSON bytes, or none when there is nothing to send.
using CaptureCanvas = std::function<std::optional<std::vector<uint8_t>>(const PageContextInputs&)>;

struct CanvasFields {
  // Lent by the canvas page while it is shown; empty otherwise.
  CaptureCanvas captureCanvas;
};

}  // namespace plumo::app
