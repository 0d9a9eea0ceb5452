// The lab's board painted one command at a time, each on a Cairo context of its own: a command
// that throws, or leaves its context in error (which Cairo never clears), is dropped and the
// commands after it still paint.
#pragma once

#include <cairo.h>

#include <functional>
#include <vector>

#include "tutor/whiteboard/draw_cmd.h"
#include "ui/geometry.h"

namespace plumo::lab {

using CommandPainter = std::function<void(cairo_t*, ui::Size, const tutor::DrawCmd&)>;

// One command as the board painter draws it.
void paintBoardCommand(cairo_t* cr, ui::Size size, const tutor::DrawCmd& cmd);

// Paints on what `cr` paints on, with its transform and clip; `cr` itself is never drawn with.
void paintCommandsApart(cairo_t* cr, ui::Size size, const std::vector<tutor::DrawCmd>& frame,
                        const CommandPainter& paintOne = paintBoardCommand);

}  // namespace plumo::lab
