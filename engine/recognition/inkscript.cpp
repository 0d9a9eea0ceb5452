// Script router: the ink rendered into a small colour picture, classified as Latin, Tamil or
// Devanagari by an image model.
#include <fstream>
#include <memory>
#include <system_error>

#include "engine/bridge/ops.h"
#include "engine/onnx/onnx_model.h"
#include "engine/recognition/ink_input.h"
#include "engine/recognition/model_slot.h"
#include "engine/recognition/scores.h"
#include "engine/vision/ink_raster.h"

namespace plumo::bridge::ops {

namespace {

constexpr size_t kScripts = 3;
// Indexed by the model's output position, so the order has to match the order of the classes the
// model emits.
const char* const kScriptNames[kScripts] = {"latin", "tamil", "devanagari"};

// The render settings are derived from the plan's own input shape, so the two are replaced
// together and a picture always fits the model that receives it.
struct ScriptRouter {
  std::shared_ptr<const onnx::Plan> plan;
  vision::InkRenderConfig render;
};

recognition::ModelSlot<ScriptRouter>& routerSlot() {
  static recognition::ModelSlot<ScriptRouter> slot("script router");
  return slot;
}

// Shared end of both load calls. The shapes are checked first and the slot is replaced last, so a
// refused model leaves the current router in service.
Outcome<void> install(onnx::Model model) {
  ScriptRouter router;
  try {
    if (model.inputs().empty()) return fail("router.onnx has no inputs");
    const onnx::ValueInfo& in = model.inputs()[0];
    // The canvas size is read from this shape, so height and width have to be fixed numbers.
    if (!in.isConcrete()) return fail("router.onnx has a symbolic input shape");
    const std::vector<int64_t> dims = in.dims();
    // One picture, three colour channels, then height and width, each from 1 to 4096.
    if (dims.size() != 4 || dims[0] != 1 || dims[1] != 3 || !recognition::imageSideFits(dims[2]) ||
        !recognition::imageSideFits(dims[3]))
      return fail("router.onnx wants " + onnx::formatDims(dims) + ", expected (1, 3, H, W)");
    if (model.outputs().empty()) return fail("router.onnx has no outputs");
    const onnx::ValueInfo& out = model.outputs()[0];
    if (!out.isConcrete() || out.shape.empty()) return fail("router.onnx has a symbolic output shape");
    // The last dimension alone is compared, so output shapes (3) and (1, 3) both pass;
    // classification checks the full number of values.
    const int64_t classes = out.dims().back();
    if (classes != static_cast<int64_t>(kScripts))
      return fail("router.onnx emits " + std::to_string(classes) + " classes, expected 3 (latin, tamil, devanagari)");
    router.plan = model.prepare();
    router.render = vision::InkRenderConfig::forModel(static_cast<uint64_t>(dims[2]), static_cast<uint64_t>(dims[3]));
  } catch (const onnx::Error& e) {
    return fail(e.what());
  }
  routerSlot().replace(std::make_shared<const ScriptRouter>(std::move(router)));
  return {};
}

}  // namespace

Outcome<void> inkscript_load(Text model_dir) {
  // The argument is opened as the model file itself; no file name is appended to it.
  std::ifstream file(model_dir, std::ios::binary);
  if (!file) return fail(model_dir + ": " + std::error_code(errno, std::generic_category()).message());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return fail(model_dir + ": " + std::error_code(errno, std::generic_category()).message());
  return inkscript_load_bytes(std::move(bytes));
}

Outcome<void> inkscript_load_bytes(Bytes model) {
  try {
    return install(onnx::Model::fromBytes(model));
  } catch (const onnx::Error& e) {
    // Parse failures arrive here and get the file name in front; install catches its own model
    // errors and returns them as failures.
    return fail(std::string("router.onnx: ") + e.what());
  }
}

Outcome<void> inkscript_unload() {
  // A null model is the unloaded state: the loaded query then answers false and classification
  // fails with its own message.
  routerSlot().replace(nullptr);
  return {};
}

Outcome<bool> inkscript_is_loaded() {
  return routerSlot().run([](const ScriptRouter* r) { return r != nullptr; });
}

Outcome<ScriptGuess> inkscript_classify(std::vector<InkPoint> points, std::vector<uint32_t> stroke_lens) {
  // Counts must cover the points exactly here, with no leftovers. This check and the conversion
  // come before the slot is entered, so bad ink is reported even when no router is loaded.
  if (auto error = recognition::checkStrokeLens(points, stroke_lens, false)) return fail(*error);
  auto strokes = recognition::rasterStrokes(points, stroke_lens);
  return routerSlot().run([&](const ScriptRouter* router) -> Outcome<ScriptGuess> {
    if (!router) return fail("script router not loaded");
    const vision::InkRenderConfig& cfg = router->render;
    std::vector<float> probs;
    double elapsed = 0;
    try {
      // The memory starts without defined contents, so image_to_tensor has to fill it before the
      // model runs.
      onnx::Tensor tensor = onnx::Tensor::uninitialised(
          onnx::ElementType::f32, {1, 3, static_cast<int64_t>(cfg.height), static_cast<int64_t>(cfg.width)});
      vision::image_to_tensor(vision::render_strokes_image(strokes, cfg), cfg, tensor.f32());
      // The clock starts after rendering, so the reported time covers the model run alone.
      auto start = std::chrono::steady_clock::now();
      std::vector<onnx::Tensor> outputs = router->plan->run({tensor});
      elapsed = recognition::elapsedMs(start, std::chrono::steady_clock::now());
      if (outputs.empty()) return fail("router returned 0 values");
      std::span<const float> values = outputs[0].f32();
      // The best index goes straight into kScriptNames, so exactly three values are required. An
      // output of (2, 3) would pass the load check and be refused here with 6 values.
      if (values.size() != kScripts) return fail("router returned " + std::to_string(values.size()) + " values");
      probs = recognition::softmax(values);
    } catch (const onnx::Error& e) {
      return fail(e.what());
    }
    const size_t best = recognition::firstBest(probs);
    // The confidence is the largest probability, for example 0.7 for probabilities 0.2, 0.7 and
    // 0.1, where the name is the second one.
    double confidence = 0;
    for (float p : probs)
      if (p > confidence) confidence = p;
    return ScriptGuess{kScriptNames[best], confidence, std::vector<double>(probs.begin(), probs.end()), elapsed};
  });
}

}  // namespace plumo::bridge::ops
