/*
 * Runs a Gemma decoder on the CPU with BLAS. GemmaConfig::fromJson checks the settings, the
 * constructor checks each weight's shape against them, and forward turns token ids into scores for
 * the next token. Within forward, each layer normalises its input, adds an attention result, then
 * adds a gated feed-forward result. Keys and values stay in the layers between calls, so a caller
 * runs a prompt once at offset 0 and then feeds new tokens at the following offsets. That cache is
 * changed without a lock here, so callers must not run forward on one model concurrently.
 */
#include "engine/services/gemma_model.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace plumo::services {

namespace {

using Json = nlohmann::json;

// Returns a reference into `j`, so the object must outlive its use.
const Json& key(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) throw GemmaError(std::string("config.json: \"") + name + "\" is missing");
  return *it;
}

size_t unsignedKey(const Json& j, const char* name) {
  const Json& v = key(j, name);
  if (!v.is_number_unsigned()) throw GemmaError(std::string("config.json: \"") + name + "\" is not an unsigned integer");
  return v.get<size_t>();
}

double numberKey(const Json& j, const char* name) {
  const Json& v = key(j, name);
  if (!v.is_number()) throw GemmaError(std::string("config.json: \"") + name + "\" is not a number");
  return v.get<double>();
}

// Absent and null both mean "no value"; another type is still an error.
std::optional<double> optionalNumber(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw GemmaError(std::string("config.json: \"") + name + "\" is not a number");
  return it->get<double>();
}

// C = A · Wᵀ with A [rows, k] and W [n, k], row-major.
void matmul(const float* a, size_t rows, size_t k, const float* w, size_t n, float* c) {
  // A single row is a matrix-vector product W · a, the case for each generated token. In both
  // branches beta is 0, so `c` is overwritten and need not be cleared, but it must not overlap the
  // inputs.
  if (rows == 1)
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(k), 1.f, w, static_cast<int>(k), a,
                1, 0.f, c, 1);
  else
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(n),
                static_cast<int>(k), 1.f, a, static_cast<int>(k), w, static_cast<int>(k), 0.f, c, static_cast<int>(n));
}

void addBias(float* x, size_t rows, const float* bias, size_t n) {
  // A null pointer stands for a model without this bias.
  if (!bias) return;
  for (size_t r = 0; r < rows; ++r)
    for (size_t i = 0; i < n; ++i) x[r * n + i] += bias[i];
}

// x / √(mean x² + eps) · (1 + w) over each run of n values.
void rmsNorm(const float* x, size_t rows, size_t n, const float* w, double eps, float* out) {
  // `out` may be `x` itself: the sum of a run is finished before its first value is written, and
  // each result needs only its own input. With eps 0 and zero weights, (3, 4) has mean square 12.5
  // and becomes about (0.849, 1.131).
  for (size_t r = 0; r < rows; ++r) {
    const float* in = x + r * n;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(in[i]) * in[i];
    auto inv = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(n) + eps));
    for (size_t i = 0; i < n; ++i) out[r * n + i] = in[i] * inv * (1.f + w[i]);
  }
}

// Rotary position encoding: value j is paired with value j + dim/2, and each pair is turned by
// position × freq[j]. With dim 4 the pairs are 0/2 and 1/3. Position 0 changes nothing, and a
// pair's length is kept apart from rounding.
void rotate(float* head, size_t dim, const std::vector<float>& freq, size_t position) {
  const size_t half = dim / 2;
  for (size_t j = 0; j < half; ++j) {
    double angle = static_cast<double>(position) * freq[j];
    auto c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
    float a = head[j], b = head[j + half];
    head[j] = a * c - b * s;
    head[j + half] = b * c + a * s;
  }
}

// Squeezes x into the range from -cap to cap and leaves small values almost unchanged: with cap
// 30, 3 becomes about 2.99 and 30 about 22.8.
float softcap(float x, double cap) { return static_cast<float>(cap * std::tanh(x / cap)); }

size_t product(size_t a, size_t b, const char* what) {
  // Dividing the limit instead of multiplying first means the test itself cannot overflow. A
  // product of exactly 2^40 still passes.
  if (b != 0 && a > (size_t{1} << 40) / b) throw GemmaError(std::string("config.json: ") + what + " is too large");
  return a * b;
}

}  // namespace

