// A notebook as a PDF document drawn with Cairo's PDF surface: one 768 x 1024 pt page per
// notebook page (page units are points, y downwards as in Cairo), ink as filled vector outlines,
// highlighter ink first so it lies under the pen. No state hub here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/export/export_outline.h"
#include "app/model/stroke_model.h"

namespace plumo::app {

inline constexpr double kPdfPageWidth = 768;
inline constexpr double kPdfPageHeight = 1024;
inline constexpr uint32_t kPaperFill = 0xFFF1EBDD;
inline constexpr uint32_t kPaperRule = 0xFFDCD2BE;
inline constexpr uint32_t kPaperMargin = 0xFFCBA69C;

// The document's bytes; throws std::runtime_error with Cairo's status text when the writer fails.
std::vector<uint8_t> notebookToPdf(bool withPaper, const std::vector<StrokeList>& pages, const std::string& title,
                                   const StrokeOutliner& outline);

}  // namespace plumo::app
