/*
 * Loads a mesh asset and shows it in a card where it can be orbited, panned, zoomed and spun.
 * Loading is posted to the scheduler and ends in either a mesh with its matcap or an error text,
 * and the canvas shows whichever has arrived. Gestures, buttons and the ticker change the view
 * values in the model through setState; a rebuild then hands them to a painter, which picks the
 * flat, wireframe or matcap route. The painter borrows the mesh and the image from the model, so
 * both have to stay in place while it is in use.
 */
#include "experiments/soft_mesh_view.h"

#include <algorithm>
#include <cmath>

#include "app/platform/platform_utils.h"
#include "experiments/experiment_card.h"
#include "experiments/wren_experiment_view.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::experiments {

using namespace ui;

// Turns each standard exception, from the path check, the file, the parser or the matcap, into an
// error text, so such failures do not leave this method.
void SoftMeshViewModel::load(const std::string& assetPath, Color bone) {
  try {
    auto relative = experimentAssetRelative(assetPath);
    if (!relative) throw std::runtime_error("asset path outside the assets: " + assetPath);
    auto bytes = app::readFileBytes(app::assetsDir() + "/" + *relative);
    if (!bytes) throw std::runtime_error("cannot read asset " + assetPath);
    // The view just borrows the bytes; the parser writes numbers into vectors of its own, so the
    // buffer may go afterwards.
    Mesh mesh = Mesh::fromObj(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // The matcap is built before loaded() is entered, so if that throws no mesh is stored and the
    // view shows the error.
    loaded(std::move(mesh), buildMatcap(bone));
  } catch (const std::exception& e) {
    failed(e.what());
  }
}

void SoftMeshViewModel::loaded(Mesh mesh, Surface matcap) {
  if (mesh_ || error_) return;  // loading ends once
  mesh_ = std::move(mesh);
  matcap_ = std::move(matcap);
}

void SoftMeshViewModel::failed(std::string what) {
  // The first outcome stands: a late failure does not replace a mesh that is already shown.
  if (mesh_ || error_) return;
  error_ = std::move(what);
}

bool SoftMeshViewModel::onTick(int64_t elapsedUs) {
  const double dt = lastTickUs_ == 0 ? 0 : std::clamp((elapsedUs - lastTickUs_) / 1e6, 0.0, 1.0 / 30);
  // Stored even while the spin is off or the mesh is missing, so switching the spin on continues
  // from the latest tick instead of catching up on the pause.
  lastTickUs_ = elapsedUs;
  if (!(spin && dt > 0 && mesh_)) return false;
  yaw += kSpin * dt;
  return true;
}

// Factors multiply, so zooming by 1.2 and then by 1 / 1.2 returns to the start unless a limit was
// hit in between.
void SoftMeshViewModel::zoomBy(double factor) { zoom = std::clamp(zoom * factor, kZoomMin, kZoomMax); }

// Uses the sign of the scroll and not its amount, so each event is one step of 10 percent.
void SoftMeshViewModel::onScroll(double dy) { zoomBy(dy < 0 ? 1.1 : 1 / 1.1); }

void SoftMeshViewModel::onScaleStart() { zoomAtStart_ = zoom; }

// `scale` is relative to the start of the gesture, so it multiplies the zoom saved by
// onScaleStart. From 1.5, updates of 1.1 and then 1.2 give 1.65 and then 1.8 before clamping,
// where multiplying the current zoom would pile up to 1.98.
void SoftMeshViewModel::onScaleUpdate(double scale, double dx, double dy, int pointers) {
  // A drag with one finger reports a scale of exactly 1; skipping it keeps a zoom made by
  // scrolling during the drag.
  if (scale != 1 && std::isfinite(scale)) zoom = std::clamp(zoomAtStart_ * scale, kZoomMin, kZoomMax);
  if (panMode || pointers > 1) {
    pan = pan + Point{dx, dy};
  } else {
    // A hundredth of a radian for each pixel, so a drag of 100 pixels turns the mesh by about 57
    // degrees. Yaw may run on freely; pitch is held within its limit.
    yaw += 0.01 * dx;
    pitch = std::clamp(pitch + 0.01 * dy, -kPitchLimit, kPitchLimit);
  }
}

// Restores the viewpoint alone; pan mode, spin and the shading switches keep their values.
void SoftMeshViewModel::resetView() {
  yaw = kYaw;
  pitch = kPitch;
  zoom = 1;
  pan = {};
}

// Wireframe wins over the smooth switch, and without a matcap image the smooth look falls back to
// flat shading.
MeshShade SoftMeshViewModel::shade() const {
  if (wireframe) return MeshShade::wireframe;
  if (!smooth || !matcap_) return MeshShade::flat;
  return MeshShade::matcap;
}

std::string SoftMeshViewModel::label() const {
  const size_t n = mesh_ ? mesh_->indices().size() / 3 : 0;
  return std::to_string(n) + " triangles \u00b7 drag to orbit \u00b7 scroll to zoom";
}

std::optional<std::string> SoftMeshViewModel::errorText() const {
  if (!error_) return std::nullopt;
  return "Mesh load error:\n" + *error_;
}

void SoftMeshPainter::paint(cairo_t* cr, Size size) const {
  if (!mesh || !(size.width > 0 && size.height > 0)) return;
  if (shade == MeshShade::matcap && matcapImage) {
    // The texture size is taken from the image itself, so the coordinates fit whatever its width
    // is.
    MeshFrame frame = buildMeshFrame(*mesh, pan, size, cairo_image_surface_get_width(matcapImage), pitch, yaw, zoom);
    paintMeshFrame(cr, frame, matcapImage);
    return;
  }
  const bool wire = shade == MeshShade::wireframe;
  cairo_save(cr);
  // Hair-thin edges: the fast rasteriser and plain joins look the same here and cost less.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_width(cr, wire ? 1.0 : 0.5);
  const Color line = wire ? edge : edge.withOpacity(0.25);
  // Triangles come farthest first, and each is filled and outlined before the next, so a nearer
  // one covers the edges behind it. Wireframe leaves out the fill, which lets the hidden edges
  // show through.
  for (const ProjTri& t : projectMesh(*mesh, base, pan, size, pitch, yaw, zoom)) {
    cairo_move_to(cr, t.a.x, t.a.y);
    cairo_line_to(cr, t.b.x, t.b.y);
    cairo_line_to(cr, t.c.x, t.c.y);
    cairo_close_path(cr);
    if (!wire) {
      cairo_set_source_rgb(cr, t.color.r, t.color.g, t.color.b);
      cairo_fill_preserve(cr);
    }
    line.apply(cr);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

bool SoftMeshPainter::shouldRepaint(const SoftMeshPainter& old) const {
  // Mesh and image are compared by address, so a change made inside the same object would go
  // unnoticed here.
  return yaw != old.yaw || pitch != old.pitch || zoom != old.zoom || !(pan == old.pan) || shade != old.shade ||
         matcapImage != old.matcapImage || mesh != old.mesh;
}

namespace {

enum class GizmoIcon { hand, orbit, plus, minus, focus };

// The buttons' icons, drawn as our own paths in a 16 x 16 box.
void drawIcon(cairo_t* cr, GizmoIcon icon, Color c) {
  c.apply(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (icon) {
    case GizmoIcon::hand:
      for (double x : {4.5, 7.0, 9.5, 12.0}) {
        cairo_move_to(cr, x, x == 4.5 || x == 12.0 ? 5.0 : 3.0);
        cairo_line_to(cr, x, 9);
      }
      cairo_move_to(cr, 4.5, 9);
      cairo_curve_to(cr, 4.5, 13.5, 6, 14.5, 8.5, 14.5);
      cairo_curve_to(cr, 11, 14.5, 12, 13, 12, 9);
      cairo_move_to(cr, 4.5, 10.5);
      cairo_line_to(cr, 2.5, 8.5);
      break;
    case GizmoIcon::orbit:
      // Leaves a gap of 0.7 radians near the top of the circle, where the arrowhead is drawn.
      cairo_arc(cr, 8, 8, 5.5, -M_PI / 2 + 0.5, -M_PI / 2 + 2 * M_PI - 0.2);
      cairo_move_to(cr, 8.6, 0.8);
      cairo_line_to(cr, 10.8, 2.6);
      cairo_line_to(cr, 8.6, 4.6);
      break;
    case GizmoIcon::plus:
      cairo_move_to(cr, 8, 3);
      cairo_line_to(cr, 8, 13);
      // The plus is the minus with an upright added, so it goes on into the next case for the
      // crossbar.
      [[fallthrough]];
    case GizmoIcon::minus:
      cairo_move_to(cr, 3, 8);
      cairo_line_to(cr, 13, 8);
      break;
    case GizmoIcon::focus:
      // Each entry is a corner and the signs that point from it into the box, so one loop draws
      // the four brackets.
      for (auto [x, y, sx, sy] : {std::array{2.0, 2.0, 1.0, 1.0}, std::array{14.0, 2.0, -1.0, 1.0},
                                  std::array{2.0, 14.0, 1.0, -1.0}, std::array{14.0, 14.0, -1.0, -1.0}}) {
        cairo_move_to(cr, x, y + 3.5 * sy);
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x + 3.5 * sx, y);
      }
      // The brackets are stroked first, which empties the path; otherwise the filled dot would be
      // joined to the last bracket. The return then skips the common stroke.
      cairo_stroke(cr);
      cairo_arc(cr, 8, 8, 1.8, 0, 2 * M_PI);
      cairo_fill(cr);
      return;
  }
  cairo_stroke(cr);
}

El meshGizmo(const app::MockPalette& pal, GizmoIcon icon, const std::string& tip, bool active, std::function<void()> onTap) {
  const Color fill = active ? pal.accent : pal.isDark ? Color(0x99000000) : Color(0x99FFFFFF);
  const Color iconColor = active ? Color(0xFFFFFFFF) : pal.ink;
  // The icon and its colour are captured by value, because the painter runs after this function
  // has returned.
  El painted = customPaint({.painter = [icon, iconColor](cairo_t* cr, Size) { drawIcon(cr, icon, iconColor); },
                            .size = {16, 16}});
  El b = box({.width = 30, .height = 30,
              .decoration = {.color = fill, .borderColor = pal.border(), .borderWidth = 1, .circle = true},
              .alignment = Alignment::center(),
              .semanticRole = active ? "button selected" : "button",
              .semanticLabel = tip,
              .child = sized(16, 16, painted)});
  return tooltip(tip, mouseRegion({.cursor = "pointer",
                                   .child = gestures({.behavior = HitBehavior::opaque,
                                                      .onTap = [onTap](Point) { onTap(); },
                                                      .child = b})}));
}

}  // namespace

// Used in two ways: it is baked into the matcap when the asset loads, and it is read again at each
// build as the base colour for flat shading.
Color SoftMeshViewState::bone() const {
  return element<SoftMeshView>().palette.isDark ? Color(0xFFCFC7B2) : Color(0xFFEDE6D3);
}

void SoftMeshViewState::initState() {
  ticker_ = std::make_unique<FrameTicker>(
      [this](async::Millis elapsed) {
        // The ticker counts in milliseconds and the model in microseconds. With the spin off, or
        // before the mesh is there, onTick returns false and nothing is rebuilt.
        if (mounted() && model.onTick(static_cast<int64_t>(elapsed.count()) * 1000)) setState();
      },
      root().scheduler());
  ticker_->start();
  // The load runs after the first frame; a view gone by then loads nothing.
  auto alive = liveness();
  root().scheduler().post([this, alive] {
    // The liveness token is tested first: once the state is destroyed, even calling mounted()
    // through `this` would be invalid.
    if (alive.expired() || !mounted()) return;
    model.load(element<SoftMeshView>().asset, bone());
    // Needed after a failure too, since the error text has to replace the loading note.
    setState();
  });
}

// The ticker's callback holds a bare `this`, so the ticker is dropped together with the state.
void SoftMeshViewState::dispose() { ticker_.reset(); }

El SoftMeshViewState::gizmos() {
  const auto& pal = element<SoftMeshView>().palette;
  const bool pm = model.panMode;
  // The first button shows the mode that a tap switches to: while panning it carries the orbit
  // icon and is marked as active.
  return flex({.axis = Axis::vertical, .mainSize = MainSize::min, .spacing = 6,
               .children = {meshGizmo(pal, pm ? GizmoIcon::orbit : GizmoIcon::hand, pm ? "Drag to orbit" : "Drag to pan", pm,
                                      [this] { setState([this] { model.panMode = !model.panMode; }); }),
                            meshGizmo(pal, GizmoIcon::plus, "Zoom in", false, [this] { setState([this] { model.zoomBy(1.2); }); }),
                            meshGizmo(pal, GizmoIcon::minus, "Zoom out", false,
                                      [this] { setState([this] { model.zoomBy(1 / 1.2); }); }),
                            meshGizmo(pal, GizmoIcon::focus, "Reset view", false,
                                      [this] { setState([this] { model.resetView(); }); })}});
}

El SoftMeshViewState::buildCanvas() {
  const auto& view = element<SoftMeshView>();
  const auto& pal = view.palette;
  // The order of these checks matters. The mesh is dereferenced further down without a test of its
  // own, which relies on the error and loading cases having returned by then.
  if (auto error = model.errorText()) {
    return box({.padding = Insets::all(16),
                .alignment = Alignment::center(),
                .child = richText({.text = *error,
                                    .style = {.weight = 500, .size = 12, .lineHeight = 1.3, .color = pal.inkMuted},
                                    .align = TextAlign::center})});
  }
  if (model.loading()) return center(text("Loading\u2026", {.size = 12, .color = pal.inkMuted}));
  SoftMeshPainter painter{.mesh = &*model.mesh(), .yaw = model.yaw, .pitch = model.pitch, .zoom = model.zoom,
                          .pan = model.pan, .base = bone(), .edge = pal.ink, .shade = model.shade(),
                          .matcapImage = model.matcap().get()};
  // The painter points into the model's mesh and image, which outlive every frame of this view.
  El picture = customPaint({.painter = [painter](cairo_t* cr, Size s) { painter.paint(cr, s); }});
  const std::vector<GradientStop> sky = pal.isDark ? std::vector<GradientStop>{{0, 0xFF1B2536}, {1, 0xFF232F44}}
                                                   : std::vector<GradientStop>{{0, 0xFFEDF2F9}, {1, 0xFFF7FAFE}};
  El stacked = stack(StackProps{
      .fit = StackFit::expand,
      .children = {fill(box({.decoration = {.gradient = linearGradient({0, 0}, {0, 1}, sky)}})),
                   fill(box({.semanticRole = "meshViewport", .semanticLabel = model.label(), .child = picture})),
                   positioned({.top = 8, .right = 8, .child = gizmos()}),
                   positioned({.left = 10, .bottom = 6,
                               .child = ignorePointer(text(model.label(), {.weight = 600, .size = 10, .lineHeight = 1.3,
                                                                           .color = pal.inkMuted}))})}});
  // The start of a gesture just records the zoom, so it needs no rebuild; an update changes what
  // is seen and goes through setState.
  El scaled = gestures({.behavior = HitBehavior::opaque,
                        .onScaleStart = [this](Point) { model.onScaleStart(); },
                        .onScaleUpdate =
                            [this](const ScaleUpdate& u) {
                              // The count of pressed pointers comes from the listener wrapped
                              // around this detector. It is what makes a drag with two fingers pan
                              // while one finger orbits.
                              setState([&] { model.onScaleUpdate(u.scale, u.focalDelta.x, u.focalDelta.y, pointersDown_); });
                            },
                        .panSlop = 0,
                        .child = stacked});
  // The count is held at zero or above, so a release without a matching press cannot push it to
  // -1. From there two fingers would count as one, and the drag would orbit instead of pan.
  return pointerListener({.behavior = HitBehavior::translucent,
                          .onDown = [this](const PointerEvent&) { ++pointersDown_; },
                          .onUp = [this](const PointerEvent&) { pointersDown_ = std::max(0, pointersDown_ - 1); },
                          .onCancel = [this](const PointerEvent&) { pointersDown_ = std::max(0, pointersDown_ - 1); },
                          .onScroll = [this](const PointerEvent& e) { setState([&] { model.onScroll(e.scrollDelta.y); }); },
                          .child = scaled});
}

El SoftMeshViewState::build(BuildContext&) {
  const auto& view = element<SoftMeshView>();
  auto card = std::make_shared<ExperimentCard>();
  card->palette = view.palette;
  card->title = view.title;
  card->subtitle = view.description;
  card->stage = buildCanvas();
  card->stageHeight = kStageHeight;
  if (model.hasControls()) {
    card->onReset = [this] { setState([this] { model.resetView(); }); };
    // The pointer to member lets one helper serve the three switches. The callback copies it,
    // because the row is used after this build has ended.
    auto row = [&](std::string label, std::optional<std::string> hint, bool value, bool SoftMeshViewModel::*field) {
      auto r = std::make_shared<ExpSwitchRow>();
      r->palette = view.palette;
      r->label = std::move(label);
      r->subtitle = std::move(hint);
      r->value = value;
      r->onChanged = [this, field](bool v) { setState([&] { model.*field = v; }); };
      card->controls.push_back(r);
    };
    // Switching the spin off leaves the mesh at the yaw it has reached; the card's reset brings
    // back the starting angle.
    row("Spin", std::nullopt, model.spin, &SoftMeshViewModel::spin);
    row("Smooth shading (matcap)", "Tier-2: per-fragment GPU shader via drawVertices (off = flat per-face)", model.smooth,
        &SoftMeshViewModel::smooth);
    row("Wireframe", "Edges only (overrides shading)", model.wireframe, &SoftMeshViewModel::wireframe);
  }
  return card;
}

}  // namespace plumo::experiments
