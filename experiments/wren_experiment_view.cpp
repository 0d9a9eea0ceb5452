/*
 * Runs one scripted experiment as a card: a ticker steps the engine, the painter shows the
 * engine's latest drawing, and input changes what the next step receives. initState() posts
 * load(), which fills controls and values, sets up the camera and only then starts the ticker.
 * From there onTick() copies the camera angles into values, passes them all to the script and
 * fetches its drawing and status. Control rows store into values, while drags on an experiment
 * without a camera go straight to the engine through toSim(). That method must undo exactly the
 * transform the painter in buildCanvas() applies, so the two change together.
 */
#include "experiments/wren_experiment_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "canvas/painting/oscal_painter.h"
#include "experiments/experiment_card.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::experiments {

using namespace ui;

FrameTicker::FrameTicker(std::function<void(async::Millis)> onTick, async::Scheduler& s)
    : onTick_(std::move(onTick)), sched_(s) {}

// The pending timer's callback holds a raw this, so it has to be cancelled before the object goes.
FrameTicker::~FrameTicker() { stop(); }

// A call while a timer is pending changes nothing and keeps the time origin. After stop() a new
// start measures elapsed time from zero again.
void FrameTicker::start() {
  if (timer_) return;
  start_ = sched_.monotonicNow();
  arm();
}

void FrameTicker::stop() {
  if (timer_) sched_.cancel(timer_);
  timer_ = 0;
}

void FrameTicker::arm() {
  timer_ = sched_.schedule(kFrame, [this] {
    timer_ = 0;
    // The next frame is armed before the callback runs, so a stop() made inside onTick_ finds a
    // timer to cancel. Arming afterwards would restart a ticker that had just been stopped.
    arm();
    onTick_(sched_.monotonicNow() - start_);
  });
}