// Reads and checks all settings before returning, so the constructor and forward can divide, index
// and size buffers by them without testing again.
GemmaConfig GemmaConfig::fromJson(const Json& given) {
  if (!given.is_object()) throw GemmaError("config.json: not a JSON object");
  Json j = given;
  // The underscored spelling wins when both are present. `given` is const, hence the copy.
  if (j.contains("_sliding_window_pattern")) j["sliding_window_pattern"] = j["_sliding_window_pattern"];
  GemmaConfig c;
  const Json& bias = key(j, "attention_bias");
  if (!bias.is_boolean()) throw GemmaError("config.json: \"attention_bias\" is not a boolean");
  c.attentionBias = bias.get<bool>();
  c.headDim = unsignedKey(j, "head_dim");
  const Json& act = key(j, "hidden_activation");
  if (!act.is_string()) throw GemmaError("config.json: \"hidden_activation\" is not a text");
  c.hiddenSize = unsignedKey(j, "hidden_size");
  c.intermediateSize = unsignedKey(j, "intermediate_size");
  c.numHeads = unsignedKey(j, "num_attention_heads");
  c.numLayers = unsignedKey(j, "num_hidden_layers");
  c.numKvHeads = unsignedKey(j, "num_key_value_heads");
  c.rmsNormEps = numberKey(j, "rms_norm_eps");
  c.ropeTheta = numberKey(j, "rope_theta");
  c.ropeLocalBase = numberKey(j, "rope_local_base_freq");
  c.vocabSize = unsignedKey(j, "vocab_size");
  c.finalSoftcap = optionalNumber(j, "final_logit_softcapping");
  c.attnSoftcap = optionalNumber(j, "attn_logit_softcapping");
  c.queryPreAttnScalar = unsignedKey(j, "query_pre_attn_scalar");
  c.slidingWindow = unsignedKey(j, "sliding_window");
  c.slidingWindowPattern = unsignedKey(j, "sliding_window_pattern");
  c.maxPositions = unsignedKey(j, "max_position_embeddings");

  // Values that would divide by zero, index out of range or leave the maths undefined.
  for (auto [name, value] : {std::pair{"head_dim", c.headDim}, {"hidden_size", c.hiddenSize},
                             {"intermediate_size", c.intermediateSize}, {"num_attention_heads", c.numHeads},
                             {"num_hidden_layers", c.numLayers}, {"num_key_value_heads", c.numKvHeads},
                             {"vocab_size", c.vocabSize}, {"query_pre_attn_scalar", c.queryPreAttnScalar},
                             {"sliding_window", c.slidingWindow}, {"sliding_window_pattern", c.slidingWindowPattern},
                             {"max_position_embeddings", c.maxPositions}})
    if (value == 0) throw GemmaError(std::string("config.json: \"") + name + "\" must not be 0");
  // Each key/value head serves an equal group of query heads: 8 heads over 2 give groups of 4. It
  // also keeps num_key_value_heads × head_dim no larger than the product checked below.
  if (c.numHeads % c.numKvHeads != 0)
    throw GemmaError("config.json: num_attention_heads " + std::to_string(c.numHeads) +
                     " is not a multiple of num_key_value_heads " + std::to_string(c.numKvHeads));
  // rotate splits a head into two halves, which an odd size would not allow.
  if (c.headDim % 2 != 0) throw GemmaError("config.json: head_dim " + std::to_string(c.headDim) + " is odd");
  // Written as negated comparisons so that NaN, for which each comparison is false, is refused
  // too.
  if (!(c.rmsNormEps >= 0) || !(c.ropeTheta > 0) || !(c.ropeLocalBase > 0))
    throw GemmaError("config.json: rms_norm_eps, rope_theta or rope_local_base_freq is out of range");
  for (const auto& cap : {c.finalSoftcap, c.attnSoftcap})
    if (cap && !(*cap > 0)) throw GemmaError("config.json: a soft cap must be above 0");
  const std::string a = act.get<std::string>();
  if (a == "gelu_pytorch_tanh") c.activation = Activation::geluTanh;
  else if (a == "gelu") c.activation = Activation::gelu;
  else throw GemmaError("config.json: hidden_activation " + a + " is not supported");
  // Order matters: once this product is known to be bounded, the last check can multiply the same
  // two numbers without overflow.
  product(c.numHeads, c.headDim, "num_attention_heads × head_dim");
  product(c.hiddenSize, c.intermediateSize, "hidden_size × intermediate_size");
  product(c.hiddenSize, c.vocabSize, "hidden_size × vocab_size");
  product(c.hiddenSize, c.numHeads * c.headDim, "hidden_size × num_attention_heads × head_dim");
  return c;
}

