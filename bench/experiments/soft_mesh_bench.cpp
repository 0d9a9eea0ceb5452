// The soft mesh card's paints of the skull at 400 x 360 (projection, sort and drawing, each
// paint from scratch as on screen), against filling the same triangles with plain Cairo calls.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "experiments/soft_mesh_view.h"

namespace plumo::experiments {
namespace {

constexpr int kWidth = 400, kHeight = 360;

const Mesh& skull() {
  static const Mesh mesh = [] {
    std::ifstream in(PLUMO_SKULL_OBJ);
    std::stringstream ss;
    ss << in.rdbuf();
    return Mesh::fromObj(ss.str());
  }();
  return mesh;
}

struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void clear() {
    cairo_set_source_rgb(cr, 0.93, 0.95, 0.98);
    cairo_paint(cr);
  }
};

void paintLook(benchmark::State& state, MeshShade shade) {
  Canvas c;
  Surface matcap = buildMatcap(0xFFEDE6D3);
  double yaw = 0.6;
  for (auto _ : state) {
    c.clear();
    SoftMeshPainter p{.mesh = &skull(), .yaw = yaw, .pitch = 0.25, .zoom = 1, .base = 0xFFEDE6D3, .edge = 0xFF21314B,
                      .shade = shade, .matcapImage = matcap.get()};
    p.paint(c.cr, {kWidth, kHeight});
    cairo_surface_flush(c.surface);
    yaw += 0.01;
  }
  state.counters["triangles"] = static_cast<double>(skull().triangleCount());
}

void BM_FlatPaint(benchmark::State& state) { paintLook(state, MeshShade::flat); }
void BM_MatcapPaint(benchmark::State& state) { paintLook(state, MeshShade::matcap); }

// The same triangles, projected once beforehand, each filled in its colour: what Cairo costs.
void BM_PlainCairoFill(benchmark::State& state) {
  Canvas c;
  auto tris = projectMesh(skull(), 0xFFEDE6D3, {}, {kWidth, kHeight}, 0.25, 0.6, 1);
  for (auto _ : state) {
    c.clear();
    for (const ProjTri& t : tris) {
      cairo_move_to(c.cr, t.a.x, t.a.y);
      cairo_line_to(c.cr, t.b.x, t.b.y);
      cairo_line_to(c.cr, t.c.x, t.c.y);
      cairo_close_path(c.cr);
      cairo_set_source_rgb(c.cr, t.color.r, t.color.g, t.color.b);
      cairo_fill(c.cr);
    }
    cairo_surface_flush(c.surface);
  }
}

BENCHMARK(BM_FlatPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcapPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCairoFill)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumo::experiments

BENCHMARK_MAIN();