namespace {

// A row or column only as long as its children.
El packed(Axis axis, std::vector<El> children, double spacing, CrossAlign cross) {
  return flex({.axis = axis, .crossAlign = cross, .mainSize = MainSize::min, .spacing = spacing, .children = std::move(children)});
}

// Whole values lose their decimals and the rest get two: 3 gives "3" and 2.5 gives "2.50".
// Infinity and NaN take the second branch.
std::string numberText(double v) {
  char buf[64];
  if (std::isfinite(v) && v == std::trunc(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", v);
  }
  return buf;
}

// The fallback covers both a missing key and a value of another type, so a row that needs a number
// gets one either way.
double asNumber(const std::map<std::string, ExpValue>& values, const std::string& key, double fallback) {
  auto it = values.find(key);
  if (it == values.end()) return fallback;
  if (auto* d = std::get_if<double>(&it->second)) return *d;
  return fallback;
}

}  // namespace

std::string ExperimentSetting::reading() const {
  if (auto* b = std::get_if<bool>(&value)) return *b ? "on" : "off";
  if (auto* d = std::get_if<double>(&value)) return numberText(*d) + (control.unit.empty() ? "" : " " + control.unit);
  return std::get<std::string>(value);
}

// Kinds other than "choice" and "toggle" are treated as numeric: limits of 0 and 2.5 give
// "0-2.50".
std::string ExperimentSetting::range() const {
  if (control.kind == "choice") {
    std::string out;
    for (const auto& o : control.options) out += (out.empty() ? "" : " / ") + o;
    return out;
  }
  if (control.kind == "toggle") return "";
  return numberText(control.min) + "-" + numberText(control.max);
}

ExperimentSnapshot WrenExperimentViewState::snapshot() const {
  ExperimentSnapshot s{element<WrenExperimentView>().title, {}};
  for (const auto& c : controls) {
    // Camera angles are left out even if just one of the two controls is declared, whereas build()
    // hides them only when both are.
    if (c.key == "cameraYaw" || c.key == "cameraPitch") continue;
    auto it = values.find(c.key);
    s.settings.push_back({c, it == values.end() ? c.defaultValue : it->second});
  }
  return s;
}

// Decides who gets a drag: pointerDown() sends it to the script only when this holds, and hint()
// and buildCanvas() follow the same answer.
bool WrenExperimentViewState::simOwnsDrag() const {
  return engine.respondsToPointer() && !hasCamera && !panMode && !error;
}

void WrenExperimentViewState::initState() {
  // Loading starts after the first frame; a view removed before then loads nothing.
  auto alive = liveness();
  root().scheduler().post([this, alive] {
    if (!alive.expired() && mounted()) load();
  });
}

void WrenExperimentViewState::dispose() {
  if (ticker) ticker->stop();
  ticker.reset();
}

// A failure in any step lands in the catch and becomes the error text. The ticker is created last,
// so a failed setup, including bad camera defaults, leaves no ticker stepping a half-loaded
// engine.
void WrenExperimentViewState::load() {
  const auto& view = element<WrenExperimentView>();
  try {
    if (view.bytecode) {
      engine.loadBytecode(*view.bytecode).get();
    } else if (view.assetPath) {
      engine.loadFromAssets(*view.assetPath).get();
    } else {
      throw std::runtime_error("the experiment has neither bytecode nor an asset path");
    }
    if (!mounted()) return;
    controls = engine.readControls();
    // Each control gets an entry up front, so the first step already passes a full set of values
    // to the script.
    for (const auto& c : controls) values[c.key] = c.defaultValue;
    configureCamera();
    drawing = engine.draw();
    ticker = std::make_unique<FrameTicker>([this](async::Millis t) { onTick(t); }, root().scheduler());
    ticker->start();
    setState([this] { loading = false; });
  } catch (const std::exception& e) {
    std::string what = e.what();
    setState([this, what] {
      loading = false;
      error = what;
    });
  }
}

// The camera exists only if both angles are declared, and for repeated keys the first one counts.
// The pointers refer into controls, which must not change while they are in use.
void WrenExperimentViewState::configureCamera() {
  const ExpControl *y = nullptr, *p = nullptr;
  for (const auto& c : controls) {
    if (!y && c.key == "cameraYaw") y = &c;
    if (!p && c.key == "cameraPitch") p = &c;
  }
  hasCamera = y && p;
  if (!hasCamera) return;
  auto* yd = std::get_if<double>(&y->defaultValue);
  auto* pd = std::get_if<double>(&p->defaultValue);
  if (!yd || !pd) throw std::runtime_error("camera controls need number defaults");
  yaw = defaultYaw = *yd;
  pitch = defaultPitch = *pd;
  yawMin = y->min, yawMax = y->max, pitchMin = p->min, pitchMax = p->max;
}

void WrenExperimentViewState::onTick(async::Millis elapsed) {
  if (!mounted()) return;
  // The first tick only records a time. With ticks at 16 and 33 ms the second step is 0.017 s,
  // while a 200 ms stall is cut to 1/30 s so the simulation does not leap ahead.
  double dt = lastTick.count() == 0 ? 0 : std::clamp((elapsed - lastTick).count() / 1000.0, 0.0, 1.0 / 30);
  lastTick = elapsed;
  if (dt == 0) return;
  // Drags change only yaw and pitch; this copy is how the angles reach the script. It has to come
  // before pass is built, or the script would lag one step behind.
  if (hasCamera) {
    values["cameraYaw"] = yaw;
    values["cameraPitch"] = pitch;
  }
  std::map<std::string, std::optional<ExpValue>> pass(values.begin(), values.end());
  engine.updateWith(pass, dt);
  setState([this] {
    drawing = engine.draw();
    status = engine.readStatus();
  });
}

// Only stores the value; the script receives it with the next step in onTick(). The listener runs
// after the store, so a snapshot() taken inside it already holds the new value.
void WrenExperimentViewState::setControl(const std::string& key, ExpValue value) {
  setState([&] { values[key] = std::move(value); });
  if (const auto& cb = element<WrenExperimentView>().onChanged) cb();
}

void WrenExperimentViewState::zoomBy(double factor) {
  setState([&] { zoom = std::clamp(zoom * factor, 0.5, 5.0); });
}

// Restores the view without touching the script's state; the default angles reach the script on
// the next step.
void WrenExperimentViewState::resetView() {
  setState([&] {
    pan = {};
    zoom = 1;
    yaw = defaultYaw;
    pitch = defaultPitch;
  });
}

// Restarts the script and the view but keeps the control values, which the next step passes in
// again. The drawing is fetched at once, so the restarted scene does not wait for a tick.
void WrenExperimentViewState::reset() {
  engine.call("reset()");
  setState([&] {
    pan = {};
    zoom = 1;
    yaw = defaultYaw;
    pitch = defaultPitch;
    drawing = engine.draw();
  });
}

// Scale updates are relative to the start of the gesture, so the zoom at that moment is kept as
// their base.
void WrenExperimentViewState::onScaleStart() { zoomAtScaleStart = zoom; }

void WrenExperimentViewState::onScaleUpdate(const ScaleUpdate& u) {
  if (!hasCamera || (simDragging && pointersDown_ <= 1)) return;
  setState([&] {
    // From a start zoom of 2, a scale of 1.5 gives 3 and a scale of 4 is held at 5. A scale of
    // exactly 1, as the one-finger path sends, leaves the zoom alone.
    if (u.scale != 1) zoom = std::clamp(zoomAtScaleStart * u.scale, 0.5, 5.0);
    if (!panMode && pointersDown_ <= 1) {
      // std::clamp wants lo <= hi; a script may declare them the other way round or as NaN
      auto clampTo = [](double v, double lo, double hi) {
        // A NaN limit leaves the angle unbounded, and limits of 80 and -80 act as -80 to 80.
        if (std::isnan(lo) || std::isnan(hi)) return v;
        return std::clamp(v, std::min(lo, hi), std::max(lo, hi));
      };
      // Each pixel turns the camera by 0.4: dragging 50 right takes yaw from 30 to 50, and
      // dragging 50 down takes pitch from 20 to 0.
      yaw = clampTo(yaw + u.focalDelta.x * 0.4, yawMin, yawMax);
      pitch = clampTo(pitch - u.focalDelta.y * 0.4, pitchMin, pitchMax);
    } else {
      pan = pan + u.focalDelta;
    }
  });
}

void WrenExperimentViewState::onScroll(double dy) {
  if (!hasCamera) return;
  zoomBy(dy >= 0 ? 1 / 1.1 : 1.1);
}

// Maps a canvas position to the drawing's own coordinates, or to nothing when it falls outside the
// board or no usable size is known. With width 400, an 800 by 720 area, zoom 1 and no pan, the
// scale is 2, so (600, 360) becomes (300, 180).
std::optional<Point> WrenExperimentViewState::toSim(Point p) const {
  double w = element<WrenExperimentView>().width;
  Size a = *area;
  if (!(a.width > 0 && a.height > 0 && w > 0)) return std::nullopt;
  double s = std::min(a.width / w, a.height / kHeight) * zoom;
  Point local{(p.x - a.width / 2 - pan.x) / s + w / 2, (p.y - a.height / 2 - pan.y) / s + kHeight / 2};
  if (local.x < 0 || local.x > w || local.y < 0 || local.y > kHeight) return std::nullopt;
  return local;
}

// The phase is 0 for a press, 1 for a move and 2 for a release or cancel.
void WrenExperimentViewState::simPointer(int phase, Point p) {
  if (auto at = toSim(p)) engine.pointer(phase, at->x, at->y);
}

void WrenExperimentViewState::pointerDown(Point p) {
  // Counted for every press, even one the script does not take, because onScaleUpdate() uses the
  // count to tell orbiting from a pan with more fingers.
  ++pointersDown_;
  if (simOwnsDrag() && toSim(p)) {
    simDragging = true;
    simPointer(0, p);
  }
}

void WrenExperimentViewState::pointerMove(Point p) {
  if (simDragging) simPointer(1, p);
}

void WrenExperimentViewState::pointerUp(Point p) {
  // Held at zero so that a release without a counted press cannot upset later gestures.
  pointersDown_ = std::max(0, pointersDown_ - 1);
  if (!simDragging) return;
  simDragging = false;
  simPointer(2, p);
}

El WrenExperimentViewState::gizmos() {
  if (!hasCamera) return nullptr;
  const auto& pal = element<WrenExperimentView>().palette;
  auto button = [&](const char* icon, const char* tip, bool highlighted, std::function<void()> action) {
    // The weighted brightness of the accent picks an icon colour that stays readable on it. Red
    // and green at 1 with blue at 0 give 0.9278, hence the dark icon; blue alone gives 0.0722,
    // hence the white one.
    double lum = 0.2126 * pal.accent.r() + 0.7152 * pal.accent.g() + 0.0722 * pal.accent.b();
    Color fill = highlighted ? pal.accent : pal.isDark ? Color(0x99000000) : Color(0x99FFFFFF);
    Color iconColor = highlighted ? (lum > 0.55 ? Color(0xFF2A1E06) : Color(0xFFFFFFFF)) : pal.ink;
    El b = box({.width = 30, .height = 30,
                .decoration = {.color = fill, .borderColor = pal.glassEdge, .borderWidth = 1, .circle = true},
                .alignment = Alignment::center(),
                .semanticRole = "button",
                .semanticLabel = tip,
                .child = text(icon, {.weight = 700, .size = 16, .color = iconColor})});
    return tooltip(tip, mouseRegion({.cursor = "pointer",
                                     .child = gestures({.behavior = HitBehavior::opaque,
                                                        .onTap = [action](Point) { action(); },
                                                        .child = b})}));
  };
  return packed(Axis::vertical, {button(panMode ? "⟳" : "✋", panMode ? "Drag to orbit" : "Drag to pan", panMode,
                        [this] { setState([this] { panMode = !panMode; }); }),
                 button("+", "Zoom in", false, [this] { zoomBy(1.2); }),
                 button("−", "Zoom out", false, [this] { zoomBy(0.8333333333333334); }),
                 button("⛶", "Reset view", false, [this] { resetView(); })},
                6, CrossAlign::center);
}

El WrenExperimentViewState::hint() {
  std::string h = simOwnsDrag() ? "Drag the experiment"
                  : hasCamera   ? (panMode ? "Drag to pan · scroll to zoom" : "Drag to orbit · scroll to zoom")
                                : "";
  if (h.empty()) return nullptr;
  return ignorePointer(text(h, {.weight = 600, .size = 10, .color = element<WrenExperimentView>().palette.inkMuted}));
}

El WrenExperimentViewState::buildCanvas() {
  const auto& view = element<WrenExperimentView>();
  if (loading) return center(text("Loading…", {.size = 12, .color = view.palette.inkMuted}));
  if (error) return center(text("Wren VM error:\n" + *error, {.size = 12, .color = view.palette.inkMuted}));
  // The painter gets its own copy of the commands, zoom and pan, so a later tick can replace
  // drawing without changing a frame already built. The area is shared instead, because painting
  // reports its size back to toSim().
  auto commands = std::make_shared<std::vector<tutor::DrawCmd>>(drawing);
  double w = view.width, zoomNow = zoom;
  Point panNow = pan;
  auto areaOut = area;
  El picture = customPaint({.painter = [commands, w, zoomNow, panNow, areaOut](cairo_t* cr, Size s) {
    *areaOut = s;
    if (!(w > 0 && s.width > 0 && s.height > 0)) return;
    double scale = std::min(s.width / w, s.height / kHeight) * zoomNow;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, s.width, s.height);
    cairo_clip(cr);
    // Pan is applied outside the scale and so is measured in canvas pixels, which is why toSim()
    // subtracts it before dividing. The last translate puts the board's centre at the origin, so
    // zoom grows around it.
    cairo_translate(cr, s.width / 2 + panNow.x, s.height / 2 + panNow.y);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -w / 2, -kHeight / 2);
    canvas::OscalPainter painter{.commands = commands.get(), .boardWidth = w, .boardHeight = kHeight};
    painter.paint(cr, {w, kHeight});
    cairo_restore(cr);
  }});
  std::vector<El> layers{
      fill(box({.decoration = {.gradient = linearGradient({0, 0}, {0, 1}, {{0, 0xFFDCEBFB}, {1, 0xFFF3F8FE}})}})),
      fill(picture)};
  if (El g = gizmos()) layers.push_back(positioned({.top = 8, .right = 8, .child = g}));
  if (El h = hint()) layers.push_back(positioned({.left = 10, .bottom = 6, .child = h}));
  El stacked = stack(StackProps{.fit = StackFit::expand, .children = std::move(layers)});
  GestureProps g{.behavior = HitBehavior::translucent,
                 .onScaleStart = [this](Point) { onScaleStart(); },
                 .onScaleUpdate = [this](const ScaleUpdate& u) { onScaleUpdate(u); },
                 .panSlop = 0,
                 .child = stacked};
  // A stage that takes drags claims them at the first movement, before a scrolling page around
  // it can: the simulation reads the raw pointer, a camera orbits with one finger.
  if (simOwnsDrag() || hasCamera) {
    // One-finger drags reuse the scale handlers. When the script owns the drag there is no camera,
    // so onScaleUpdate() returns at once and these handlers merely claim the gesture.
    g.onPanStart = [this](Point) { onScaleStart(); };
    g.onPanUpdate = [this](const PanUpdate& u) {
      onScaleUpdate({.focal = u.local, .scale = 1, .focalDelta = u.delta});
    };
  }
  El scaled = gestures(std::move(g));
  return pointerListener({.behavior = HitBehavior::opaque,
                          .onDown = [this](const PointerEvent& e) { pointerDown(e.local); },
                          .onMove = [this](const PointerEvent& e) { pointerMove(e.local); },
                          .onUp = [this](const PointerEvent& e) { pointerUp(e.local); },
                          .onCancel = [this](const PointerEvent& e) { pointerUp(e.local); },
                          // Only a camera zooms; without one the wheel scrolls the page around the view.
                          .onScroll = hasCamera ? PointerHandler([this](const PointerEvent& e) { onScroll(e.scrollDelta.y); })
                                                : PointerHandler(),
                          .child = scaled});
}

