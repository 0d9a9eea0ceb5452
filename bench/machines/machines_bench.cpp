// A running frame of the well hoist against the 16.7 ms of a 60 Hz frame: step, pose,
// renderMachine and OscalPainter at 600×380; and the same polygons filled with plain Cairo.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <numbers>

#include "canvas/painting/oscal_painter.h"
#include "machines/examples.h"
#include "machines/physics.h"
#include "machines/scene.h"
#include "machines/machine_reader.h"
#include "tutor/whiteboard/draw_cmd.h"

namespace {

using namespace plumo;
using namespace plumo::machines;

// Times a moving machine from simulation to pixels, and beside it the filling of its polygons
// alone. Both benchmarks start from the same Hoist state and turn it into drawing commands by
// posing the parts, fitting a camera and rendering. BM_HoistFrame repeats that chain in every
// iteration, while BM_PlainCairoPolygons runs it once before its loop.
constexpr double kW = 600, kH = 380;

struct Hoist {
  // Must stay declared before s, whose initialiser reads it: members are initialised in order of
  // declaration.
  Machine m = machineFromSpec(wellHoist()).machine;
  MachineState s = [this] {
    MachineState st = m.initialState();
    st.positions["crank_shaft"] = 1.2;  // mid-turn, so the couplings have moved everything
    return step(m, st, kStep).state;
  }();
};

void BM_HoistFrame(benchmark::State& st) {
  Hoist h;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW), int(kH));
  cairo_t* cr = cairo_create(surface);
  for (auto _ : st) {
    // The new state replaces the old one, so each iteration draws the machine 1/60 s further on.
    h.s = step(h.m, h.s, 1.0 / 60).state;
    std::vector<Part> posed = poseMachine(h.m, h.s);
    IsoCamera cam = orbitCamera(posed, {}, 0.7853981633974483, 0.5235987755982988, kH, kW, 1);
    std::vector<DrawCmd> cmds = renderMachine(posed, {.camera = cam});
    // The painter holds only a pointer to the commands, so they have to outlive paint().
    canvas::OscalPainter painter{.commands = &cmds, .boardWidth = kW, .boardHeight = kH};
    painter.paint(cr, {kW, kH});
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cmds.data());
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_HoistFrame)->Unit(benchmark::kMillisecond);

void BM_PlainCairoPolygons(benchmark::State& st) {
  Hoist h;
  std::vector<Part> posed = poseMachine(h.m, h.s);
  // The camera arguments equal those in BM_HoistFrame; they have to change together.
  IsoCamera cam = orbitCamera(posed, {}, 0.7853981633974483, 0.5235987755982988, kH, kW, 1);
  std::vector<DrawCmd> cmds = renderMachine(posed, {.camera = cam});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW), int(kH));
  cairo_t* cr = cairo_create(surface);
  for (auto _ : st) {
    for (const auto& c : cmds) {
      // std::get throws if a command is anything but a polygon.
      const auto& poly = std::get<tutor::DrawCmd_Polygon>(c);
      uint32_t argb = tutor::parseColor(poly.color);
      // The colour is packed as ARGB: 0x80FF0000 gives red 1, green and blue 0, and alpha 128 /
      // 255, about 0.5.
      cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                            (argb >> 24) / 255.0);
      cairo_move_to(cr, poly.pts[0].x, poly.pts[0].y);
      for (size_t i = 1; i < poly.pts.size(); ++i) cairo_line_to(cr, poly.pts[i].x, poly.pts[i].y);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
  }
  st.counters["polygons"] = double(cmds.size());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PlainCairoPolygons)->Unit(benchmark::kMillisecond);

}  // namespace
