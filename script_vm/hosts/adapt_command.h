// Script draw commands into the whiteboard's DrawCmd, and the text measurer the whiteboard
// engine lends its drawing host (Pango, the board's own fonts).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "script_vm/drawing/draw_command.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::script {

// None for the commands the whiteboard does not draw (video, code blocks) and for a gradient
// path whose JSON does not decode into segments and a gradient with stops.
std::optional<tutor::DrawCmd> adaptCommand(const DrawCommand& command);

// Width and height of the text laid out in the board's face for it ("Neythal" for Indic text,
// else "Caveat"; the family asked for is not used), wrapped at maxWidth when that is above 0.
std::array<double, 2> measureNativeText(const std::string& text, const std::string& family, double size, int weight,
                                        bool italic, double maxWidth);

}  // namespace plumo::script
