// Text reader: encode the ink into feature frames, run the CTC model once over all of them, decode
// by best path (with word boxes) and, when a language model is loaded, by prefix beam search.
#include "engine/recognition/inkwrite.h"

#include <algorithm>

#include "engine/recognition/ctc_decode.h"
#include "engine/recognition/ink_input.h"
#include "engine/recognition/tessary/encoder.h"
#include "engine/recognition/text_util.h"

namespace plumo::recognition {

namespace {

// Decodes no further than the first character that is not white space: the model text is
// megabytes long, and four bytes a character as a whole.
bool isBlank(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const std::u32string head = decodeUtf8(text.substr(i, 4));
    if (!isWhiteSpace(head.front())) return false;
    i += encodeUtf8(std::u32string_view(head).substr(0, 1)).size();
  }
  return true;
}

}  // namespace

std::u32string parseCharset(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return decodeUtf8(text);
}

std::variant<InkwriteModel, std::string> buildInkwrite(std::span<const uint8_t> modelBytes, std::string_view charset,
                                                       std::string_view lmJson) {
  InkwriteModel built;
  built.charset = parseCharset(charset);
  try {
    onnx::Model model = onnx::Model::fromBytes(modelBytes);
    model.fixInput(0, {onnx::Dim::fixed(1), onnx::Dim::named("S"), onnx::Dim::fixed(10)}, onnx::ElementType::f32);
    built.plan = model.prepare();
  } catch (const onnx::Error& e) {
    return std::string(e.what());
  }
  if (!isBlank(lmJson)) {
    try {
      built.lm = CharLm::parse(lmJson);
    } catch (const CharLmError& e) {
      return std::string(e.what());
    }
  }
  return built;
}

namespace {

// Stroke of every frame among the non-empty strokes: the number of stroke ends before it.
std::vector<size_t> frameGroups(const tessary::FeatureRows& rows) {
  std::vector<size_t> groups(rows.rows);
  size_t ends = 0;
  for (size_t t = 0; t < rows.rows; ++t) {
    groups[t] = ends;
    if (rows.values[t * tessary::kFeatureDim + tessary::kFeatureDim - 1] >= 0.5) ++ends;
  }
  return groups;
}

}  // namespace

std::variant<bridge::Recognition, std::string> recognizeInk(const InkwriteModel& model,
                                                            const std::vector<bridge::InkPoint>& points,
                                                            const std::vector<uint32_t>& strokeLens,
                                                            BeamBuffers& buffers) {
  if (auto error = checkStrokeLens(points, strokeLens, true)) return *error;
  InkLayout ink;
  std::vector<tessary::Stroke> strokes;
  ink.strokes.reserve(strokeLens.size());
  strokes.reserve(strokeLens.size());
  auto next = points.begin();
  for (uint32_t n : strokeLens) {
    ink.strokes.emplace_back(next, next + n);
    next += n;
    tessary::Stroke& s = strokes.emplace_back();
    s.reserve(n);
    for (const auto& p : ink.strokes.back()) s.push_back({p.x, p.y, p.t});
  }

  tessary::FeatureRows rows = tessary::encode_strokes(strokes, tessary::EncoderParams{});
  const size_t frames = rows.rows;
  if (frames == 0) return bridge::Recognition{"", {}, 0};
  if (frames > UINT32_MAX) return std::string("too many feature frames");

  std::vector<float> input(rows.values.begin(), rows.values.end());
  onnx::Tensor logProbs;
  std::span<const float> values;
  try {
    std::vector<onnx::Tensor> outputs = model.plan->run(
        {onnx::Tensor::f32({1, static_cast<int64_t>(frames), static_cast<int64_t>(tessary::kFeatureDim)}, input)});
    if (outputs.empty()) return std::string("empty log_probs shape");
    logProbs = std::move(outputs.front());
    values = logProbs.f32();
  } catch (const onnx::Error& e) {
    return std::string(e.what());
  }
  // The runtime's tensors are dense row-major, so the layout needs no stride check.
  if (logProbs.shape().empty()) return std::string("empty log_probs shape");
  const size_t classes = static_cast<size_t>(logProbs.shape().back());
  if (classes > 0 && values.size() / classes < frames) {
    return "log_probs holds " + std::to_string(values.size()) + " values, fewer than " + std::to_string(frames) +
           " frames of " + std::to_string(classes) + " classes";
  }

  ink.frameGroup = frameGroups(rows);
  LogProbs lp{values.data(), classes > 0 ? frames : 0, classes};
  BestPath result = bestPathDecode(lp, model.charset, ink);
  if (model.lm) {
    applyBeamText(beamSearch(lp, model.charset, *model.lm, buffers).best, result);
    buffers.trim();
  }
  return bridge::Recognition{std::move(result.text), std::move(result.words), static_cast<uint32_t>(frames)};
}

}  // namespace plumo::recognition
