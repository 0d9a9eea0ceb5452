/*
 * Reads handwriting by drawing it as a picture, encoding that once and then decoding one token per
 * step until the end token or the step limit. Both load calls go through buildModel, which learns
 * the canvas and memory sizes from the encoder, and buildStep, which holds the step model and the
 * vocabulary to them; install then puts the result in a shared slot. Reading and PNG export work
 * on the model in that slot, so they fail until a load has succeeded.
 */
#include "engine/recognition/inkvision.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "engine/bridge/ops.h"
#include "engine/onnx/onnx_model.h"
#include "engine/recognition/ink_input.h"
#include "engine/recognition/ink_vocab.h"
#include "engine/recognition/model_slot.h"
#include "engine/recognition/scores.h"
#include "engine/recognition/text_util.h"
#include "engine/vision/ink_raster.h"

namespace plumo::bridge::ops {

namespace {

using recognition::RecognitionVocabulary;

const char* scriptName(InkScript s) {
  switch (s) {
    case InkScript::latin: return "latin";
    case InkScript::tamil: return "tamil";
    case InkScript::devanagari: return "devanagari";
  }
  // Reached for a value outside the enumeration, which a cast can produce; it is named latin.
  return "latin";
}

// One matched set of vocabulary, encoder and step model. The sizes are taken from the models while
// loading, so reading can build its tensors from them without looking at the model inputs again.
struct InkVisionModel {
  RecognitionVocabulary vocab;
  vision::InkRenderConfig render;
  std::shared_ptr<const onnx::Plan> encoder, step;
  uint64_t positions = 0, hidden = 0, layers = 0;
  InkScript script = InkScript::latin;
};

recognition::ModelSlot<InkVisionModel>& visionSlot() {
  static recognition::ModelSlot<InkVisionModel> slot("inkvision model");
  return slot;
}

// Has to be called right after the failing operation, as later library calls may overwrite errno.
std::string systemError() { return std::strerror(errno); }

// Where the step model comes from: a file to parse, or bytes.
struct StepSource {
  std::string path;
  // Not owned: the bytes must stay alive until parse has run. Null selects the path.
  const Bytes* bytes = nullptr;
  onnx::Model parse() const { return bytes ? onnx::Model::fromBytes(*bytes) : onnx::Model::fromFile(path); }
};

using Built = std::variant<InkVisionModel, std::string>;

// Second half of the build: takes the model with its encoder part filled in, checks the step model
// against it and adds the step part. memDim is the width of the encoder's memory, measured by
// buildModel.
Built buildStep(InkVisionModel model, const StepSource& source, int64_t memDim) {
  std::optional<onnx::Model> step;
  try {
    step.emplace(source.parse());
  } catch (const onnx::Error& e) {
    return std::string("step.onnx: ") + e.what();
  }
  try {
    const auto& inputs = step->inputs();
    // The inputs are identified by position, in the order named in the message. Further inputs are
    // not refused here.
    if (inputs.size() < 5)
      return "step.onnx has " + std::to_string(inputs.size()) + " inputs, expected 5 (token, h_in, c_in, context, memory)";
    // The state sizes used by every reading come from this shape, so it cannot contain free
    // dimensions.
    if (!inputs[1].isConcrete()) return std::string("step.onnx h_in has a symbolic shape");
    const std::vector<int64_t> h = inputs[1].dims();
    // The reading allocates the zero states itself, so their size is bounded here.
    if (h.size() != 3 || h[1] != 1 || h[0] < 0 || h[2] < 0 || (h[0] > 0 && h[2] > (int64_t{1} << 24) / h[0]))
      return "step.onnx h_in is " + onnx::formatDims(h) + ", expected (layers, 1, hidden)";
    if (!inputs[4].isConcrete()) return std::string("step.onnx memory has a symbolic shape");
    const std::vector<int64_t> mem = inputs[4].dims();
    const auto p = static_cast<int64_t>(model.positions);
    // The memory must match in full, since the encoder's output is handed to the step model
    // unchanged.
    if (mem != std::vector<int64_t>{1, p, memDim})
      return "step.onnx expects memory " + onnx::formatDims(mem) + " but vision.onnx returns [1, " + std::to_string(p) +
             ", " + std::to_string(memDim) + "] \u2014 they are from different models";
    const size_t n = model.vocab.size();
    if (!step->outputs().empty()) {
      const onnx::ValueInfo& out = step->outputs()[0];
      // Compared when the last dimension is declared as a fixed number; an undeclared or symbolic
      // one passes. A vocabulary of 100 tokens needs 103 logits.
      if (out.hasShape && !out.shape.empty() && out.shape.back().isFixed() &&
          out.shape.back().value != static_cast<int64_t>(n + 3))
        return "step.onnx emits " + std::to_string(out.shape.back().value) + " logits but vocab.json implies " +
               std::to_string(n + 3) + " (" + std::to_string(n) +
               " tokens + pad + bos + eos) \u2014 they are from different models";
    }
    model.layers = static_cast<uint64_t>(h[0]);
    model.hidden = static_cast<uint64_t>(h[2]);
    model.step = step->prepare();
  } catch (const onnx::Error& e) {
    return std::string(e.what());
  }
  return model;
}

// First half of the build: checks the encoder's input, measures its output and passes both on to
// buildStep. Errors come back as text in the variant, so callers need no handler for onnx::Error
// around it.
Built buildModel(RecognitionVocabulary vocab, onnx::Model encoder, const StepSource& step, InkScript script) {
  InkVisionModel model{std::move(vocab), {}, nullptr, nullptr, 0, 0, 0, script};
  int64_t memDim = 0;
  try {
    if (encoder.inputs().empty()) return std::string("vision.onnx has no inputs");
    const onnx::ValueInfo& in = encoder.inputs()[0];
    // The ink is drawn to exactly this size, so height and width must be known at load.
    if (!in.isConcrete()) return std::string("vision.onnx has a symbolic input shape; the canvas must be concrete");
    const std::vector<int64_t> dims = in.dims();
    if (dims.size() != 4 || dims[0] != 1 || dims[1] != 3 || !recognition::imageSideFits(dims[2]) ||
        !recognition::imageSideFits(dims[3]))
      return "vision.onnx wants " + onnx::formatDims(dims) + ", expected (1, 3, H, W)";
    model.encoder = encoder.prepare();
    // One trial run on an empty canvas yields the real memory shape, even where the model declares
    // its output with symbolic dimensions. It costs a full encoder pass per load.
    std::vector<onnx::Tensor> probe = model.encoder->run({onnx::Tensor(onnx::ElementType::f32, dims)});
    if (probe.empty()) return std::string("vision.onnx returns no outputs");
    const std::vector<int64_t>& mem = probe[0].shape();
    if (mem.size() != 3 || mem[0] != 1)
      return "vision.onnx returns " + onnx::formatDims(mem) + ", expected (1, positions, d_model)";
    model.render = vision::InkRenderConfig::forModel(static_cast<uint64_t>(dims[2]), static_cast<uint64_t>(dims[3]));
    // With a memory shape of (1, 196, 256), positions becomes 196 and memDim 256, and the step
    // model has to expect exactly that.
    model.positions = static_cast<uint64_t>(mem[1]);
    memDim = mem[2];
  } catch (const onnx::Error& e) {
    return std::string(e.what());
  }
  return buildStep(std::move(model), step, memDim);
}

Outcome<void> install(Built built) {
  // A failed build returns before the slot is touched, so the model loaded earlier stays in use.
  if (auto* error = std::get_if<std::string>(&built)) return fail(*error);
  visionSlot().replace(std::make_shared<const InkVisionModel>(std::move(std::get<InkVisionModel>(built))));
  return {};
}

std::variant<RecognitionVocabulary, std::string> parseVocab(std::string_view text) {
  return RecognitionVocabulary::parse(text);
}

// Renders the ink for the loaded model; the strokes have been checked.
std::vector<uint8_t> render(const InkVisionModel& m, const std::vector<vision::RasterStroke>& strokes) {
  return vision::render_strokes_image(strokes, m.render);
}

}  // namespace

Outcome<void> inkvision_load(Text model_dir, InkScript script) {
  const std::string vocabPath = model_dir + "/vocab.json";
  std::ifstream vocabFile(vocabPath, std::ios::binary);
  if (!vocabFile) return fail(vocabPath + ": " + systemError());
  std::string vocabText((std::istreambuf_iterator<char>(vocabFile)), std::istreambuf_iterator<char>());
  if (vocabFile.bad()) return fail("vocab.json: " + systemError());
  // Repair leaves valid UTF-8 as it is, so a difference means that the file held broken sequences.
  if (recognition::repairUtf8(vocabText) != vocabText) return fail("vocab.json: the file is not valid UTF-8");
  // Both model files are opened briefly before the vocabulary or a model is parsed, so a missing
  // step.onnx is reported at once and not after the encoder has been loaded and run.
  for (const char* name : {"/vision.onnx", "/step.onnx"}) {
    std::ifstream probe(model_dir + name, std::ios::binary);
    if (!probe) return fail(model_dir + name + ": " + systemError());
  }
  auto vocab = parseVocab(vocabText);
  if (auto* error = std::get_if<std::string>(&vocab)) return fail(*error);
  std::optional<onnx::Model> encoder;
  try {
    encoder.emplace(onnx::Model::fromFile(model_dir + "/vision.onnx"));
  } catch (const onnx::Error& e) {
    return fail(std::string("vision.onnx: ") + e.what());
  }
  return install(buildModel(std::move(std::get<RecognitionVocabulary>(vocab)), std::move(*encoder),
                            StepSource{model_dir + "/step.onnx", nullptr}, script));
}

Outcome<void> inkvision_load_bytes(Bytes vision_model, Bytes step_model, Text vocab_json, InkScript script) {
  auto vocab = parseVocab(vocab_json);
  if (auto* error = std::get_if<std::string>(&vocab)) return fail(*error);
  std::optional<onnx::Model> encoder;
  try {
    encoder.emplace(onnx::Model::fromBytes(vision_model));
  } catch (const onnx::Error& e) {
    return fail(std::string("vision.onnx: ") + e.what());
  }
  return install(buildModel(std::move(std::get<RecognitionVocabulary>(vocab)), std::move(*encoder),
                            StepSource{{}, &step_model}, script));
}

Outcome<bool> inkvision_is_loaded() {
  return visionSlot().run([](const InkVisionModel* m) { return m != nullptr; });
}

Outcome<std::optional<Text>> inkvision_loaded_script() {
  return visionSlot().run([](const InkVisionModel* m) -> std::optional<Text> {
    // An empty optional means that no model is loaded, which is a normal answer here and not a
    // failure.
    if (!m) return std::nullopt;
    return Text(scriptName(m->script));
  });
}

Outcome<std::optional<uint32_t>> inkvision_memory_positions() {
  return visionSlot().run([](const InkVisionModel* m) -> std::optional<uint32_t> {
    if (!m) return std::nullopt;
    // Saturates instead of wrapping: a count above 4294967295 is reported as 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(m->positions, UINT32_MAX));
  });
}

Outcome<void> inkvision_unload() {
  visionSlot().replace(nullptr);
  return {};
}

Outcome<InkVisionReading> inkvision_read(std::vector<InkPoint> points, std::vector<uint32_t> stroke_lens) {
  // The check and the conversion need no model and come before the slot is entered, so mismatched
  // counts are reported even when nothing is loaded.
  if (auto error = recognition::checkStrokeLens(points, stroke_lens, false)) return fail(*error);
  auto strokes = recognition::rasterStrokes(points, stroke_lens);
  return visionSlot().run([&](const InkVisionModel* m) -> Outcome<InkVisionReading> {
    if (!m) return fail("inkvision model not loaded");
    const auto h = static_cast<int64_t>(m->render.height), w = static_cast<int64_t>(m->render.width);
    const auto layers = static_cast<int64_t>(m->layers), hidden = static_cast<int64_t>(m->hidden);
    // The slots after the vocabulary are start and end: 100 tokens give start 101 and end 102.
    const int64_t end = static_cast<int64_t>(m->vocab.size()) + 2;
    InkVisionReading reading{"", 0, {}, 0, 0, false, scriptName(m->script)};
    // Assumed true until the end token appears, so running out of steps leaves it set.
    bool hitCap = true;
    try {
      onnx::Tensor image = onnx::Tensor::uninitialised(onnx::ElementType::f32, {1, 3, h, w});
      vision::image_to_tensor(render(*m, strokes), m->render, image.f32());
      // Rendering is finished by now, so encodeMs covers the encoder run alone; the clock is
      // restarted for the decoding loop.
      auto start = std::chrono::steady_clock::now();
      std::vector<onnx::Tensor> encoded = m->encoder->run({image});
      reading.encodeMs = recognition::elapsedMs(start, std::chrono::steady_clock::now());
      if (encoded.empty()) return fail("vision.onnx returned no outputs");
      const int64_t first = end - 1;
      // Same order as the step model's inputs: token, h, c, context, memory. The first token is
      // the start slot and the three states begin at zero for each reading, so nothing carries
      // over from earlier ink.
      std::vector<onnx::Tensor> feeds{onnx::Tensor::i64({1}, std::span<const int64_t>(&first, 1)),
                                      onnx::Tensor(onnx::ElementType::f32, {layers, 1, hidden}),
                                      onnx::Tensor(onnx::ElementType::f32, {layers, 1, hidden}),
                                      onnx::Tensor(onnx::ElementType::f32, {1, hidden}), encoded[0]};
      start = std::chrono::steady_clock::now();
      for (size_t steps = 0; steps < recognition::kVisionStepLimit; ++steps) {
        std::vector<onnx::Tensor> out = m->step->run(feeds);
        if (out.size() < 4)
          return fail("step.onnx returned " + std::to_string(out.size()) + " outputs, expected 4");
        // The position of the best logit is the slot number itself, which is why the load compares
        // the logit count with the vocabulary size plus 3.
        const auto token = static_cast<int64_t>(recognition::firstBest(out[0].f32()));
        // The end token is not stored, so tokenCount leaves it out. On any other token the loop
        // goes on, including pad and start, which are stored and counted although decoding gives
        // them no text.
        if (token == end) {
          hitCap = false;
          break;
        }
        reading.tokens.push_back(token);
        feeds[0] = onnx::Tensor::i64({1}, std::span<const int64_t>(&token, 1));
        // Outputs 1 to 3 become the next h, c and context. Input 4, the encoded picture, stays the
        // same for the whole reading.
        for (size_t k = 1; k < 4; ++k) feeds[k] = std::move(out[k]);
      }
      reading.decodeMs = recognition::elapsedMs(start, std::chrono::steady_clock::now());
    } catch (const onnx::Error& e) {
      return fail(e.what());
    }
    reading.tokenCount = static_cast<uint32_t>(reading.tokens.size());
    reading.hitTokenCap = hitCap;
    // The joined text is turned into code points so that the script's ordering repair can work on
    // whole characters, and is then encoded again. reading.tokens keeps the slots as the model
    // emitted them.
    reading.text = recognition::encodeUtf8(
        recognition::repairScriptOrder(recognition::decodeUtf8(m->vocab.decode(reading.tokens)), m->script));
    return reading;
  });
}

// Shows the picture the loaded model would be given, using the same render call as reading. It
// therefore needs a loaded model, whose canvas size it takes, but runs neither plan.
Outcome<Bytes> inkvision_render_png(std::vector<InkPoint> points, std::vector<uint32_t> stroke_lens) {
  if (auto error = recognition::checkStrokeLens(points, stroke_lens, false)) return fail(*error);
  auto strokes = recognition::rasterStrokes(points, stroke_lens);
  return visionSlot().run([&](const InkVisionModel* m) -> Outcome<Bytes> {
    if (!m) return fail("inkvision model not loaded");
    std::vector<uint8_t> image = render(*m, strokes);
    const uint64_t w = m->render.width, h = m->render.height;
    uint64_t need = 0;
    // The size is computed with overflow checks, as a wrapped product could make a short buffer
    // look long enough. A canvas of 224 by 224 needs 150528 bytes.
    if (__builtin_mul_overflow(w, h, &need) || __builtin_mul_overflow(need, uint64_t{3}, &need) ||
        image.size() < need)
      return fail("rendered buffer is not w*h*3");
    // Keeps a row of three bytes per pixel within a signed 32-bit number, so the width may be at
    // most 715827882, and lets both casts below keep their values.
    if (w > INT32_MAX / 3 || h > UINT32_MAX) return fail("png encode: the image is too large");
    Bytes png;
    std::string error;
    if (!recognition::encodePng(image, static_cast<uint32_t>(w), static_cast<uint32_t>(h), png, error))
      return fail("png encode: " + error);
    return png;
  });
}

}  // namespace plumo::bridge::ops
