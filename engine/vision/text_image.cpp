#include "engine/vision/text_image.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/vision/resize.h"

namespace plumo::vision {

namespace {

constexpr uint32_t kCanvasHeight = 640;
constexpr double kPixelsPerEm = 96, kPenStart = 128, kBaseline = 320;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Blob = std::unique_ptr<hb_blob_t, Deleter<hb_blob_t, hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, Deleter<hb_face_t, hb_face_destroy>>;
using Font = std::unique_ptr<hb_font_t, Deleter<hb_font_t, hb_font_destroy>>;
using Buffer = std::unique_ptr<hb_buffer_t, Deleter<hb_buffer_t, hb_buffer_destroy>>;

struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeType() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

size_t scalarCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Draws one glyph outline (already in canvas pixels, y up, 26.6) by area coverage: ink only darkens.
void drawOutline(FT_Library library, FT_Outline& outline, GrayImage& canvas) {
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  const long x0 = static_cast<long>(std::floor(box.xMin / 64.0)), x1 = static_cast<long>(std::ceil(box.xMax / 64.0));
  const long y0 = static_cast<long>(std::floor(box.yMin / 64.0)), y1 = static_cast<long>(std::ceil(box.yMax / 64.0));
  if (x1 <= x0 || y1 <= y0) return;
  // A glyph far off the canvas needs no bitmap.
  if (x1 <= 0 || x0 >= static_cast<long>(canvas.width) || -y0 <= 0 || -y1 >= static_cast<long>(canvas.height)) return;
  FT_Outline_Translate(&outline, -x0 * 64, -y0 * 64);
  std::vector<uint8_t> pixels(static_cast<size_t>((x1 - x0) * (y1 - y0)));
  FT_Bitmap bitmap;
  FT_Bitmap_Init(&bitmap);
  bitmap.width = static_cast<unsigned>(x1 - x0);
  bitmap.rows = static_cast<unsigned>(y1 - y0);
  bitmap.pitch = static_cast<int>(x1 - x0);
  bitmap.buffer = pixels.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(library, &outline, &bitmap) != 0) return;
  // Bitmap row 0 is the top row, y1 - 1 .. y1 in y-up pixels, which is canvas row -y1.
  for (long r = 0; r < y1 - y0; ++r) {
    long cy = r - y1;
    if (cy < 0 || cy >= static_cast<long>(canvas.height)) continue;
    for (long c = 0; c < x1 - x0; ++c) {
      long cx = x0 + c;
      if (cx < 0 || cx >= static_cast<long>(canvas.width)) continue;
      double coverage = pixels[static_cast<size_t>(r * (x1 - x0) + c)] / 255.0;
      int value = std::clamp(static_cast<int>(255.0 * (1.0 - coverage)), 0, 255);
      uint8_t& px = canvas.data[static_cast<size_t>(cy) * canvas.width + static_cast<size_t>(cx)];
      px = std::min(px, static_cast<uint8_t>(value));
    }
  }
}

}  // namespace

