// The notebook surface: the open notebook's pages stacked in one column under the title band,
// each painted by its page layers, with the drawing layer that turns drags into ink. It reads and
// changes the notebook only through the model the host hands it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "canvas/page/canvas_page_state.h"
#include "ui/element.h"

namespace plumo::canvas {

struct NotebookModel {
  std::function<int()> pageCount;
  std::function<int()> pageIndex;
  std::function<const app::StrokeList&(int page)> strokes;
  std::function<app::StrokeList(int page)> tutorMarks;
  std::function<app::BrushConfig()> brush;
  std::function<void(int page, app::CommittedStroke stroke)> commit;
  std::function<void(int page, std::vector<app::SP> eraserPath)> erase;
  std::function<void(std::optional<PenPosition>)> penMoved;
  std::function<void()> undo;  // Ctrl+Z
  // Calls the given function on every change of the notebook; returns the unsubscriber.
  std::function<std::function<void()>(std::function<void()>)> listen;
  CanvasHost host;
};

struct NotebookViewProps {
  std::shared_ptr<NotebookModel> model;
  StrokeInput::ProcessStroke process;
  StrokeInput::Clock clock;
  CanvasPageState::InkLoader loader = prepareInkProgram;
  double pixelRatio = 1;
  double topSafe = 0;
};

ui::El notebookView(NotebookViewProps p);

}  // namespace plumo::canvas
