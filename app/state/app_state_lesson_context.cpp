// The lesson's figure and experiment context for the tutor: plain texts naming the block, with the
// figure's picture attached only when it has no caption.
#include <nlohmann/json.hpp>

#include "app/platform/base64.h"
#include "app/state/app_state.h"
#include "app/state/app_state_ruvo.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app {

// A caption of nothing but white space counts as none. The picture goes along only then, and only
// if there is one; a figure with a caption travels as text alone.
void AppState::sendFigureContext(const std::string& blockId, const std::string& caption,
                                 const std::optional<std::vector<uint8_t>>& png) {
  if (!ruvoConnected) return;
  std::string c = trimmed(caption);
  std::string text = "[The student has selected a figure in what they are reading]\nBlock id: " + blockId + "\n\n";
  text += c.empty() ? "[The figure has no caption — the picture itself is attached]" : "[What the figure is captioned]\n" + c;
  // ordered_json keeps "text" ahead of "image"; the plain json type would sort the keys the other
  // way round.
  nlohmann::ordered_json packet{{"text", text}};
  // JSON cannot hold raw bytes, hence base64.
  if (c.empty() && png) packet["image"] = encodeBase64(*png);
  std::string bytes = packet.dump();
  if (auto* t = transport()) t->sendContext(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Unlike the figure, this is pure text and goes through sendLessonText().
void AppState::sendExperimentContext(const std::string& blockId, const ExperimentContext& experiment) {
  if (!ruvoConnected) return;
  std::string text = "[The student has selected an experiment in what they are reading]\nBlock id: " + blockId +
                     "\nTitle: " + experiment.title;
  if (!experiment.controls.empty()) {
    text += "\n\n[Its controls, as the student has them now]";
    for (const auto& c : experiment.controls) {
      // A control "Mass" reading "2 kg" with range "0-10" gives "Mass: 2 kg (range 0-10)"; an
      // empty range leaves the bracket out.
      text += "\n" + c.label + ": " + c.reading;
      if (!c.range.empty()) text += " (range " + c.range + ")";
    }
  }
  sendLessonText(text);
}

}  // namespace plumo::app
