// The generator's view of a text: typeset in a printed font of its language (HarfBuzz shaping,
// FreeType outlines at 96 px per em, unhinted, coverage rasterised), black on white, cropped to the
// ink and fitted into a 224 × 224 square, then normalised into the memory graph's input tensor.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vision/image_codec.h"

namespace plumo::vision {

inline constexpr uint32_t kTextImageSize = 224;
// Longer texts are refused: the canvas grows 120 px a character and only 32 ids reach the model.
inline constexpr size_t kMaxTextChars = 256;

// The embedded font of a two-letter language code; throws VisionError("unknown lang …").
std::span<const uint8_t> font_for_lang(std::string_view lang);

// The 224 × 224 text image; throws VisionError with the failure text.
GrayImage render_text_image(std::string_view text, std::string_view lang);

// 3 × 224 × 224 floats, plane after plane: the grey value with ImageNet's channel means and spreads.
std::vector<float> text_image_to_tensor(const GrayImage& image);

// The canvas width for `chars` characters (the height is 640).
uint32_t text_canvas_width(size_t chars);

// The pixels darker than `below` and their bounding box (inclusive; meaningless when count is 0).
struct InkBox {
  size_t count = 0;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  uint32_t width() const { return right - left + 1; }
  uint32_t height() const { return bottom - top + 1; }
};
InkBox ink_box(const GrayImage& image, uint8_t below);

// Where a crop of w × h lands in the square: its fitted size and top-left corner.
struct Placement {
  uint32_t width, height, x, y;
};
Placement fit_in_square(uint32_t w, uint32_t h);

}  // namespace plumo::vision