// Fetches every tensor the configured layers need, so a missing or misshapen weight fails at load
// time and not in the middle of a run. The row-major shapes are [outputs, inputs], as matmul
// expects.
GemmaModel::GemmaModel(const GemmaConfig& config, Safetensors weights) : config_(config), weights_(std::move(weights)) {
  // As the inference layer has it: calls arrive on the bridge pool's threads, so each product runs
  // on the calling thread instead of waking OpenBLAS's own threads per small product.
  static const bool singleThreaded = (openblas_set_num_threads(1), true);
  (void)singleThreaded;
  const GemmaConfig& c = config_;
  // The shape is compared before the data is taken, because forward indexes by the config's sizes
  // alone. Safetensors errors are rethrown as GemmaError, keeping one error type for weight
  // problems.
  auto take = [&](const std::string& name, std::vector<uint64_t> want) {
    if (!weights_.contains(name)) throw GemmaError(name + ": missing from the weight file");
    if (weights_.shape(name) != want)
      throw GemmaError(name + ": shape " + shapeText(weights_.shape(name)) + ", expected " + shapeText(want));
    try {
      return weights_.f32(name).data;
    } catch (const SafetensorsError& e) {
      throw GemmaError(e.what());
    }
  };
  const uint64_t h = c.hiddenSize, qDim = c.numHeads * c.headDim, kvDim = c.numKvHeads * c.headDim,
                 inter = c.intermediateSize, hd = c.headDim;
  embed_ = take("model.embed_tokens.weight", {c.vocabSize, h});
  finalNorm_ = take("model.norm.weight", {h});
  // Without an output matrix of its own, the model scores tokens with the embedding table, which
  // has the same shape.
  lmHead_ = weights_.contains("lm_head.weight") ? take("lm_head.weight", {c.vocabSize, h}) : embed_;
  layers_.resize(c.numLayers);
  for (size_t i = 0; i < c.numLayers; ++i) {
    const std::string p = "model.layers." + std::to_string(i) + ".";
    Layer& l = layers_[i];
    l.inputNorm = take(p + "input_layernorm.weight", {h});
    l.q = take(p + "self_attn.q_proj.weight", {qDim, h});
    l.k = take(p + "self_attn.k_proj.weight", {kvDim, h});
    l.v = take(p + "self_attn.v_proj.weight", {kvDim, h});
    l.o = take(p + "self_attn.o_proj.weight", {h, qDim});
    if (c.attentionBias) {
      l.qBias = take(p + "self_attn.q_proj.bias", {qDim});
      l.kBias = take(p + "self_attn.k_proj.bias", {kvDim});
      l.vBias = take(p + "self_attn.v_proj.bias", {kvDim});
      l.oBias = take(p + "self_attn.o_proj.bias", {h});
    }
    l.qNorm = take(p + "self_attn.q_norm.weight", {hd});
    l.kNorm = take(p + "self_attn.k_norm.weight", {hd});
    l.postAttnNorm = take(p + "post_attention_layernorm.weight", {h});
    l.preFfNorm = take(p + "pre_feedforward_layernorm.weight", {h});
    l.postFfNorm = take(p + "post_feedforward_layernorm.weight", {h});
    l.gate = take(p + "mlp.gate_proj.weight", {inter, h});
    l.up = take(p + "mlp.up_proj.weight", {inter, h});
    l.down = take(p + "mlp.down_proj.weight", {h, inter});
  }
  // One frequency per rotated pair, falling from 1. With head_dim 4 and a base of 10000 the
  // exponents are 0 and 0.5, giving 1 and 0.01. Both bases are prepared because global and sliding
  // layers use different ones.
  for (size_t j = 0; j < c.headDim / 2; ++j) {
    double e = static_cast<double>(2 * j) / static_cast<double>(c.headDim);
    globalFreq_.push_back(static_cast<float>(1.0 / std::pow(c.ropeTheta, e)));
    localFreq_.push_back(static_cast<float>(1.0 / std::pow(c.ropeLocalBase, e)));
  }
}