El WrenExperimentViewState::build(BuildContext&) {
  const auto& view = element<WrenExperimentView>();
  auto card = std::make_shared<ExperimentCard>();
  card->palette = view.palette;
  card->title = view.title;
  card->subtitle = view.subtitle;
  card->stage = box({.width = view.width, .height = kHeight, .child = buildCanvas()});
  card->stageHeight = kHeight;
  bool ready = !loading && !error;
  // Reset is offered only after a successful load, when the script can answer the call.
  if (ready) card->onReset = [this] { reset(); };
  if (status && !status->message.empty()) {
    auto banner = std::make_shared<ExpStatusBanner>();
    banner->palette = view.palette;
    banner->message = status->message;
    banner->kind = status->kind;
    card->footer = banner;
  }
  if (ready) {
    for (const auto& c : controls) {
      if (hasCamera && (c.key == "cameraYaw" || c.key == "cameraPitch")) continue;
      // The row callbacks outlive this loop, so they capture a copy of the key rather than a
      // reference to the control.
      std::string key = c.key;
      if (c.kind == "toggle") {
        auto r = std::make_shared<ExpSwitchRow>();
        r->palette = view.palette, r->label = c.label;
        auto it = values.find(key);
        // A missing value or one of another type shows as off instead of throwing from std::get.
        r->value = it != values.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
        r->onChanged = [this, key](bool v) { setControl(key, v); };
        card->controls.push_back(r);
      } else if (c.kind == "choice") {
        auto r = std::make_shared<ExpChoiceRow>();
        r->palette = view.palette, r->label = c.label, r->options = c.options;
        auto it = values.find(key);
        r->value = it != values.end() && std::holds_alternative<std::string>(it->second)
                       ? std::get<std::string>(it->second)
                       : std::string();
        r->onChanged = [this, key](const std::string& v) { setControl(key, v); };
        card->controls.push_back(r);
      } else if (c.kind == "number") {
        auto r = std::make_shared<ExpNumberRow>();
        r->palette = view.palette, r->label = c.label, r->min = c.min, r->max = c.max, r->unit = c.unit;
        r->value = asNumber(values, key, c.min);
        r->onChanged = [this, key](double v) { setControl(key, v); };
        card->controls.push_back(keyed("n:" + key, r));
      } else {
        // Any kind not named above gets a slider, starting at the minimum when no number is
        // stored.
        auto r = std::make_shared<ExpSliderRow>();
        r->palette = view.palette, r->label = c.label, r->min = c.min, r->max = c.max, r->unit = c.unit;
        r->decimals = 1;
        r->value = asNumber(values, key, c.min);
        r->onChanged = [this, key](double v) { setControl(key, v); };
        card->controls.push_back(r);
      }
    }
  }
  return card;
}

}  // namespace plumo::experiments
