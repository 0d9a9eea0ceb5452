// Text to ink: the text image and ids go through the memory graph once, then the prefill and step
// graphs pick the most likely token one at a time with the key/value cache carried along.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/vision/tarvish_model.h"
#include "engine/vision/text_image.h"

namespace plumo::vision {

namespace {

// Longer texts lose their later ids, though the image is still rendered from the whole text.
constexpr size_t kMaxTextIds = 32;

// IEEE total order: negative values sort below positive ones, NaNs by sign at the ends.
int32_t totalOrderKey(float f) {
  // Flipping the low 31 bits of a negative float reverses its order by magnitude. -0.0 becomes -1,
  // just below the 0 of +0.0.
  int32_t bits = std::bit_cast<int32_t>(f);
  return bits < 0 ? bits ^ INT32_MAX : bits;
}

}  // namespace

// Lowers the requested fraction for wide ink and never raises it. Ink of 800 × 100 is capped at
// 0.12, while square ink meets the 0.85 limit. With almost no ink the request stands.
float cap_height_fraction(const GrayImage& image, float height_fraction) {
  const InkBox ink = ink_box(image, 200);
  if (ink.count <= 2) return height_fraction;
  const auto w = static_cast<float>(ink.width()), h = static_cast<float>(ink.height());
  const float cap = std::min(0.85f, 0.96f * h / std::max(w, 0.001f));
  return std::min(height_fraction, cap);
}

int64_t choose_token(const onnx::Tensor& logits) {
  std::span<const float> all = logits.f32();
  if (logits.rank() == 0) throw VisionError("scalar logits");
  const auto v = static_cast<size_t>(logits.shape().back());
  if (v == 0 || all.size() < v) return 0;
  // The last v values belong to the last position, the one that predicts the next token; the
  // prefill may return several rows.
  std::span<const float> row = all.last(v);
  size_t best = 0;
  for (size_t i = 1; i < v; ++i)
    if (totalOrderKey(row[i]) >= totalOrderKey(row[best])) best = i;
  return static_cast<int64_t>(best);
}

std::vector<InkStroke> TarvishModel::generate(std::string_view text, std::string_view lang,
                                              float height_fraction) const {
  return svg_to_strokes(tokens_to_svg(generateTokens(text, lang, height_fraction)));
}

std::vector<int64_t> TarvishModel::generateTokens(std::string_view text, std::string_view lang,
                                                  float height_fraction) const {
  const TarvishMeta& meta = graphs_.meta;
  GrayImage image = render_text_image(text, lang);
  const float fraction = cap_height_fraction(image, height_fraction);

  std::vector<uint32_t> encoded;
  try {
    encoded = tokenizer_.encode(text, false);
  } catch (const std::exception& e) {
    // Rethrown as VisionError, the type the other failures here use, so callers need to catch just
    // one.
    throw VisionError(std::string("encode: ") + e.what());
  }
  std::vector<int64_t> ids(encoded.begin(),
                           encoded.begin() + static_cast<ptrdiff_t>(std::min(encoded.size(), kMaxTextIds)));
  const auto n = static_cast<int64_t>(ids.size());
  // All ones, since a batch of one text has no padding.
  const std::vector<int64_t> mask(ids.size(), 1);

  std::vector<onnx::Tensor> memory = graphs_.memory->run({
      onnx::Tensor::f32({1, 3, kTextImageSize, kTextImageSize}, text_image_to_tensor(image)),
      onnx::Tensor::i64({1, n}, ids),
      onnx::Tensor::i64({1, n}, mask),
      onnx::Tensor::f32({1}, std::span<const float>(&fraction, 1)),
  });
  if (memory.size() < 2)
    throw VisionError("the memory graph gives " + std::to_string(memory.size()) + " outputs, not 2");

  const auto L = static_cast<int64_t>(meta.n_layer), H = static_cast<int64_t>(meta.n_head),
             D = static_cast<int64_t>(meta.head_dim);
  // The prefill takes these two tokens at positions 0 and 1 with a cache of length 0 in inputs 2
  // and 3.
  std::vector<int64_t> sequence{meta.bos, meta.svg};
  // Inputs 4 and 5 stay the memory graph's own tensors for every run: tensors share their buffers.
  std::vector<onnx::Tensor> inputs{onnx::Tensor::i64({2}, sequence),
                                   onnx::Tensor::i64({2}, std::vector<int64_t>{0, 1}),
                                   onnx::Tensor(onnx::ElementType::f32, {L, H, 0, D}),
                                   onnx::Tensor(onnx::ElementType::f32, {L, H, 0, D}),
                                   std::move(memory[0]),
                                   std::move(memory[1])};
  // Each run swaps the returned cache into inputs 2 and 3 for the following one, so runs must
  // follow token order, without repeats. Callers set inputs 0 and 1 beforehand.
  auto runOnce = [&](const onnx::Plan& plan) {
    std::vector<onnx::Tensor> out = plan.run(inputs);
    if (out.size() < 3) throw VisionError("a decoder graph gives " + std::to_string(out.size()) + " outputs, not 3");
    inputs[2] = std::move(out[1]);
    inputs[3] = std::move(out[2]);
    return choose_token(out[0]);
  };
  int64_t next = runOnce(*graphs_.prefill);
  // The token is appended before the stop test, so an eos stays in the result. max_positions
  // counts the two starting tokens, max_new_tokens does not: with max_positions 4, two new tokens
  // fit.
  for (uint64_t appended = 0; appended < meta.max_new_tokens;) {
    sequence.push_back(next);
    ++appended;
    if (next == meta.eos || sequence.size() >= meta.max_positions || appended >= meta.max_new_tokens) break;
    // The index of the token just appended: the first new one makes the size 3 and sits at
    // position 2. Earlier tokens are present through the cache, so one id is enough.
    const int64_t position = static_cast<int64_t>(sequence.size()) - 1;
    inputs[0] = onnx::Tensor::i64({1}, std::span<const int64_t>(&next, 1));
    inputs[1] = onnx::Tensor::i64({1}, std::span<const int64_t>(&position, 1));
    next = runOnce(*graphs_.step);
  }
  return sequence;
}

}  // namespace plumo::vision
