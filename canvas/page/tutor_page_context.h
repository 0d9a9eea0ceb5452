// What the tutor is told about a page: the page context packet (a picture of the new ink's crop,
// the boxes of the new ink, the recognised rows and the diagram areas, in the picture's pixels
// over the whole page), and the ids by which its marks name the rows.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/stroke_model.h"
#include "canvas/recognition/ink_geometry.h"
#include "engine/bridge/records.h"
#include "ui/surface.h"

namespace plumo::canvas {

inline constexpr int kContextPacketVersion = 2;
inline constexpr double kContextMargin = 20;
inline constexpr double kContextMaxSide = 600;
inline constexpr size_t kContextMaxEntries = 200;

// "p" + page index + "r" + the row's smallest stroke id; none for a row without stroke ids.
std::optional<std::string> rowIdFor(const bridge::RecognitionDto& row, int pageIndex);

// The "ink_text" entries: at most the first 200 rows, those with text, at packet scale k.
nlohmann::ordered_json textEntriesFor(const std::vector<bridge::RecognitionDto>& rows, int pageIndex, double k);
// The "diagrams" entries: at most the first 200 boxes.
nlohmann::ordered_json boxEntriesFor(const std::vector<InkBox>& boxes, double k);

// The page as the canvas draws it, s pixels per page unit; none when it is not built.
using PagePicture = std::function<std::unique_ptr<ui::ImageSurface>()>;

// The packet's UTF-8 bytes, or none: no ink clusters, an empty crop, no picture or no PNG.
std::optional<std::vector<uint8_t>> buildContextPayload(const PagePicture& picture, const std::vector<InkBox>& diagrams,
                                                        const std::optional<std::string>& model,
                                                        const app::StrokeList& newStrokes, int pageIdx,
                                                        const std::vector<bridge::RecognitionDto>& recognised,
                                                        double pageScale);

// PNG bytes of an image surface; empty when encoding fails.
std::vector<uint8_t> encodePng(cairo_surface_t* image);

}  // namespace plumo::canvas
