// Mathematics reader: stroke features through an encoder once, then a step model emitting one class
// per step greedily with its attention caches carried along; the classes become tokenizer ids.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/bridge/ops.h"
#include "engine/onnx/onnx_model.h"
#include "engine/recognition/ink_input.h"
#include "engine/recognition/model_slot.h"
#include "engine/recognition/scores.h"
#include "engine/text/tokenizer_json.h"

namespace plumo::bridge::ops {

namespace {

// Everything one recognition needs, filled in completely by loadMath and then shared as const. The
// sizes come from math_vocab.json, not from the model files, and they shape the caches that the
// step model is fed.
struct MathModel {
  text::TokenizerJson tokenizer;
  std::shared_ptr<const onnx::Plan> encoder, step;
  uint64_t decLayers = 0, nhead = 0, headDim = 0, dModel = 0, maxTargetLen = 0;
  int64_t bos = 0, eos = 0;
};

// The static local is created on first use and lives for the process, so loading, the loaded query
// and recognition all meet in the same slot.
recognition::ModelSlot<MathModel>& mathSlot() {
  static recognition::ModelSlot<MathModel> slot("math model");
  return slot;
}

// A negative, fractional or non-numeric value gives nullopt just like an absent key, so loadMath
// reports each of these as missing.
std::optional<uint64_t> unsignedKey(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<int64_t> signedKey(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  // is_number_integer also accepts unsigned values, and one above INT64_MAX would come out of the
  // conversion below as a different number.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

// A tensor dimension from a settings value; the runtime cannot take sizes beyond int64.
onnx::Dim dim(uint64_t v) {
  // Thrown as onnx::Error so that the handler around the model setup in loadMath turns it into an
  // ordinary load failure.
  if (v > static_cast<uint64_t>(INT64_MAX)) throw onnx::Error("dimension " + std::to_string(v) + " is too large");
  return onnx::Dim::fixed(static_cast<int64_t>(v));
}

std::variant<MathModel, std::string> loadMath(const std::string& dir) {
  std::ifstream file(dir + "/math_vocab.json", std::ios::binary);
  if (!file) return dir + "/math_vocab.json: " + std::strerror(errno);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return dir + "/math_vocab.json: " + std::strerror(errno);
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  // Valid JSON that is no object is treated as an empty one, so a document such as [1, 2] is
  // reported as missing dec_layers.
  if (!doc.is_object()) doc = nlohmann::json::object();
  std::optional<MathModel> m;
  // The order matters: the entries of values are used by index for the cache dimensions and for
  // the MathModel fields below.
  const char* keys[] = {"dec_layers", "nhead", "head_dim", "d_model", "max_target_len"};
  uint64_t values[5] = {};
  for (size_t i = 0; i < 5; ++i) {
    auto v = unsignedKey(doc, keys[i]);
    if (!v) return std::string("math_vocab.json: missing ") + keys[i];
    values[i] = *v;
  }
  auto bos = signedKey(doc, "bos");
  if (!bos) return std::string("math_vocab.json: missing bos");
  auto eos = signedKey(doc, "eos");
  if (!eos) return std::string("math_vocab.json: missing eos");

  std::shared_ptr<const onnx::Plan> encoder, step;
  try {
    onnx::Model enc = onnx::Model::fromFile(dir + "/math_encoder.onnx");
    // One batch entry, a free number T of frames and 10 features per frame; recognition feeds rows
    // of kFeatureDim values, so the two widths have to agree.
    enc.fixInput(0, {onnx::Dim::fixed(1), onnx::Dim::named("T"), onnx::Dim::fixed(10)});
    encoder = enc.prepare();
    onnx::Model st = onnx::Model::fromFile(dir + "/math_step.onnx");
    const onnx::Dim one = onnx::Dim::fixed(1);
    st.fixInput(0, {one, one});
    st.fixInput(1, {one, one});
    // Inputs 2 and 3 are the caches carried from step to step, with a free past length P; inputs 4
    // and 5 are the encoder's outputs over T frames. With dec_layers 3, nhead 4 and head_dim 32
    // the caches are (3, 4, P, 32).
    for (size_t i : {2, 3}) st.fixInput(i, {dim(values[0]), dim(values[1]), onnx::Dim::named("P"), dim(values[2])});
    for (size_t i : {4, 5}) st.fixInput(i, {dim(values[0]), dim(values[1]), onnx::Dim::named("T"), dim(values[2])});
    step = st.prepare();
  } catch (const onnx::Error& e) {
    return std::string(e.what());
  }
  try {
    // Initialised by position: the five values have to follow the declaration order of the
    // MathModel fields, from decLayers to maxTargetLen.
    m.emplace(MathModel{text::TokenizerJson::fromFile(dir + "/math_tokenizer.json", text::TokenizerJson::Use::decode), encoder, step, values[0],
                        values[1], values[2], values[3], values[4], *bos, *eos});
  } catch (const text::TokenizerError& e) {
    return std::string(e.what());
  }
  return std::move(*m);
}

}  // namespace

Outcome<void> inkmath_load(Text model_dir) {
  auto built = loadMath(model_dir);
  if (auto* error = std::get_if<std::string>(&built)) return fail(*error);
  // Reached after the whole model has been built, so a failed load leaves the slot as it was.
  mathSlot().replace(std::make_shared<const MathModel>(std::move(std::get<MathModel>(built))));
  return {};
}

Outcome<bool> inkmath_is_loaded() {
  return mathSlot().run([](const MathModel* m) { return m != nullptr; });
}

Outcome<MathRecognition> inkmath_recognize(std::vector<InkPoint> points, std::vector<uint32_t> stroke_lens) {
  return mathSlot().run([&](const MathModel* m) -> Outcome<MathRecognition> {
    if (!m) return fail("math model not loaded");
    // Points beyond the sum of the counts are tolerated here and ignored; too few points are an
    // error.
    if (auto error = recognition::checkStrokeLens(points, stroke_lens, true)) return fail(*error);
    tessary::FeatureRows rows =
        tessary::encode_strokes(recognition::featureStrokes(points, stroke_lens), tessary::EncoderParams{});
    // Ink that yields no feature rows is a successful empty reading, and neither model is run.
    if (rows.rows == 0) return MathRecognition{"", 0, 0};
    // The row count is returned as uint32_t, so a larger one is refused before the encoder runs.
    if (rows.rows > UINT32_MAX) return fail("too many feature frames");
    std::vector<uint32_t> ids;
    try {
      std::vector<float> input(rows.values.begin(), rows.values.end());
      std::vector<onnx::Tensor> memory = m->encoder->run(
          {onnx::Tensor::f32({1, static_cast<int64_t>(rows.rows), static_cast<int64_t>(tessary::kFeatureDim)}, input)});
      if (memory.size() < 2)
        return fail("math_encoder.onnx returned " + std::to_string(memory.size()) + " outputs, expected 2");
      // The past length starts at 0: the first step sees empty caches, and each step's outputs 1
      // and 2 replace them for the next.
      const std::vector<int64_t> cacheShape{static_cast<int64_t>(m->decLayers), static_cast<int64_t>(m->nhead), 0,
                                            static_cast<int64_t>(m->headDim)};
      onnx::Tensor cache1(onnx::ElementType::f32, cacheShape), cache2(onnx::ElementType::f32, cacheShape);
      int64_t previous = m->bos;
      // Reaching maxTargetLen without the end class is no error; the ids gathered so far are
      // decoded. A limit of 0 gives empty ids.
      for (uint64_t index = 0; index < m->maxTargetLen; ++index) {
        const auto stepIndex = static_cast<int64_t>(index);
        std::vector<onnx::Tensor> out =
            m->step->run({onnx::Tensor::i64({1, 1}, std::span<const int64_t>(&previous, 1)),
                          onnx::Tensor::i64({1, 1}, std::span<const int64_t>(&stepIndex, 1)), cache1, cache2,
                          memory[0], memory[1]});
        if (out.size() < 3) return fail("math_step.onnx returned " + std::to_string(out.size()) + " outputs, expected 3");
        std::span<const float> scores = out[0].f32();
        if (scores.empty()) return fail("empty logits");
        const auto next = static_cast<int64_t>(recognition::lastBest(scores));
        cache1 = std::move(out[1]);
        cache2 = std::move(out[2]);
        // The end class stops the loop before it can be stored, so it is neither decoded nor
        // counted.
        if (next == m->eos) break;
        // Class k stands for token id k - 1 and class 0 for none: classes 5, 0, 8 give ids 4 and
        // 7. Class 0 is still fed back as the previous class, since the assignment below lies
        // outside this test.
        if (next > 0) {
          if (next - 1 > static_cast<int64_t>(UINT32_MAX)) return fail("class " + std::to_string(next) + " is no token id");
          ids.push_back(static_cast<uint32_t>(next - 1));
        }
        previous = next;
      }
    } catch (const onnx::Error& e) {
      return fail(e.what());
    }
    return MathRecognition{m->tokenizer.decode(ids, false), static_cast<uint32_t>(rows.rows), static_cast<uint32_t>(ids.size())};
  });
}

}  // namespace plumo::bridge::ops
