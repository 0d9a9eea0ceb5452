// The tutor's page context packet: crop and picture size, packet scale, member order, rows and
// diagram boxes, and what gives no packet.
#include "canvas/page/tutor_page_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plumo::canvas {
namespace {

using nlohmann::ordered_json;

// The two points are opposite corners of the ink box. Their width is 0, so the stroke adds nothing
// around the corners and the sizes expected below follow from the coordinates alone.
app::StrokeRef strokeOver(double x0, double y0, double x1, double y1, app::BrushTool tool = app::BrushTool::pen) {
  app::CommittedStroke s;
  s.tool = tool;
  s.points = {{x0, y0, 0}, {x1, y1, 0}};
  return app::makeStroke(std::move(s));
}

// A page picture of the page scale s; pixels say where they are so the crop can be checked.
PagePicture pageAt(double s) {
  // The scale is captured by value because the returned function runs after this call has ended.
  // Sizes round up so that a fractional scale still covers the whole page; 1.25 gives 960 x 1280.
  return [s] {
    auto image = std::make_unique<ui::ImageSurface>(static_cast<int>(std::ceil(768 * s)), static_cast<int>(std::ceil(1024 * s)));
    cairo_t* cr = cairo_create(image->get());
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    cairo_paint(cr);
    cairo_destroy(cr);
    return image;
  };
}

// Without a packet the JSON stays null and both sizes stay 0.
struct Decoded {
  ordered_json json;
  int width = 0, height = 0;
};

// Collects 6 bits per character and emits a byte whenever 8 are waiting. For "TWFu", T and W are
// 19 and 22, so acc is 1238 with 12 bits held; shifting right by 4 gives 77, the letter M, and 4
// bits wait for the next character.
std::vector<uint8_t> unbase64(const std::string& s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = value(c);
    // Padding and any other character outside the alphabet add no bits, and a remainder of fewer
    // than 8 bits at the end is dropped.
    if (v < 0) continue;
    // Old bits run off the top of acc without harm, as at most the lowest 12 are still needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

Decoded decode(const std::optional<std::vector<uint8_t>>& bytes) {
  Decoded d;
  if (!bytes) return d;
  d.json = ordered_json::parse(std::string(bytes->begin(), bytes->end()));
  std::vector<uint8_t> png = unbase64(d.json["image"].get<std::string>());
  struct Reader {
    const std::vector<uint8_t>* data;
    size_t at = 0;
  } reader{&png};
  // Cairo takes a plain C callback, so the lambda captures nothing and reaches the bytes through
  // the closure pointer. It must deliver exactly n bytes or report an error; a truncated picture
  // therefore fails instead of being read past its end.
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* c, unsigned char* out, unsigned int n) {
        auto* r = static_cast<Reader*>(c);
        if (r->at + n > r->data->size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->data->data() + r->at, n, out);
        r->at += n;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  d.width = cairo_image_surface_get_width(image);
  d.height = cairo_image_surface_get_height(image);
  cairo_surface_destroy(image);
  return d;
}

TEST(ContextPacket, PictureSizeFollowsTheCropAndIsNeverEnlarged) {
  // Ink boxes 360 x 160 and 660 x 260 become crops of 400 x 200 and 700 x 300 with the margins.
  Decoded small = decode(buildContextPayload(pageAt(1.25), {}, std::nullopt, {strokeOver(100, 100, 460, 260)}, 0, {}, 1.25));
  EXPECT_EQ(small.width, 500);
  EXPECT_EQ(small.height, 250);
  EXPECT_EQ(small.json["crop_x"], 100);  // 80 units × 1.25
  Decoded large = decode(buildContextPayload(pageAt(1.25), {}, std::nullopt, {strokeOver(50, 100, 710, 360)}, 0, {}, 1.25));
  // The crop is 700 x 1.25 = 875 pixels wide and is reduced to 600; its height of 375 shrinks by
  // the same factor to 257.14. The small crop, at 500, keeps its size.
  EXPECT_EQ(large.width, 600);
  EXPECT_EQ(large.height, 257);
  // Positions must follow the reduced picture, so the page scale is multiplied by the reduction:
  // about 0.857. That puts crop_y at 69 and makes the region 566 wide, since a region is the ink
  // box without its margins.
  double k = 1.25 * 600 / 875;
  EXPECT_EQ(large.json["crop_y"], static_cast<int>(std::round(80 * k)));
  EXPECT_EQ(large.json["regions"][0]["w"], static_cast<int>(std::round(660 * k)));
}

TEST(ContextPacket, MembersInOrderRowsAndDiagrams) {
  std::vector<bridge::RecognitionDto> rows(3);
  rows[0].kind = 1;
  rows[0].x = 10, rows[0].y = 20, rows[0].width = 30, rows[0].height = 12;
  rows[0].text = "  x + 1  ";
  // The smallest stroke id, 12, ends up in the row's id, not the first one listed. The row without
  // strokes gets no id.
  rows[0].strokeIds = {40, 12, 33};
  rows[1].text = "   ";  // only spaces: left out
  rows[2].text = "hello";
  rows[2].x = 0.2, rows[2].width = 100.4;
  std::vector<InkBox> diagrams = {{100, 100, 50, 50}};
  auto bytes = buildContextPayload(pageAt(1), diagrams, "tessary-0.1", {strokeOver(100, 100, 100.2, 140)}, 0, rows, 1);
  Decoded d = decode(bytes);
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this sees the order in which the packet was
  // written; the plain json type would sort the keys.
  for (auto& [key, value] : d.json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "image", "crop_x", "crop_y", "regions", "ink_text", "model", "diagrams"}));
  EXPECT_EQ(d.json["v"], 2);
  // Plain rounding would make this width 0; the region keeps at least 1.
  EXPECT_EQ(d.json["regions"][0]["w"], 1);  // a 0.2-wide box (plus the points' widths of 0)
  ASSERT_EQ(d.json["ink_text"].size(), 2u);
  EXPECT_EQ(d.json["ink_text"][0].dump(), R"({"id":"p0r12","x":10,"y":20,"w":30,"h":12,"kind":"math","text":"x + 1"})");
  EXPECT_FALSE(d.json["ink_text"][1].contains("id"));
  EXPECT_EQ(d.json["ink_text"][1]["kind"], "text");
  EXPECT_EQ(d.json["model"], "tessary-0.1");
  EXPECT_EQ(d.json["diagrams"][0].dump(), R"({"x":100,"y":100,"w":50,"h":50})");
}

