#include "app/screens/root_screens.h"

#include "ui/layout.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::app {
namespace {

using namespace plumo::ui;

constexpr Color kPaper = 0xFFF7F4EE;
constexpr Color kInk = 0xFF1F1B16;
constexpr Color kMuted = 0xFF5E574D;
constexpr Color kShade = 0xFFE9E3D8;

El field(const std::string& label, const std::string& value) {
  return column({text(label, {.weight = 600, .size = 12, .color = kMuted}),
                 box({.padding = Insets::all(10),
                      .decoration = {.color = kShade, .radius = 6},
                      .semanticRole = "field",
                      .semanticLabel = label,
                      .child = text(value, {.family = "Monospace", .size = 13, .color = kInk})})},
                6, MainAlign::start, CrossAlign::stretch);
}

El page(std::vector<El> children) {
  return box({.decoration = {.color = kPaper},
              .child = scrollView({.child = maxWidth(560, padding(Insets::all(32),
                                                                   column(std::move(children), 18, MainAlign::start,
                                                                          CrossAlign::stretch)))})});
}

}  // namespace

El libraryUnavailableScreen(const std::string& error, const std::string& dataDir) {
  return page({text("plumo can't open your notebooks", {.weight = 700, .size = 24, .color = kInk}),
               richText({.text = "Your notebooks are still on this device — it is the index over them that failed to "
                                 "open, so nothing has been deleted. Please send us the details below.",
                         .style = {.size = 15, .color = kInk}}),
               field("Error", error), field("Notebooks are in", dataDir)});
}

El startingScreen() {
  return box({.decoration = {.color = kPaper},
              .alignment = Alignment::center(),
              .child = text("Opening your notebooks…", {.size = 15, .color = kMuted})});
}

El startupFailedScreen(const std::string& step, const std::string& error, const std::string& dataDir) {
  return page({text("plumo could not start", {.weight = 700, .size = 24, .color = kInk}),
               richText({.text = "Something went wrong while " + step +
                                 ". Your notebooks have not been touched. Please send us the details below.",
                         .style = {.size = 15, .color = kInk}}),
               field("Error", error), field("Notebooks are in", dataDir)});
}

}  // namespace plumo::app
