// The one painter of whiteboard draw commands: the page's board layer, the side whiteboard, the
// conversation board cards, lessons, machines and labs. The board area is stretched to the
// canvas (x and y scale independently). Board content never leaves the Cairo context in an error
// state or stalls it: an unusable size, or a command with a non-finite number (scripts make
// them), paints nothing.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tutor/whiteboard/board_images.h"
#include "tutor/whiteboard/draw_cmd.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::canvas {

using tutor::BoardImage;
using tutor::BoardImages;
using tutor::OscalImageCache;

inline constexpr uint32_t kPaperInk = 0xFF21314B;
inline constexpr uint32_t kPaperWhite = 0xFFFCFBF7;
inline constexpr uint32_t kMissingPictureGrey = 0xFFE0E0E0;

struct OscalPainter {
  const std::vector<tutor::DrawCmd>* commands = nullptr;  // compared by identity
  double boardWidth = 1024;
  double boardHeight = 768;
  const BoardImages* images = nullptr;
  std::function<void(const std::string& path)> onNeedImage{};  // asked for each missing picture
  bool inked = false;
  double leftInset = 0;  // screen units kept free at the left
  bool paperSurface = false;

  void paint(cairo_t* cr, ui::Size size) const;
  bool shouldRepaint(const OscalPainter& previous) const;
};

// The painter as an element; `size` is its preferred size.
ui::El oscalBoard(OscalPainter painter, ui::Size size = {});

// Colours on a light paper surface: light strokes turn dark, dark fills turn paper white, clear
// tones stay.
uint32_t forPaperSurface(uint32_t argb, bool fill);

// The font a board text asks Pango for: the given family or Caveat (Neythal for Indic scripts),
// or its stand-in when that is not installed (boardFamily), with the Noto fallbacks for Indic text or a given family; weights other than 100..900 in
// hundreds draw at 400. The caller frees it.
PangoFontDescription* boardFontDescription(std::string_view text, std::string_view family, double size, int weight,
                                           bool italic);

// A board text laid out as the painter draws it: its font, mark-up, alignment and wrap width
// (0 or less: unbounded). The caller unrefs it.
PangoLayout* boardTextLayout(PangoContext* context, std::string_view text, std::string_view family, double size,
                             int weight, bool italic, double maxW, std::string_view align);

}  // namespace plumo::canvas
