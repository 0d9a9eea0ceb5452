/*
 * Scores ink against a number of route classes chosen by the caller, by averaging a model's
 * softmax over windows of feature rows. Loading pins the model's input to one window and puts the
 * finished router in a shared slot; classification fails until that has happened. Each
 * classification encodes the strokes, runs the model once per window and sums into one score per
 * class.
 */
#include "engine/recognition/inkroute.h"

#include <memory>

#include "engine/bridge/ops.h"
#include "engine/onnx/onnx_model.h"
#include "engine/recognition/ink_input.h"
#include "engine/recognition/model_slot.h"
#include "engine/recognition/scores.h"

namespace plumo::bridge::ops {

namespace {

constexpr uint32_t kMaxRouteClasses = 1024;

struct SegmentRouter {
  std::shared_ptr<const onnx::Plan> plan;
  uint32_t classCount = 0;
};

recognition::ModelSlot<SegmentRouter>& segmentSlot() {
  static recognition::ModelSlot<SegmentRouter> slot("segment router");
  return slot;
}

}  // namespace

Outcome<void> inkroute_load(Bytes model, uint32_t classes) {
  // Every classification allocates this many scores under the slot's lock; a count no model has
  // would fail that allocation there and break the slot for the process.
  if (classes > kMaxRouteClasses)
    return fail("class count " + std::to_string(classes) + " is above " + std::to_string(kMaxRouteClasses));
  // The class count is the caller's word and is not compared with the model here; classification
  // finds out when the model returns too few values.
  SegmentRouter router{nullptr, classes};
  try {
    onnx::Model parsed = onnx::Model::fromBytes(model);
    parsed.fixInput(0, {onnx::Dim::fixed(1), onnx::Dim::fixed(tessary::kFeatureDim),
                        onnx::Dim::fixed(recognition::kRouteWindow)});
    router.plan = parsed.prepare();
  } catch (const onnx::Error& e) {
    return fail(e.what());
  }
  segmentSlot().replace(std::make_shared<const SegmentRouter>(std::move(router)));
  return {};
}

Outcome<bool> inkroute_is_loaded() {
  return segmentSlot().run([](const SegmentRouter* r) { return r != nullptr; });
}

Outcome<std::vector<float>> inkroute_classify(std::vector<InkPoint> points, std::vector<uint32_t> stroke_lens) {
  return segmentSlot().run([&](const SegmentRouter* router) -> Outcome<std::vector<float>> {
    if (!router) return fail("inkroute model not loaded");
    if (auto error = recognition::checkStrokeLens(points, stroke_lens, true)) return fail(*error);
    tessary::FeatureRows rows =
        tessary::encode_strokes(recognition::featureStrokes(points, stroke_lens), tessary::EncoderParams{});
    std::vector<float> scores(router->classCount, 0.0f);
    const std::vector<size_t> starts = recognition::routeWindowStarts(rows.rows);
    // Ink without feature rows returns all zeros as a success, so the scores do not always sum to
    // 1.
    if (starts.empty()) return scores;
    constexpr size_t kDim = tessary::kFeatureDim, kLen = recognition::kRouteWindow;
    std::vector<float> window(kDim * kLen);
    try {
      for (size_t start : starts) {
        for (size_t l = 0; l < kLen; ++l) {
          // The modulo repeats short ink to fill the window: with 20 rows, position 19 reads row
          // 19, position 20 reads row 0 and position 31 reads row 11.
          const size_t row = (start + l) % rows.rows;
          // Transposes while copying: the rows hold their features side by side, while the model
          // takes each feature's 32 values in a run.
          for (size_t c = 0; c < kDim; ++c) window[c * kLen + l] = static_cast<float>(rows.values[row * kDim + c]);
        }
        std::vector<onnx::Tensor> outputs =
            router->plan->run({onnx::Tensor::f32({1, static_cast<int64_t>(kDim), static_cast<int64_t>(kLen)}, window)});
        if (outputs.empty()) return fail("inkroute model returned no outputs");
        std::vector<float> p = recognition::softmax(outputs[0].f32());
        // Extra model outputs are accepted and left out of the scores, though they have taken
        // their share in the softmax.
        if (p.size() < scores.size())
          return fail("inkroute model returned " + std::to_string(p.size()) + " values for " +
                      std::to_string(scores.size()) + " classes");
        for (size_t i = 0; i < scores.size(); ++i) scores[i] += p[i];
      }
    } catch (const onnx::Error& e) {
      return fail(e.what());
    }
    // The mean over windows: 40 rows give windows starting at 0 and 8, so each sum is halved, and
    // rows 8 to 31 have counted in both.
    for (float& s : scores) s /= static_cast<float>(starts.size());
    return scores;
  });
}

}  // namespace plumo::bridge::ops
