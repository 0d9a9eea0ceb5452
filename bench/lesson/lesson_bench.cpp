// A 200-block Editor.js lesson with 50 formulas at 1280x800 (build, layout, paint), rebuilt and
// opened for the first time, against the same texts as plain paragraphs of the element layer and
// as bare Pango layouts; and typesetting 1,000 formulas against laying out their sources.
#include <benchmark/benchmark.h>

#include <pango/pangocairo.h>

#include "base/async/fake_scheduler.h"
#include "desk/content/editor_js_view.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/surface.h"
#include "ui/tex/tex.h"
#include "ui/text.h"

namespace {

using namespace plumo;

// Generates lesson paragraphs and formulas by index and times them along paths of decreasing
// weight, from the full lesson view down to bare Pango. formula() feeds lessonTexts(), whose
// strings become either an Editor.js document through lessonDoc() or the direct input of the two
// plain paragraph runs. The benchmarks that render through a UiRoot share frame(), which sets the
// content, flushes and renders. The last two benchmarks leave the lesson out and work on the
// formula sources alone.
std::string formula(int i) {
  // The index picks one of five shapes and also appears in the result, so no two indexes give the
  // same source: 12 % 5 = 2 makes a square root of a^2 + 12.
  switch (i % 5) {
    case 0: return "\\frac{" + std::to_string(i) + "}{x+" + std::to_string(i % 7) + "}";
    case 1: return "x^{" + std::to_string(i) + "} + y_" + std::to_string(i % 9);
    case 2: return "\\sqrt{a^2 + " + std::to_string(i) + "}";
    case 3: return "\\Delta U = Q - W + " + std::to_string(i);
    default: return "\\left( \\frac{a}{b} \\right)^{" + std::to_string(i) + "}";
  }
}

// `round` > 0 makes every text one never seen before (a lesson opened for the first time).
std::vector<std::string> lessonTexts(long round = 0) {
  std::vector<std::string> out;
  for (int i = 0; i < 200; ++i) {
    // Round 0 adds nothing, so repeated calls return identical strings; round 3 puts " of round 3"
    // into every paragraph.
    std::string t = "Paragraph " + std::to_string(i) + (round ? " of round " + std::to_string(round) : "") + " explains how energy moves between a system and its "
                    "surroundings, with **bold** words and *italic* ones";
    // Indexes 0, 4, 8 up to 196 get a formula, 50 in all. As 4 and 5 share no factor, each of the
    // five shapes comes up ten times.
    if (i % 4 == 0) t += " and the formula $" + formula(i) + "$ in its middle";
    out.push_back(t + ".");
  }
  return out;
}

desk::Json lessonDoc(long round = 0) {
  desk::Json blocks = desk::Json::array();
  int n = 0;
  // The ids run from b0 to b199 in every round; only the texts differ.
  for (const std::string& t : lessonTexts(round)) blocks.push_back({{"id", "b" + std::to_string(n++)}, {"type", "paragraph"}, {"data", {{"text", t}}}});
  return {{"blocks", blocks}};
}

void frame(ui::UiRoot& root, ui::El content) {
  root.setContent(ui::scrollView({.child = std::move(content)}));
  root.flush();
  benchmark::DoNotOptimize(root.render());
}

void BM_LessonEditorJs(benchmark::State& st) {
  async::FakeScheduler clock{0};
  // Declared after the clock it refers to, so it is destroyed before it.
  async::ScopedScheduler scoped{clock};
  desk::Json doc = lessonDoc();
  for (auto _ : st) {
    // A new root and new keys in each iteration mean that no element tree is carried over, though
    // the document's texts stay the same.
    ui::UiRoot root(clock);
    root.resize({1280, 800});
    desk::BlockKeys keys;
    frame(root, desk::editorJsView({.doc = doc, .blockKeys = &keys}));
  }
}
BENCHMARK(BM_LessonEditorJs)->Unit(benchmark::kMillisecond);

// The same with texts never seen before: nothing laid out, converted or typeset earlier helps.
void BM_LessonEditorJsCold(benchmark::State& st) {
  async::FakeScheduler clock{0};
  async::ScopedScheduler scoped{clock};
  long round = 0;
  for (auto _ : st) {
    // Making the document is kept out of the measured time. The round is raised before use and so
    // starts at 1, as 0 would give the unmarked texts.
    st.PauseTiming();
    desk::Json doc = lessonDoc(++round);
    st.ResumeTiming();
    ui::UiRoot root(clock);
    root.resize({1280, 800});
    desk::BlockKeys keys;
    frame(root, desk::editorJsView({.doc = doc, .blockKeys = &keys}));
  }
}
BENCHMARK(BM_LessonEditorJsCold)->Unit(benchmark::kMillisecond);

// The element tree alone, as a host's rebuild makes it.
void BM_LessonEditorJsBuild(benchmark::State& st) {
  desk::Json doc = lessonDoc();
  // The keys outlive the iterations here, so later builds meet the keys of earlier ones.
  desk::BlockKeys keys;
  for (auto _ : st) benchmark::DoNotOptimize(desk::editorJsView({.doc = doc, .blockKeys = &keys}));
}
BENCHMARK(BM_LessonEditorJsBuild)->Unit(benchmark::kMillisecond);

void BM_LessonPlainPango(benchmark::State& st) {
  async::FakeScheduler clock{0};
  async::ScopedScheduler scoped{clock};
  std::vector<std::string> texts = lessonTexts();
  // Font families, size 17, line height 1.6 and the 12 pixels between paragraphs are repeated in
  // BM_LessonBarePango; change them in both places or the two runs stop being comparable.
  ui::TextStyle body{.family = "Inter, DejaVu Sans", .size = 17, .lineHeight = 1.6};
  for (auto _ : st) {
    ui::UiRoot root(clock);
    root.resize({1280, 800});
    std::vector<ui::El> column;
    for (const std::string& t : texts) column.push_back(ui::padding({0, 0, 0, 12}, ui::text(t, body)));
    frame(root, ui::column(std::move(column), 0, ui::MainAlign::start, ui::CrossAlign::stretch));
  }
}
BENCHMARK(BM_LessonPlainPango)->Unit(benchmark::kMillisecond);

// Bare Pango: every paragraph laid out anew at the column's width, those in the first 800 pixels
// painted onto a new 1280×800 surface.
void BM_LessonBarePango(benchmark::State& st) {
  std::vector<std::string> texts = lessonTexts();
  PangoFontDescription* fd = pango_font_description_from_string("Inter, DejaVu Sans");
  // An absolute size is in device units times PANGO_SCALE, so this is 17 pixels whatever the font
  // resolution.
  pango_font_description_set_absolute_size(fd, 17 * PANGO_SCALE);
  for (auto _ : st) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
    cairo_t* cr = cairo_create(surface);
    double y = 0;
    for (const std::string& t : texts) {
      PangoLayout* l = pango_layout_new(ui::textContext());
      pango_layout_set_font_description(l, fd);
      PangoAttrList* attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_line_height_new(1.6));
      pango_layout_set_attributes(l, attrs);
      // The list took over the line height attribute, and the layout holds its own reference to
      // the list, so only the local reference is dropped.
      pango_attr_list_unref(attrs);
      pango_layout_set_text(l, t.c_str(), -1);
      pango_layout_set_width(l, 1271 * PANGO_SCALE);
      pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
      int w = 0, h = 0;
      // The height is needed for every paragraph to move y on, so those below the 800 pixels are
      // laid out too and only their painting is skipped.
      pango_layout_get_pixel_size(l, &w, &h);
      if (y < 800) {
        cairo_move_to(cr, 0, y);
        pango_cairo_show_layout(cr, l);
      }
      y += h + 12;
      g_object_unref(l);
    }
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  pango_font_description_free(fd);
}
BENCHMARK(BM_LessonBarePango)->Unit(benchmark::kMillisecond);

