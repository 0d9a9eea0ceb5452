/*
 * Tests the step from recorded script commands to tutor draw commands, and the measuring of native
 * text. adaptCommand answers an optional: adapted() unwraps it where a result is due, and an empty
 * one stands for a command that is not carried over or has malformed path data. Measured widths
 * are compared with those from a layout built directly with Pango.
 */
#include "script_vm/hosts/adapt_command.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

namespace plumo::script {
namespace {

template <class T>
T adapted(const DrawCommand& c) {
  auto out = adaptCommand(c);
  EXPECT_TRUE(out);
  return std::get<T>(*out);
}

TEST(AdaptCommand, ColoursAreWrittenWithTheFullAlpha) {
  auto c = adapted<tutor::DrawCmd_Circle>(CircleCommand{1, 2, 3, Color{0, 0, 0, 0.35f}, "fill", 2});
  // The colour becomes text with the float alpha widened to a double, unlike Color::toString,
  // which prints 0.35. Likewise, a full alpha is written "1.0" here and "1" there.
  EXPECT_EQ(c.color, "rgba(0, 0, 0, 0.3499999940395355)");
  // The style text turns into a flag: "fill" gives true, and "stroke" below gives false.
  EXPECT_TRUE(c.filled);
  EXPECT_EQ(c.r, 3);
  auto r = adapted<tutor::DrawCmd_Rect>(RectCommand{0, 0, 4, 5, Color::black(), "stroke", 1});
  EXPECT_EQ(r.color, "rgba(0, 0, 0, 1.0)");
  EXPECT_FALSE(r.filled);
  EXPECT_EQ(r.h, 5);
}

TEST(AdaptCommand, FieldsMoveAcross) {
  auto q = adapted<tutor::DrawCmd_QuadBezier>(QuadraticBezierCommand{0, 0, 5, 10, 10, 20, Color::black(), 2, 6, 4});
  EXPECT_EQ(q, (tutor::DrawCmd_QuadBezier{0, 0, 5, 10, 10, 20, "rgba(0, 0, 0, 1.0)", 2, 6, 4}));
  auto p = adapted<tutor::DrawCmd_Polygon>(PolygonCommand{{{1, 2}, {3, 4}}, Color::black(), "fill"});
  EXPECT_EQ(p.pts, (std::vector<tutor::Pt2>{{1, 2}, {3, 4}}));
  EXPECT_TRUE(p.filled);
  NativeTextSpec spec;
  spec.text = "x";
  spec.fontWeight = 700;
  spec.alignment = "center";
  auto t = adapted<tutor::DrawCmd_NativeText>(NativeTextCommand{3, 4, spec});
  EXPECT_EQ(t.weight, 700);
  EXPECT_EQ(t.align, "center");
  // The script command sets no prog; the adapted text comes out with 1.
  EXPECT_EQ(t.prog, 1);
  EXPECT_FALSE(adaptCommand(VideoCommand{"v.mp4", 0, 0, 1, 1, 3}));
  EXPECT_FALSE(adaptCommand(CodeBlockCommand{}));
}

TEST(AdaptCommand, GradientPaths) {
  // A segment's kind may stand under "type" or "segment_type". The one with neither is skipped,
  // while "Z" is kept without points, so four segments become three. The empty stop becomes offset
  // 0 with an empty colour.
  auto g = adapted<tutor::DrawCmd_GradientPath>(GradientPathCommand{
      R"([{"type": "M", "points": [0, 0]}, {"segment_type": "L", "points": [5, 5]}, {"points": [9, 9]}, {"type": "Z"}])",
      R"({"gradient_type": "radial", "x1": 1, "x2": 4, "stops": [{"offset": 0.5, "color": "#ff0000"}, {}]})", 1, 2, 3,
      4});
  ASSERT_EQ(g.segs.size(), 3u);
  EXPECT_EQ(g.segs[1], (tutor::PathSeg{"L", {5, 5}}));
  EXPECT_EQ(g.grad.k, "radial");
  EXPECT_EQ(g.grad.x2, 4);
  EXPECT_EQ(g.grad.stops, (std::vector<tutor::GradStop>{{0.5, "#ff0000"}, {0, ""}}));
  EXPECT_EQ(g.sy, 4);
  // A gradient that names no kind is linear, and a single empty stop is enough to be accepted.
  EXPECT_EQ(adapted<tutor::DrawCmd_GradientPath>(GradientPathCommand{"[]", R"({"stops": [{}]})", 0, 0, 1, 1}).grad.k,
            "linear");
  // One malformed value rejects the whole command rather than being skipped. The last row also
  // shows that a gradient's kind is read from "type" as well as "gradient_type".
  struct Bad {
    const char* segments;
    const char* gradient;
  } bad[] = {
      {"not json", R"({"stops": [{}]})"},                  // invalid JSON
      {"[]", R"({"stops": []})"},                          // no stops
      {"{}", R"({"stops": [{}]})"},                        // segments not a list
      {"[]", "[1]"},                                       // gradient not an object
      {R"([{"type": "M", "points": ["a"]}])", R"({"stops": [{}]})"},  // a point that is no number
      {"[3]", R"({"stops": [{}]})"},                       // a segment that is no object
      {"[]", R"({"stops": [{"offset": "x"}]})"},           // an offset that is no number
      {"[]", R"({"type": 7, "stops": [{}]})"},             // a kind that is no text
  };
  for (const auto& b : bad) EXPECT_FALSE(adaptCommand(GradientPathCommand{b.segments, b.gradient, 0, 0, 1, 1})) << b.segments << " " << b.gradient;
}

// Gives the reference width: the text laid out at 30 device units with no wrap width, converted
// from Pango units by dividing by PANGO_SCALE.
double layoutWidth(const std::string& text, const char* families, int weight) {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, families);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  pango_font_description_set_absolute_size(d, 30 * PANGO_SCALE);
  pango_layout_set_font_description(layout, d);
  // The layout keeps its own copy of the description, so it can be freed at once.
  pango_font_description_free(d);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  g_object_unref(context);
  return double(w) / PANGO_SCALE;
}

TEST(MeasureNativeText, UsesTheBoardFaceWhateverFamilyIsAsked) {
  const std::string tamil = "தமிழ் எழுத்து";
  auto m = measureNativeText(tamil, "Caveat", 30, 450, false, 0);
  EXPECT_GT(m[0], 0);
  EXPECT_GT(m[1], 0);
  // The asked family is ignored, and a weight of 450 measures the same as 400.
  EXPECT_EQ(m[0], layoutWidth(tamil, "Neythal,Noto Sans Tamil,Noto Sans Devanagari", 400));
  EXPECT_EQ(measureNativeText("Hello", "Serif", 30, 400, false, 0)[0], layoutWidth("Hello", "Caveat", 400));
  // A maximum width of 60 wraps the text, so it grows taller than the one line above; 0 means no
  // wrapping.
  auto wrapped = measureNativeText("one two three four five six", "", 30, 400, false, 60);
  EXPECT_LE(wrapped[0], 60);
  EXPECT_GT(wrapped[1], m[1]);
  EXPECT_EQ(measureNativeText("x", "", std::nan(""), 400, false, 0), (std::array<double, 2>{0, 0}));
}

}  // namespace
}  // namespace plumo::script