// Scores each query against the cached keys up to its own position and writes the weighted sum of
// the values to `out`. Expects forward to have stored this call's keys and values already, since a
// token also attends to itself.
void GemmaModel::attention(Layer& layer, size_t index, const float* q, size_t count, size_t offset, float* out) const {
  const GemmaConfig& c = config_;
  const size_t hd = c.headDim, kvDim = c.numKvHeads * hd, group = c.numHeads / c.numKvHeads;
  const bool sliding = !c.globalLayer(index);
  const auto scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(c.queryPreAttnScalar)));
  std::vector<float> scores(offset + count);
  for (size_t t = 0; t < count; ++t) {
    const size_t pos = offset + t;
    // A sliding layer sees the last slidingWindow positions, including the current one. With a
    // window of 4, position 3 starts at 0 and position 6 at 3, covering 3 to 6. Comparing before
    // subtracting keeps the unsigned result from wrapping.
    const size_t first = sliding && pos + 1 > c.slidingWindow ? pos + 1 - c.slidingWindow : 0;
    for (size_t head = 0; head < c.numHeads; ++head) {
      const float* qh = q + (t * c.numHeads + head) * hd;
      // With 4 heads and 2 key/value heads, group is 2: heads 0 and 1 read key/value head 0, heads
      // 2 and 3 read head 1.
      const size_t kvHead = head / group;
      float best = -INFINITY;
      for (size_t s = first; s <= pos; ++s) {
        const float* kh = layer.keys.data() + s * kvDim + kvHead * hd;
        float dot = 0;
        for (size_t i = 0; i < hd; ++i) dot += qh[i] * kh[i];
        dot *= scale;
        if (c.attnSoftcap) dot = softcap(dot, *c.attnSoftcap);
        scores[s] = dot;
        best = std::max(best, dot);
      }
      float total = 0;
      // Softmax with the largest score subtracted first: its exponential is then 1, so large
      // scores cannot overflow and the total cannot underflow to 0.
      for (size_t s = first; s <= pos; ++s) total += scores[s] = std::exp(scores[s] - best);
      float* oh = out + (t * c.numHeads + head) * hd;
      std::fill(oh, oh + hd, 0.f);
      for (size_t s = first; s <= pos; ++s) {
        const float w = scores[s] / total;
        const float* vh = layer.values.data() + s * kvDim + kvHead * hd;
        for (size_t i = 0; i < hd; ++i) oh[i] += w * vh[i];
      }
    }
  }
}

