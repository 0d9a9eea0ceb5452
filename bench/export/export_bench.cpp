// PDF export of 50 pages of 300 strokes (40 points each) against Cairo alone filling the same
// outlines, computed beforehand, into a PDF surface: the cost the export adds around the writer.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <vector>

#include "app/export/pdf_document.h"
#include "velmara/export_outline.h"

namespace {

using namespace plumo::app;

// Builds one fixed notebook and writes it to PDF in two ways. The first hands strokes and outliner
// to notebookToPdf, so outlining is part of the measured time. The second outlines every stroke
// before the loop, then only paints and fills through Cairo into a memory buffer. Both report the
// output size in MB, so the files can be compared as well as the times.
std::vector<StrokeList> notebook() {
  std::vector<StrokeList> pages;
  for (int p = 0; p < 50; ++p) {
    StrokeList page;
    for (int s = 0; s < 300; ++s) {
      CommittedStroke stroke;
      // Strokes lie in 10 columns and 30 rows: s = 299 starts at x = 645, y = 987 and ends at x =
      // 703.5, still inside the 768 by 1024 page.
      const double x0 = 60 + (s % 10) * 65, y0 = 30 + (s / 10) * 33;
      for (int i = 0; i < 40; ++i)
        stroke.points.push_back({x0 + i * 1.5, y0 + 8 * std::sin(i * 0.3 + s), 1.2 + 0.4 * std::sin(i * 0.2)});
      stroke.tool = s % 15 == 0 ? BrushTool::highlighter : BrushTool::pen;
      stroke.opacity = stroke.tool == BrushTool::highlighter ? 0.18 : 1.0;
      page.push_back(makeStroke(std::move(stroke)));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

void BM_NotebookToPdf(benchmark::State& st) {
  const auto pages = notebook();
  const auto outline = plumo::velmara::canvasExportOutliner();
  size_t bytes = 0;
  for (auto _ : st) bytes = notebookToPdf(true, pages, "Bench", outline).size();
  st.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_CairoFillsPrecomputedOutlines(benchmark::State& st) {
  const auto pages = notebook();
  const auto outline = plumo::velmara::canvasExportOutliner();
  std::vector<std::vector<std::pair<ExportOutline, const CommittedStroke*>>> shapes;
  for (const auto& page : pages) {
    shapes.emplace_back();
    // The stroke is held as a plain pointer, so pages must outlive shapes.
    for (const auto& s : page) shapes.back().emplace_back(outline(s->points), s.get());
  }
  size_t bytes = 0;
  for (auto _ : st) {
    std::vector<uint8_t> out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &out, 768, 1024);
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : shapes) {
      cairo_set_source_rgb(cr, 0.945, 0.922, 0.867);
      cairo_paint(cr);
      for (const auto& [o, s] : page) {
        if (s->opacity < 1) {
          cairo_set_source_rgba(cr, 0.05, 0.05, 0.05, s->opacity);
        } else {
          cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        }
        OutlinePoint p = o.start;
        cairo_move_to(cr, p.x, p.y);
        for (const auto& [c, e] : o.curves) {
          // Cairo takes only cubic curves, so the quadratic control point c is raised to two, each
          // two thirds of the way from an end to c: x values 0, 3, 6 give controls at 2 and 4.
          cairo_curve_to(cr, p.x + 2.0 / 3.0 * (c.x - p.x), p.y + 2.0 / 3.0 * (c.y - p.y),
                         e.x + 2.0 / 3.0 * (c.x - e.x), e.y + 2.0 / 3.0 * (c.y - e.y), e.x, e.y);
          p = e;
        }
        cairo_close_path(cr);
        cairo_fill(cr);
      }
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing the surface writes the rest of the PDF through append, so out must still be alive
    // here and its size is read only afterwards.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    bytes = out.size();
  }
  st.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_NotebookToPdf)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoFillsPrecomputedOutlines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