InkBox ink_box(const GrayImage& image, uint8_t below) {
  InkBox box{0, image.width, 0, image.height, 0};
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (image.data[size_t(y) * image.width + x] < below) {
        ++box.count;
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
  return box;
}

uint32_t text_canvas_width(size_t chars) {
  return static_cast<uint32_t>(std::max<size_t>(512, 120 * std::max<size_t>(1, chars) + 256));
}

Placement fit_in_square(uint32_t w, uint32_t h) {
  double k = std::min(224.0 / w, 112.0 / h);
  auto side = [&](uint32_t v) { return static_cast<uint32_t>(std::max(1L, std::lround(k * v))); };
  Placement p{side(w), side(h), 0, 0};
  p.x = (kTextImageSize - std::min(p.width, kTextImageSize)) / 2;
  p.y = (kTextImageSize - std::min(p.height, kTextImageSize)) / 2;
  return p;
}

GrayImage render_text_image(std::string_view text, std::string_view lang) {
  std::span<const uint8_t> fontData = font_for_lang(lang);
  const size_t chars = scalarCount(text);
  if (chars > kMaxTextChars)
    throw VisionError("text too long: " + std::to_string(chars) + " characters (at most " +
                      std::to_string(kMaxTextChars) + ")");

  Blob blob(hb_blob_create(reinterpret_cast<const char*>(fontData.data()), static_cast<unsigned>(fontData.size()),
                           HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  Face face(hb_face_create(blob.get(), 0));
  if (hb_face_get_glyph_count(face.get()) == 0 || hb_face_get_upem(face.get()) == 0) throw VisionError("bad font");
  Font font(hb_font_create(face.get()));
  Buffer buffer(hb_buffer_create());
  hb_buffer_add_utf8(buffer.get(), text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(font.get(), buffer.get(), nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);

  FreeType ft;
  if (FT_Init_FreeType(&ft.library) != 0 ||
      FT_New_Memory_Face(ft.library, fontData.data(), static_cast<FT_Long>(fontData.size()), 0, &ft.face) != 0 ||
      ft.face->units_per_EM == 0)
    throw VisionError("glyph outlines: font unreadable");

  GrayImage canvas(text_canvas_width(chars), kCanvasHeight);
  std::fill(canvas.data.begin(), canvas.data.end(), uint8_t{255});
  const double s = kPixelsPerEm / ft.face->units_per_EM;
  // Font units to 26.6 canvas pixels in one 16.16 matrix.
  const FT_Matrix scale{static_cast<FT_Fixed>(std::lround(s * 64 * 65536)), 0, 0,
                        static_cast<FT_Fixed>(std::lround(s * 64 * 65536))};
  double pen = kPenStart;
  for (unsigned i = 0; i < count; ++i) {
    const double ox = pen + positions[i].x_offset * s, oy = kBaseline - positions[i].y_offset * s;
    pen += positions[i].x_advance * s;
    // Glyph 0 stands for a character the font lacks: it draws nothing rather than a box.
    if (infos[i].codepoint == 0) continue;
    if (FT_Load_Glyph(ft.face, infos[i].codepoint, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      continue;
    FT_GlyphSlot slot = ft.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) continue;
    FT_Outline& outline = slot->outline;
    FT_Outline_Transform(&outline, &scale);
    // y up with the canvas row r at y = -r: the origin (ox, oy) is (ox, -oy).
    FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround(ox * 64)),
                         static_cast<FT_Pos>(std::lround(-oy * 64)));
    drawOutline(ft.library, outline, canvas);
  }

  const InkBox ink = ink_box(canvas, 250);
  if (ink.count < 3) throw VisionError("nothing rendered (empty ink)");

  const uint32_t w = ink.width(), h = ink.height();
  GrayImage crop(w, h);
  for (uint32_t y = 0; y < h; ++y)
    std::copy_n(canvas.data.begin() + static_cast<ptrdiff_t>(size_t(ink.top + y) * canvas.width + ink.left), w,
                crop.data.begin() + static_cast<ptrdiff_t>(size_t(y) * w));
  const Placement p = fit_in_square(w, h);
  GrayImage fitted = resize_gray(crop, p.width, p.height);
  GrayImage image(kTextImageSize, kTextImageSize);
  std::fill(image.data.begin(), image.data.end(), uint8_t{255});
  for (uint32_t y = 0; y < std::min(p.height, kTextImageSize); ++y)
    for (uint32_t x = 0; x < std::min(p.width, kTextImageSize); ++x)
      image.data[size_t(p.y + y) * kTextImageSize + p.x + x] = fitted.data[size_t(y) * p.width + x];
  return image;
}

std::vector<float> text_image_to_tensor(const GrayImage& image) {
  static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f}, kSpread[3] = {0.229f, 0.224f, 0.225f};
  const size_t plane = size_t(image.width) * image.height;
  std::vector<float> out(3 * plane);
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < plane; ++i) out[c * plane + i] = (image.data[i] / 255.0f - kMean[c]) / kSpread[c];
  return out;
}

}  // namespace plumo::vision
