// The whiteboard validator on a 1,000-command frame holding 200 texts, against laying the same
// 200 texts out with plain Pango calls (the font descriptions made beforehand).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <random>
#include <string>
#include <vector>

#include "canvas/painting/oscal_painter.h"
#include "lab/whiteboard_validator.h"

namespace {

using namespace plumo::tutor;

// Builds a repeatable mix of drawing commands from a fixed random seed and times two ways of
// handling it. BM_Validate passes the whole frame to the validator, while BM_PlainPangoTexts picks
// out only the text commands and measures them with Pango. Both call frame() before their timed
// loops, so they work on the same texts and building them costs no measured time.
std::vector<DrawCmd> frame() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> x(0, 1000), y(0, 760), len(10, 120);
  const char* words[] = {"Area = pi r squared", "the key step", "x + 2 = 5", "so the angle is 40 degrees", "Step 3",
                         "Newton's second law: F = m a", "divide both sides by two"};
  std::vector<DrawCmd> cmds;
  for (int i = 0; i < 1000; ++i) {
    double x0 = x(rng), y0 = y(rng);
    if (i % 5 == 0) {
      std::string t = std::string(words[i % 7]) + " " + std::to_string(i);
      // Size, weight and wrap width follow from i: text 15 has size 31, weight 700 and wraps at
      // 300, while text 10 has size 26, weight 400 and a width of 0, which means no wrapping.
      cmds.push_back(DrawCmd_NativeText{x0, y0, t, "rgba(28, 28, 30, 1)", "", 16.0 + i % 20, 400 + 300 * (i % 2), false,
                                        i % 3 == 0 ? 300.0 : 0.0, "left", 1});
    } else if (i % 5 == 1) {
      cmds.push_back(DrawCmd_Rect{x0, y0, len(rng), len(rng), "#223344", i % 2 == 0, 2});
    } else if (i % 5 == 2) {
      cmds.push_back(DrawCmd_Circle{x0, y0, len(rng) / 4, "rgba(200, 40, 40, 0.8)", false, 2});
    } else {
      cmds.push_back(DrawCmd_Line{x0, y0, x0 + len(rng), y0 + len(rng) / 3, "#112233", 3, 0, 0});
    }
  }
  return cmds;
}

void BM_Validate(benchmark::State& state) {
  auto f = frame();
  plumo::lab::WhiteboardValidator v;
  for (auto _ : state) benchmark::DoNotOptimize(v.validate(f));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_PlainPangoTexts(benchmark::State& state) {
  struct Text {
    std::string text;
    PangoFontDescription* font;
    double wrap;
  };
  std::vector<Text> texts;
  for (const auto& c : frame()) {
    // get_if gives null for the other command kinds, which leaves the 200 texts.
    if (const auto* t = std::get_if<DrawCmd_NativeText>(&c))
      texts.push_back({t->text, plumo::canvas::boardFontDescription(t->text, t->font, t->size, t->weight, t->italic),
                       t->maxW});
  }
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  for (auto _ : state) {
    double sum = 0;
    for (const auto& t : texts) {
      PangoLayout* layout = pango_layout_new(context);
      pango_layout_set_font_description(layout, t.font);
      pango_layout_set_text(layout, t.text.data(), static_cast<int>(t.text.size()));
      // A new layout has no width limit, so unwrapped texts skip this. Pango counts in units of
      // 1/1024, so a width of 300 becomes 307200.
      if (t.wrap > 0) {
        pango_layout_set_width(layout, static_cast<int>(t.wrap * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      }
      PangoRectangle logical;
      // Pango lays text out lazily; asking for the extents makes it do the work being timed.
      pango_layout_get_extents(layout, nullptr, &logical);
      sum += logical.width + logical.height;
      g_object_unref(layout);
    }
    benchmark::DoNotOptimize(sum);
  }
  g_object_unref(context);
  // The descriptions belong to this list; each layout took its own copy.
  for (auto& t : texts) pango_font_description_free(t.font);
}
BENCHMARK(BM_PlainPangoTexts)->Unit(benchmark::kMillisecond);

}  // namespace
