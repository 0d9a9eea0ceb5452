// Bridge operations of the text reader and its process-wide slot.
#include <memory>

#include "engine/bridge/ops.h"
#include "engine/recognition/inkwrite.h"
#include "engine/recognition/model_slot.h"

namespace plumo::bridge::ops {

namespace {

// Constructed on first use and alive until the process exits, so load and recognise meet at the
// same slot and lock.
recognition::ModelSlot<recognition::InkwriteModel>& inkwriteSlot() {
  static recognition::ModelSlot<recognition::InkwriteModel> slot("inkwrite model");
  return slot;
}

// Used only under the slot's lock, by one recognition at a time.
recognition::BeamBuffers& beamBuffers() {
  static recognition::BeamBuffers buffers;
  return buffers;
}

}  // namespace

// The model is built before the slot is touched, so a failed build returns early and leaves the
// previously loaded model in use.
Outcome<void> inkwrite_load(Bytes model, Text charset, Text char_lm) {
  auto built = recognition::buildInkwrite(model, charset, char_lm);
  if (auto* error = std::get_if<std::string>(&built)) return fail(*error);
  inkwriteSlot().replace(std::make_shared<const recognition::InkwriteModel>(
      std::move(std::get<recognition::InkwriteModel>(built))));
  return {};
}

Outcome<Recognition> inkwrite_recognize(std::vector<InkPoint> points, std::vector<uint32_t> stroke_lens) {
  // The loaded pointer holds only while the lambda runs, as a replacement needs the same lock.
  // Errors are returned rather than thrown, because an exception leaving the lambda would mark the
  // slot broken until the process ends.
  return inkwriteSlot().run([&](const recognition::InkwriteModel* loaded) -> Outcome<Recognition> {
    if (!loaded) return fail("inkwrite model not loaded");
    auto result = recognition::recognizeInk(*loaded, points, stroke_lens, beamBuffers());
    if (auto* error = std::get_if<std::string>(&result)) return fail(*error);
    return std::move(std::get<Recognition>(result));
  });
}

}  // namespace plumo::bridge::ops