void BM_Typeset1000(benchmark::State& st) {
  std::vector<std::string> sources;
  // The sources are made before the loop, so building strings isn't timed.
  for (int i = 0; i < 1000; ++i) sources.push_back(formula(i));
  ui::TextStyle style{.size = 18};
  for (auto _ : st)
    for (const std::string& s : sources) benchmark::DoNotOptimize(ui::tex::typeset(s, style));
}
BENCHMARK(BM_Typeset1000)->Unit(benchmark::kMillisecond);

void BM_PangoLayout1000(benchmark::State& st) {
  std::vector<std::string> sources;
  for (int i = 0; i < 1000; ++i) sources.push_back(formula(i));
  PangoFontDescription* fd = pango_font_description_from_string("Latin Modern Roman, DejaVu Serif");
  // Matches the size 18 given to the typesetter in BM_Typeset1000.
  pango_font_description_set_absolute_size(fd, 18 * PANGO_SCALE);
  for (auto _ : st)
    for (const std::string& s : sources) {
      PangoLayout* l = pango_layout_new(ui::textContext());
      pango_layout_set_font_description(l, fd);
      // Pango gets the TeX source as ordinary characters, backslashes and braces included.
      pango_layout_set_text(l, s.c_str(), -1);
      int w = 0, h = 0;
      // Reading the size forces the layout to be computed; without it the loop would only create
      // and free objects.
      pango_layout_get_pixel_size(l, &w, &h);
      benchmark::DoNotOptimize(w);
      g_object_unref(l);
    }
  pango_font_description_free(fd);
}
BENCHMARK(BM_PangoLayout1000)->Unit(benchmark::kMillisecond);

}  // namespace
