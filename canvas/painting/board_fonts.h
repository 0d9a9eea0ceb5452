// The board's own faces: the font files shipped in the asset folder's fonts/, added to this
// process's fontconfig so Pango finds "Caveat" (and the Tamil stand-in) by name, and the choice
// of the face a board text is drawn in when the family it names is not installed.
#pragma once

#include <string>
#include <string_view>

namespace plumo::canvas {

// The family that stands in for "Neythal", which ships no packaged copy here.
inline constexpr std::string_view kTamilBoardFace = "Lohit Tamil";

// Adds every font in `dir` (default: the asset folder's fonts/) to this process's fonts and
// tells Pango; false, with a log line, when fontconfig refuses the folder. Safe to call again.
bool registerBoardFonts();
bool registerBoardFonts(const std::string& dir);

// The face a board text is drawn in for `requested`: itself when installed (or a generic alias);
// else its named stand-in (Neythal's is kTamilBoardFace, any other's the board face for the
// script: Caveat, or Neythal's stand-in for complex script). The first miss of a family logs one
// line. When the stand-in is not installed either, `requested` is kept for Pango to resolve.
std::string boardFamily(std::string_view requested, bool complexScript);

}  // namespace plumo::canvas
