// The render lab: a developer page showing the rendering paths side by side without any
// network service: the ink-stroke outline on generated strokes, Tamil and Hindi text, TeX
// mathematics, text and mathematics on one line, and sample boards replayed through the
// tutor's board engine and painter, zoomable, with an ink switch that repaints them in place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "base/async/task.h"
#include "app/model/stroke_model.h"
#include "tutor/whiteboard/draw_cmd.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::experiments {

inline constexpr const char* kStrokeSampleAsset = "wbc/samples/stroke_sample.wbk";
inline constexpr const char* kTamilBoardAsset = "wbc/samples/tamil_board.wbk";
inline constexpr const char* kTexRendererName = "Plumo TeX";

// The stroke generators of the ink card, for a drawing area w × h.
std::vector<app::SP> inkDot(double w, double h);
std::vector<app::SP> inkAccel(double w, double h);
std::vector<app::SP> inkCurve(double w, double h);
std::vector<app::SP> inkLoop(double w, double h);

// The three Tamil heading commands drawn beside the sample boards (made anew on each call).
std::vector<tutor::DrawCmd> tamilHeadings();

// A board asset replayed to its end (one hour in) through a lesson board controller of its own.
// Throws when the asset cannot be read or the board runtime does not load.
async::Task<std::vector<tutor::DrawCmd>> replayBoard(std::string assetPath);

// The zoomable board's view: zoom 1–8, panned at most 120 beyond each edge of the board's box.
ui::Matrix boardZoomedAbout(const ui::Matrix& m, double factor, ui::Point focal, ui::Size box);
ui::Matrix boardPanned(const ui::Matrix& m, ui::Point delta, ui::Size box);

struct RenderLabProps {
  const app::MockPalette* palette = &app::lightPalette;
};
ui::El renderLabPage(RenderLabProps p);

}  // namespace plumo::experiments
