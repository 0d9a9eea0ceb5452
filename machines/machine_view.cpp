/*
 * Shows a machine as a card with a painted stage, control rows and a status line. The state object
 * owns a shared model, and a build reads both the model and the element. Gestures, the wheel and
 * row changes call the model inside setState, so the next build shows the result. A frame ticker
 * exists only to advance a running model, and syncTicker starts or drops it after steps that may
 * change that.
 */
#include "machines/machine_view.h"

#include <algorithm>

#include "canvas/painting/oscal_painter.h"
#include "experiments/experiment_card.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::machines {

using namespace ui;

namespace {

constexpr uint32_t kAmber = 0xFFD08A40;
// Used by the declared sliders and the model's own sliders alike, so their columns line up.
constexpr double kLabelColumn = 110, kValueColumn = 76;

// Looks for the current value first, then the control's default. A bool becomes 1 or 0, and a
// value that is neither double nor bool, such as a string, yields the control's minimum.
double asNumber(const std::map<std::string, ExpValue>& values, const ExpControl& c) {
  auto it = values.find(c.key);
  const ExpValue& v = it != values.end() ? it->second : c.defaultValue;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return c.min;
}

}  // namespace

// Copies the element's fields into what the model opens with. An unset spec becomes an empty JSON
// object, so the model is handed a map even when nothing was declared.
MachineViewConfig MachineViewState::config() const {
  const auto& v = element<MachineView>();
  MachineViewConfig c;
  c.title = v.title;
  c.subtitle = v.subtitle;
  c.spec = v.spec ? *v.spec : nlohmann::json::object();
  c.standing = v.standing;
  c.controls = v.controls;
  c.rebuild = v.rebuild;
  return c;
}

// The model must exist before syncTicker, which dereferences it.
void MachineViewState::initState() {
  model = std::make_shared<MachineViewModel>(config());
  syncTicker();
}

// Only a spec that compares unequal reopens the model. A new title, palette or control list still
// reaches the screen, because build reads those from the element. The ticker is matched again
// since the newly opened machine may differ in whether it runs.
void MachineViewState::didUpdate(const Element& old) {
  const auto& before = static_cast<const MachineView&>(old);
  if (before.spec != element<MachineView>().spec) {
    model->open(config());
    syncTicker();
  }
}

// The ticker's callback holds a raw this, so the ticker must not outlive the state.
void MachineViewState::dispose() { ticker.reset(); }

// Can be called repeatedly: when the ticker already agrees with the model's running flag, neither
// branch is taken and an existing ticker carries on undisturbed.
void MachineViewState::syncTicker() {
  if (model->running() && !ticker) {
    ticker = std::make_unique<experiments::FrameTicker>(
        [this](async::Millis elapsed) {
          // A count of 16 is passed on as 16000, widened to 64 bits before multiplying. The
          // rebuild is skipped when the model reports that the frame changed nothing.
          if (model->frame(static_cast<int64_t>(elapsed.count()) * 1000)) setState();
        },
        root().scheduler());
    ticker->start();
  } else if (!model->running() && ticker) {
    ticker.reset();
  }
}

// The painter captures its own shared pointer to the model, so the picture can be painted without
// going through this state.
El MachineViewState::drawing() {
  auto m = model;
  El picture = customPaint({.painter = [m](cairo_t* cr, Size s) {
    // An infinite, NaN or zero size falls back to 600 by the stage height, so the model never lays
    // out against an unusable board.
    const double w = std::isfinite(s.width) && s.width > 0 ? s.width : 600;
    const double h = std::isfinite(s.height) && s.height > 0 ? s.height : MachineView::kStageHeight;
    std::vector<tutor::DrawCmd> commands = m->drawing(w, h);
    // The painter gets a pointer to the local command list, so painting has to finish within this
    // callback. The board size must be the one the commands were made for.
    canvas::OscalPainter painter{.commands = &commands, .boardWidth = w, .boardHeight = h};
    painter.paint(cr, {w, h});
  }});
  std::vector<El> layers{fill(ui::box({.decoration = {.color = element<MachineView>().palette.paper}})), fill(picture)};
  // Pushed last so it lies over the picture. With no top given, the card is held to the bottom
  // edge.
  if (auto about = model->aboutCard()) layers.push_back(positioned({.left = 8, .right = 8, .bottom = 8, .child = aboutCard(*about)}));
  El stacked = stack(StackProps{.fit = StackFit::expand, .children = std::move(layers)});
  El gestured = gestures({.behavior = HitBehavior::opaque,
                          .onTap = [this](Point p) { setState([&] { model->tap(p.x, p.y); }); },
                          .onPanUpdate = [this](const PanUpdate& u) { setState([&] { model->drag(u.delta.x, u.delta.y); }); },
                          .onScaleStart = [this](Point) { model->scaleStart(); },
                          .onScaleUpdate =
                              [this](const ScaleUpdate& u) {
                                setState([&] { model->scaleUpdate(u.scale, u.focalDelta.x, u.focalDelta.y); });
                              },
                          .child = stacked});
  return pointerListener({.behavior = HitBehavior::translucent,
                          .onScroll = [this](const PointerEvent& e) { setState([&] { model->wheel(e.scrollDelta.y); }); },
                          .child = ui::box({.semanticRole = "machineDrawing", .semanticLabel = element<MachineView>().title,
                                        .child = gestured})});
}