// Runs `tokens` at positions offset, offset + 1 and so on, and returns one score per vocabulary
// entry for the token after the last one. An offset below the cached count rewinds: with 10
// positions cached and offset 7, positions 7 and up are written anew.
std::vector<float> GemmaModel::forward(std::span<const uint32_t> tokens, size_t offset) {
  const GemmaConfig& c = config_;
  const size_t n = tokens.size(), h = c.hiddenSize, hd = c.headDim, qDim = c.numHeads * hd,
               kvDim = c.numKvHeads * hd, inter = c.intermediateSize;
  if (n == 0) throw GemmaError("no tokens to run");
  // A gap would let attention read keys and values that no run had written.
  if (offset > cached_) throw GemmaError("position " + std::to_string(offset) + " is past the cached positions");
  if (offset + n > c.maxPositions)
    throw GemmaError("positions up to " + std::to_string(offset + n) + " pass max_position_embeddings " +
                     std::to_string(c.maxPositions));
  for (uint32_t id : tokens)
    if (id >= c.vocabSize)
      throw GemmaError("token id " + std::to_string(id) + " is beyond the embedding's " + std::to_string(c.vocabSize) +
                       " rows");
  cached_ = std::min(cached_, offset);  // a failure below leaves no half-written positions counted

  // Work buffers shared by all layers; each layer overwrites them, and only `x` carries a result
  // from one layer to the next.
  std::vector<float> x(n * h), y(n * h), q(n * qDim), k(n * kvDim), v(n * kvDim), att(n * qDim), gate(n * inter),
      up(n * inter);
  const auto scale = static_cast<float>(std::sqrt(static_cast<double>(h)));
  for (size_t t = 0; t < n; ++t)
    for (size_t i = 0; i < h; ++i) x[t * h + i] = embed_[tokens[t] * h + i] * scale;

  for (size_t li = 0; li < layers_.size(); ++li) {
    Layer& l = layers_[li];
    // Must follow the same globalLayer test as attention, so that a layer's rotation base and its
    // window belong together.
    const std::vector<float>& freq = c.globalLayer(li) ? globalFreq_ : localFreq_;
    rmsNorm(x.data(), n, h, l.inputNorm, c.rmsNormEps, y.data());
    matmul(y.data(), n, h, l.q, qDim, q.data());
    matmul(y.data(), n, h, l.k, kvDim, k.data());
    matmul(y.data(), n, h, l.v, kvDim, v.data());
    addBias(q.data(), n, l.qBias, qDim);
    addBias(k.data(), n, l.kBias, kvDim);
    addBias(v.data(), n, l.vBias, kvDim);
    // Here a run is one head, not a whole token, so every head is normalised by itself. This comes
    // before the rotation.
    rmsNorm(q.data(), n * c.numHeads, hd, l.qNorm, c.rmsNormEps, q.data());
    rmsNorm(k.data(), n * c.numKvHeads, hd, l.kNorm, c.rmsNormEps, k.data());
    // Positions are absolute, so a token gets the same angle whether it arrives with the prompt or
    // alone. Values are not rotated; only the query-key match depends on position.
    for (size_t t = 0; t < n; ++t) {
      for (size_t head = 0; head < c.numHeads; ++head) rotate(&q[(t * c.numHeads + head) * hd], hd, freq, offset + t);
      for (size_t head = 0; head < c.numKvHeads; ++head) rotate(&k[(t * c.numKvHeads + head) * hd], hd, freq, offset + t);
    }
    // The cache only grows. After a rewind, old entries may remain past the new end, but attention
    // stops at the current position and later runs overwrite them before reading.
    if (l.keys.size() < (offset + n) * kvDim) {
      l.keys.resize((offset + n) * kvDim);
      l.values.resize((offset + n) * kvDim);
    }
    std::copy(k.begin(), k.end(), l.keys.begin() + static_cast<ptrdiff_t>(offset * kvDim));
    std::copy(v.begin(), v.end(), l.values.begin() + static_cast<ptrdiff_t>(offset * kvDim));
    attention(l, li, q.data(), n, offset, att.data());
    matmul(att.data(), n, qDim, l.o, h, y.data());
    addBias(y.data(), n, l.oBias, h);
    rmsNorm(y.data(), n, h, l.postAttnNorm, c.rmsNormEps, y.data());
    // The layer's input is kept in `x` and the attention result added to it; the feed-forward half
    // below does the same.
    for (size_t i = 0; i < n * h; ++i) x[i] += y[i];

    rmsNorm(x.data(), n, h, l.preFfNorm, c.rmsNormEps, y.data());
    matmul(y.data(), n, h, l.gate, inter, gate.data());
    matmul(y.data(), n, h, l.up, inter, up.data());
    // The gate passes through tanh-based or erf-based GELU and then scales `up` value by value.
    // The product reuses the gate buffer.
    for (size_t i = 0; i < n * inter; ++i) {
      const float g = gate[i];
      const float a = c.activation == GemmaConfig::Activation::geluTanh
                          ? 0.5f * g * (1.f + std::tanh(0.7978845608028654f * (g + 0.044715f * g * g * g)))
                          : 0.5f * g * (1.f + std::erf(g * 0.7071067811865476f));
      gate[i] = a * up[i];
    }
    matmul(gate.data(), n, inter, l.down, h, y.data());
    rmsNorm(y.data(), n, h, l.postFfNorm, c.rmsNormEps, y.data());
    for (size_t i = 0; i < n * h; ++i) x[i] += y[i];
  }
  // Set only after the last layer, when every layer holds keys and values for these positions.
  cached_ = offset + n;

  std::vector<float> last(h), logits(c.vocabSize);
  // Only the last token's row is normalised and scored, so a long prompt costs one product with
  // the vocabulary matrix, not one per token.
  rmsNorm(x.data() + (n - 1) * h, 1, h, finalNorm_, c.rmsNormEps, last.data());
  matmul(last.data(), 1, h, lmHead_, c.vocabSize, logits.data());
  if (c.finalSoftcap)
    for (float& s : logits) s = softcap(s, *c.finalSoftcap);
  return logits;
}

}  // namespace plumo::services
