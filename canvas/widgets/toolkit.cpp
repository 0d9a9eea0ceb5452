// The toolkit: tools, widths, colours and the collapse chevron.
#include "canvas/widgets/canvas_chrome.h"

#include "canvas/widgets/chrome_parts.h"

namespace plumo::canvas {

using namespace chrome_parts;

namespace {

// Pairs a tool with the name shown on its ribbon button.
struct ToolRow {
  app::BrushTool tool;
  const char* label;
};
// The ribbon lists the tools in this order, and a tool missing from the table gets no button
// there.
constexpr ToolRow kTools[] = {{app::BrushTool::pencil, "Pencil"}, {app::BrushTool::pen, "Pen"},
                              {app::BrushTool::highlighter, "Marker"}, {app::BrushTool::eraser, "Eraser"},
                              {app::BrushTool::select, "Lasso"}, {app::BrushTool::pan, "Pan"}};

class ToolkitState;
class ToolkitElement : public ui::StatefulOf<ToolkitState> {
 public:
  explicit ToolkitElement(ToolkitInputs in) : inputs(std::move(in)) {}
  ToolkitInputs inputs;
};

// `choice`: one of the ribbon's eight (the pill's swatch only opens the ribbon).
El swatch(uint32_t color, bool selected, std::function<void()> onTap, bool choice) {
  ui::BoxProps b;
  // A circle needs equal sides; the border then carries the selection, thicker and in ink colour
  // when this is the brush's colour.
  b.width = b.height = 28;
  b.decoration.circle = true;
  b.decoration.color = color;
  b.decoration.borderColor = selected ? ui::Color(kInk) : ui::Color(kHairline);
  b.decoration.borderWidth = selected ? 2.5 : 1;
  // The role changes with the selection as well as the border, so the chosen colour can be told
  // apart without seeing it. Just the ribbon's swatches are marked checkable, since the pill's
  // swatch chooses nothing.
  return tappable(selected ? "selected swatch" : "swatch", swatchName(color), std::move(onTap), ui::box(std::move(b)), {},
                  choice ? uint32_t(ui::kSemanticCheckable) : 0u);
}

// Remembers one thing, whether the toolkit is open. The brush is not kept here: a ribbon button
// copies the current brush, changes one setting and hands the copy to onBrushChanged, and the new
// choice shows when fresh inputs arrive.
class ToolkitState : public ui::State {
 public:
  El build(ui::BuildContext&) override {
    const ToolkitInputs& in = element<ToolkitElement>().inputs;
    return expanded_ ? ribbon(in) : pill(in);
  }

 private:
  void setExpanded(bool on) { setState([this, on] { expanded_ = on; }); }

  // The tutor button, shared by pill and ribbon. An empty `tip` returns the bare button with no
  // tooltip around it, which is how the pill uses it.
  El spark(const ToolkitInputs& in, std::string tip) {
    ui::BoxProps b;
    b.width = b.height = 40;
    b.decoration.circle = true;
    b.decoration.gradient = ui::linearGradient({0, 0}, {1, 1}, {{0, kAccent}, {1, kDeepAccent}});
    std::vector<El> layers{ui::fill(ui::center(chromeIcon(ChromeIcon::spark, 20, kActiveIcon)))};
    // The teal dot marks a live connection. It is added after the icon so that it is painted above
    // it, in the top right corner.
    if (in.ruvoConnected)
      layers.push_back(ui::positioned({.top = 0, .right = 0, .child = ui::box({.width = 11, .height = 11,
                                                         .decoration = {.color = kTeal, .borderColor = 0xFFFFFFFF,
                                                                        .borderWidth = 1.5, .circle = true}})}));
    b.child = ui::stack(std::move(layers));
    El button = tappable("button", "Ruvo", in.onTutor, ui::box(std::move(b)));
    return tip.empty() ? button : ui::tooltip(std::move(tip), std::move(button));
  }

  El pill(const ToolkitInputs& in) {
    El divider = ui::box({.width = 1, .height = 24, .decoration = {.color = kHairline}});
    // One tap opens the ribbon and a double tap goes to the next tool, so changing tools does not
    // require expanding the toolkit.
    El tools = roundButton(iconForTool(in.brush.tool), false, "Tools · double tap to cycle", [this] { setExpanded(true); },
                           in.onCycleTool);
    // Undo gets no callback when there is nothing to undo. The swatch shows the current colour but
    // opens the ribbon when tapped, hence `choice` is false.
    El content = ui::row({tools, swatch(in.brush.color, false, [this] { setExpanded(true); }, false),
                          roundButton(ChromeIcon::undo, false, "Undo", in.canUndo ? in.onUndo : nullptr), divider,
                          spark(in, ""),
                          roundButton(ChromeIcon::chevronUp, false, "", [this] { setExpanded(true); }, {}, Press::plain,
                                      "Expand the toolkit")},
                         8, ui::MainAlign::start, ui::CrossAlign::center);
    return ui::box({.semanticRole = "toolkit", .semanticLabel = "pill", .child = glassPane(std::move(content), 26)});
  }

