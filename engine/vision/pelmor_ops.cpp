// Bridge operations of the ink generator and its process-wide slot.
#include <memory>

#include "engine/bridge/ops.h"
#include "engine/recognition/model_slot.h"
#include "engine/vision/tarvish_model.h"

namespace plumo::bridge::ops {

namespace {

// The local static is built on the first call, once even if threads race, and gives loading and
// generation the same slot.
recognition::ModelSlot<vision::TarvishModel>& generatorSlot() {
  static recognition::ModelSlot<vision::TarvishModel> slot("tarvish model");
  return slot;
}

}  // namespace

// The model is loaded into a local pointer first, so a failed load returns its message without
// touching the slot.
Outcome<void> pelmor_load(Text model_dir) {
  std::shared_ptr<const vision::TarvishModel> model;
  try {
    model = std::make_shared<const vision::TarvishModel>(vision::TarvishModel::load(model_dir));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  generatorSlot().replace(std::move(model));
  return {};
}

// The whole generation runs inside the slot's run call. A null model or a standard exception
// becomes a failed Outcome; otherwise each stroke is copied to the bridge types in order,
// including empty ones.
Outcome<std::vector<GhostStroke>> pelmor_strokes(Text text, Text lang, float height_fraction) {
  return generatorSlot().run([&](const vision::TarvishModel* loaded) -> Outcome<std::vector<GhostStroke>> {
    if (!loaded) return fail("tarvish model not loaded");
    std::vector<vision::InkStroke> strokes;
    try {
      strokes = loaded->generate(text, lang, height_fraction);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    std::vector<GhostStroke> out;
    out.reserve(strokes.size());
    for (const vision::InkStroke& s : strokes) {
      GhostStroke g;
      g.points.reserve(s.size());
      for (auto [x, y] : s) g.points.push_back(GhostPoint{x, y});
      out.push_back(std::move(g));
    }
    return out;
  });
}

}  // namespace plumo::bridge::ops
