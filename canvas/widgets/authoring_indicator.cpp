/*
 * Builds the small status that shows whether an authoring server runs and what its client is
 * doing. authoringIndicator picks one of three results: nothing, an idle dot with a tooltip, or a
 * busy row whose text comes from the tool's label and the page.
 */
#include "canvas/widgets/authoring_indicator.h"

#include <utility>

#include "ui/layout.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::canvas {

std::string authoringLabel(const std::string& tool) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"bake_script", "writing a page"},   {"bake_machine", "drawing a machine"},
      {"put_script", "composing"},         {"place_script", "placing a figure"},
      {"delete_script", "erasing"},        {"lift_page_ink", "reading your handwriting"},
      {"add_page", "adding a page"},       {"export_pdf", "exporting"}};
  for (const auto& [name, label] : kLabels) {
    // Compares contents, since `tool` is a std::string; the first match wins.
    if (tool == name) return label;
  }
  return "working";
}

std::string authoringActivityText(const app::AuthoringActivity& activity) {
  std::string text = authoringLabel(activity.tool);
  // The page is stored from 0: index 0 of "add_page" reads "adding a page · p1".
  if (activity.page) text += " \u00b7 p" + std::to_string(*activity.page + 1);
  return text;
}

ui::El authoringIndicator(const AuthoringInputs& in) {
  // Checked first, so an activity is not shown once the server has stopped.
  if (!in.serverRunning) return nullptr;
  const app::MockPalette& pal = in.palette;
  if (!in.activity) {
    ui::El row = ui::row({ui::box({.width = 7, .height = 7, .decoration = {.color = pal.accent.withOpacity(0.75), .circle = true}}),
                          ui::text("MCP", {.weight = 500, .size = 12, .color = pal.inkMuted})},
                         7, ui::MainAlign::start, ui::CrossAlign::center);
    std::string tip = "An authoring client can write to this notebook.\n" + in.endpoint.value_or("");
    return ui::keyed("idle", ui::tooltip(tip, ui::box({.semanticRole = "authoring", .semanticLabel = "MCP", .child = row})));
  }
  // The same text is drawn and used as the semantic label, so a screen reader hears what is shown.
  std::string text = authoringActivityText(*in.activity);
  // The avatar is an accent circle until there are avatars.
  ui::El row = ui::row({ui::box({.width = 26, .height = 26, .decoration = {.color = pal.accent, .circle = true}}),
                        ui::text(text, {.weight = 500, .size = 12, .color = pal.ink})},
                       8, ui::MainAlign::start, ui::CrossAlign::center);
  return ui::keyed("busy", ui::box({.semanticRole = "authoring", .semanticLabel = text, .child = row}));
}

}  // namespace plumo::canvas