  El ribbon(const ToolkitInputs& in) {
    const app::BrushConfig& brush = in.brush;
    // A copy for the button callbacks to capture, since they run after this build and its `in`
    // reference have ended.
    auto changed = in.onBrushChanged;
    std::vector<El> rows;
    rows.push_back(ui::row({label("TOOLKIT", 11, kMuted, 700), ui::spacer(),
                            roundButton(ChromeIcon::undo, false, "Undo  (two fingers, or Ctrl+Z)", in.canUndo ? in.onUndo : nullptr),
                            roundButton(ChromeIcon::redo, false, "Redo  (three fingers, or Ctrl+Shift+Z)",
                                        in.canRedo ? in.onRedo : nullptr),
                            roundButton(ChromeIcon::chevronDown, false, "", [this] { setExpanded(false); }, {},
                                        Press::plain, "Collapse the toolkit")},
                           6, ui::MainAlign::start, ui::CrossAlign::center));
    std::vector<El> tools;
    for (const ToolRow& t : kTools) {
      // The whole brush is copied and just the tool replaced, so colour and size carry over from
      // one tool to the next.
      app::BrushConfig next = brush;
      next.tool = t.tool;
      tools.push_back(roundButton(
          iconForTool(t.tool), brush.tool == t.tool, t.label, [changed, next] {
            // The callback may be unset, and calling an empty std::function throws.
            if (changed) changed(next);
          },
          {}, Press::choice));
    }
    rows.push_back(ui::wrap({.spacing = 6, .runSpacing = 6, .children = std::move(tools)}));
    // The lasso and the hand for panning leave no stroke, so the size row is dropped for them. The
    // eraser keeps it.
    if (brush.tool != app::BrushTool::select && brush.tool != app::BrushTool::pan) {
      std::vector<El> sizes;
      for (app::BrushSize size : {app::BrushSize::small, app::BrushSize::medium, app::BrushSize::large}) {
        app::BrushConfig next = brush;
        next.size = size;
        // The preset is asked of the changed copy, so dot and label describe this size for the
        // tool in use, not the size now selected.
        app::BrushPreset preset = next.preset();
        bool selected = size == brush.size;
        // Scales the preset's radius to a dot that fits the chip. A radius of 4 gives 4 * 0.7 + 5
        // = 7.8, while a radius of 20 gives 19 and is cut to 16.
        double dot = std::clamp(preset.radius * 0.7 + 5, 5.0, 16.0);
        ui::BoxProps b;
        b.padding = {10, 6, 12, 6};
        b.decoration.radius = 16;
        b.decoration.color = selected ? ui::Color(kAccent).withOpacity(0.16) : ui::Color(kFaint);
        b.decoration.borderColor = selected ? ui::Color(kAccent) : ui::Color(kHairline);
        b.decoration.borderWidth = selected ? 1.5 : 1;
        b.child = ui::row({ui::box({.width = dot, .height = dot,
                                    .decoration = {.color = selected ? kDeepAccent : kMuted, .circle = true}}),
                           label(preset.label, 12, selected ? kInk : kMuted, 600)},
                          6, ui::MainAlign::start, ui::CrossAlign::center);
        sizes.push_back(tappable(selected ? "selected size" : "size", preset.label, [changed, next] {
          if (changed) changed(next);
        }, ui::box(std::move(b)), {}, ui::kSemanticCheckable));
      }
      rows.push_back(ui::row(std::move(sizes), 6));
    }
    std::vector<El> swatches;
    // The colours are offered with whatever tool is chosen, unlike the sizes above.
    for (uint32_t c : kSwatchColors) {
      app::BrushConfig next = brush;
      next.color = c;
      // Selection is an exact match of the colour value. A brush colour outside the list leaves
      // the row with no swatch selected.
      swatches.push_back(swatch(c, brush.color == c, [changed, next] {
        if (changed) changed(next);
      }, true));
    }
    rows.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(swatches)}));
    rows.push_back(ui::box({.height = 1, .decoration = {.color = kHairline}}));
    // With no scan callback the button gets one that does nothing, whereas undo and redo are
    // passed null when they have nothing to act on.
    rows.push_back(ui::row({roundButton(ChromeIcon::scan, false, "Scan a page", in.onScan ? in.onScan : [] {}),
                            roundButton(ChromeIcon::touch, in.touchDrawing, "Draw with touch", in.onToggleTouch, {},
                                        Press::toggle),
                            roundButton(ChromeIcon::zoom, in.zoomOpen, "Zoom window — write large", in.onToggleZoom, {},
                                        Press::toggle),
                            roundButton(ChromeIcon::desk, false, "Desk", in.onDesk),
                            roundButton(ChromeIcon::settings, false, "Preferences", in.onPreferences), ui::spacer(),
                            spark(in, "Ruvo — your tutor")},
                           6, ui::MainAlign::start, ui::CrossAlign::center));
    // The width follows the screen, and the tools and swatches wrap to more lines when it is
    // narrow.
    El content = ui::box({.width = toolkitRibbonWidth(in.screenWidth),
                          .child = ui::column(std::move(rows), 10, ui::MainAlign::start, ui::CrossAlign::stretch)});
    return ui::box({.semanticRole = "toolkit", .semanticLabel = "ribbon", .child = glassPane(std::move(content), 22)});
  }

  // The toolkit starts as the pill.
  bool expanded_ = false;
};

}  // namespace

// The inputs move into the element; whether the toolkit is open stays in the state, so passing new
// inputs does not need to mention it.
El canvasToolkit(ToolkitInputs in) { return std::make_shared<ToolkitElement>(std::move(in)); }

}  // namespace plumo::canvas