// Closing clears the model's selection rather than hiding the card here; the rebuild then asks the
// model again whether there is a card to show.
El MachineViewState::aboutCard(const MachineAbout& about) {
  const auto& pal = element<MachineView>().palette;
  std::vector<El> lines{row({expanded(text(about.title, {.weight = 700, .size = 13, .color = 0xFFF2F4F8})),
                             tooltip("Close", gestures({.behavior = HitBehavior::opaque,
                                                        .onTap = [this](Point) { setState([&] { model->clearSelection(); }); },
                                                        .child = ui::box({.width = 24, .height = 24, .alignment = Alignment::center(),
                                                                      .semanticRole = "button", .semanticLabel = "Close",
                                                                      .child = text("\u00d7", {.size = 16, .color = 0xFFF2F4F8})})}))},
                            6, MainAlign::start, CrossAlign::center)};
  if (!about.text.empty()) lines.push_back(text(about.text, {.size = 12, .color = 0xFFD6DAE2}));
  return ui::box({.padding = Insets::all(10),
              .decoration = {.color = 0xEB1B1F27, .borderColor = pal.border(), .borderWidth = 1, .radius = 10},
              .child = flex({.axis = Axis::vertical, .crossAlign = CrossAlign::stretch, .mainSize = MainSize::min, .spacing = 4,
                             .children = std::move(lines)})});
}

El MachineViewState::statusLine() {
  const auto& pal = element<MachineView>().palette;
  const bool clear = model->clear();
  // One flag picks both the ring's colour and its mark, so they cannot disagree; the text beside
  // them stays muted either way.
  Color tone = clear ? pal.inkMuted : Color(kAmber);
  El icon = ui::box({.width = 16, .height = 16,
                 .decoration = {.borderColor = tone, .borderWidth = 1.5, .circle = true},
                 .alignment = Alignment::center(),
                 .child = text(clear ? "\u2713" : "!", {.weight = 700, .size = 10, .color = tone})});
  El line = row({icon, text(model->statusText(), {.size = 12, .color = pal.inkMuted})}, 6, MainAlign::start, CrossAlign::center);
  return tooltip(model->statusTooltip(), ui::box({.semanticRole = "status", .semanticLabel = model->statusText(), .child = line}));
}

// Lists declared controls first, then the model's inputs, then its joints. Callbacks capture a
// copy of the key, not the control reference, because the element holding the controls may be
// replaced before they fire.
std::vector<El> MachineViewState::rows() {
  const auto& view = element<MachineView>();
  std::vector<El> out;
  for (const ExpControl& c : view.controls) {
    const std::string label = c.label.empty() ? c.key : c.label;
    const std::string key = c.key;
    auto it = model->values().find(key);
    if (c.kind == "toggle") {
      auto r = std::make_shared<experiments::ExpSwitchRow>();
      r->palette = view.palette;
      r->label = label;
      r->value = it != model->values().end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
      // A control may start or stop the machine, so the ticker is matched after the model has
      // taken the value.
      r->onChanged = [this, key](bool v) { setState([&] { model->setControl(key, v); syncTicker(); }); };
      out.push_back(r);
    } else if (c.kind == "choice") {
      auto r = std::make_shared<experiments::ExpChoiceRow>();
      r->palette = view.palette;
      r->label = label;
      r->options = c.options;
      const ExpValue& v = it != model->values().end() ? it->second : c.defaultValue;
      r->value = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
      r->onChanged = [this, key](const std::string& v) { setState([&] { model->setControl(key, v); syncTicker(); }); };
      out.push_back(r);
    } else {
      auto r = std::make_shared<experiments::ExpSliderRow>();
      r->palette = view.palette;
      r->label = label;
      r->min = c.min;
      // std::clamp needs low no greater than high. With min 5 and max 2, the range becomes 5 to 5
      // and the value shows as 5.
      r->max = std::max(c.min, c.max);
      r->value = std::clamp(asNumber(model->values(), c), r->min, r->max);
      r->unit = " " + c.unit;
      r->decimals = 2;
      r->labelWidth = kLabelColumn, r->valueWidth = kValueColumn;
      r->onChanged = [this, key](double v) { setState([&] { model->setControl(key, v); syncTicker(); }); };
      out.push_back(r);
    }
  }
  // Builds a row from the model's own range and value without clamping them. It captures locals by
  // reference, so it must not be kept beyond this call.
  auto slider = [&](const SliderRowModel& m, std::function<void(double)> onChanged) {
    auto r = std::make_shared<experiments::ExpSliderRow>();
    r->palette = view.palette;
    r->label = m.label;
    r->min = m.min;
    r->max = m.max;
    r->value = m.value;
    r->unit = " " + m.unit;
    r->decimals = 2;
    r->labelWidth = kLabelColumn, r->valueWidth = kValueColumn;
    r->onChanged = std::move(onChanged);
    return keyed("row:" + m.label, r);
  };
  for (const auto& input : model->inputRows()) {
    // The model is addressed by the signal index stored in the row, which need not equal the row's
    // position in this list.
    size_t index = input.signal;
    out.push_back(slider(input.row, [this, index](double v) { setState([&] { model->setInput(index, v); }); }));
  }
  auto joints = model->jointRows();
  for (size_t i = 0; i < joints.size(); ++i) {
    // Joints go by position instead, so jointRows must keep the order that setJoint expects.
    out.push_back(slider(joints[i], [this, i](double v) { setState([&] { model->setJoint(i, v); }); }));
  }
  return out;
}

El MachineViewState::build(BuildContext&) {
  const auto& view = element<MachineView>();
  auto card = std::make_shared<experiments::ExperimentCard>();
  card->palette = view.palette;
  card->title = view.title;
  card->subtitle = view.subtitle;
  card->stage = drawing();
  // The same constant is the painter's fallback height in drawing.
  card->stageHeight = MachineView::kStageHeight;
  card->controls = rows();
  card->controlSpacing = 6;
  card->onReset = [this] { setState([&] { model->reset(); }); };
  card->footer = statusLine();
  return card;
}

}  // namespace plumo::machines