TEST(ContextPacket, BlankRowsGiveNoTextNorModel) {
  std::vector<bridge::RecognitionDto> rows(2);
  rows[0].text = " ";
  rows[1].text = "\t";
  // A model name is passed, yet it must not appear without text rows. The ink starts at 10, so a
  // 20-unit margin would begin the crop at -10.
  Decoded d = decode(buildContextPayload(pageAt(1), {}, "m", {strokeOver(10, 10, 40, 40)}, 0, rows, 1));
  EXPECT_FALSE(d.json.contains("ink_text"));
  EXPECT_FALSE(d.json.contains("model"));
  EXPECT_FALSE(d.json.contains("diagrams"));
  EXPECT_EQ(d.json["crop_x"], 0);  // the margin is clamped at the page's edge
}

TEST(ContextPacket, ListsAreCutAt200AndNonFiniteValuesLeftOut) {
  std::vector<InkBox> boxes(250, InkBox{1, 2, 3, 4});
  EXPECT_EQ(boxEntriesFor(boxes, 1).size(), 200u);
  std::vector<bridge::RecognitionDto> rows(3);
  for (auto& r : rows) r.text = "a";
  rows[1].y = std::numeric_limits<float>::quiet_NaN();
  // Converting a floating value outside int's range is undefined behaviour in C++, so such a row
  // has to be dropped before the conversion. Only the first row is left.
  rows[2].x = 3e38f;  // scaled past any int
  ordered_json text = textEntriesFor(rows, 2, 1000);
  ASSERT_EQ(text.size(), 1u);
  std::vector<InkBox> bad = {{std::nan(""), 0, 1, 1}, {0, 0, INFINITY, 1}, {5, 5, 5, 5}};
  EXPECT_EQ(boxEntriesFor(bad, 1).size(), 1u);
}

// Each call lacks one thing a packet needs, and the result must then be an empty optional, not a
// packet with empty members.
TEST(ContextPacket, NothingToSend) {
  // Only eraser strokes new: no clusters.
  EXPECT_FALSE(buildContextPayload(pageAt(1), {}, std::nullopt, {strokeOver(10, 10, 50, 50, app::BrushTool::eraser)}, 0, {}, 1));
  EXPECT_FALSE(buildContextPayload(pageAt(1), {}, std::nullopt, {}, 0, {}, 1));
  // No picture.
  PagePicture none = [] { return std::unique_ptr<ui::ImageSurface>(); };
  EXPECT_FALSE(buildContextPayload(none, {}, std::nullopt, {strokeOver(10, 10, 50, 50)}, 0, {}, 1));
  // Ink entirely off the page's right edge: the crop is empty.
  EXPECT_FALSE(buildContextPayload(pageAt(1), {}, std::nullopt, {strokeOver(900, 10, 950, 50)}, 0, {}, 1));
}

}  // namespace
}  // namespace plumo::canvas
