// Our Gemma 3 text decoder: weights from a safetensors file, OpenBLAS for the products, one
// key/value cache per layer. A forward pass takes tokens at a position offset and gives the
// next-token scores of the last one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/services/safetensors.h"

namespace plumo::services {

class GemmaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GemmaConfig {
  bool attentionBias = false;
  size_t headDim = 0, hiddenSize = 0, intermediateSize = 0, numHeads = 0, numLayers = 0, numKvHeads = 0,
         vocabSize = 0, queryPreAttnScalar = 0, slidingWindow = 0, slidingWindowPattern = 0, maxPositions = 0;
  double rmsNormEps = 0, ropeTheta = 0, ropeLocalBase = 0;
  std::optional<double> finalSoftcap, attnSoftcap;
  enum class Activation { geluTanh, gelu } activation = Activation::geluTanh;

  // The keys of config.json ("_sliding_window_pattern" wins over "sliding_window_pattern");
  // throws GemmaError naming a missing or ill-typed key or a value the decoder cannot run.
  static GemmaConfig fromJson(const nlohmann::json& j);
  bool globalLayer(size_t layer) const { return (layer + 1) % slidingWindowPattern == 0; }
};

class GemmaModel {
 public:
  // Throws GemmaError naming a tensor that is missing or has another shape than the config implies.
  GemmaModel(const GemmaConfig& config, Safetensors weights);

  const GemmaConfig& config() const { return config_; }
  void clear() { cached_ = 0; }
  // Scores of the token after the last of `tokens`, which take the positions offset, offset + 1, …;
  // the cache keeps positions below offset. Throws GemmaError for an id past the embedding or a
  // position past max_position_embeddings.
  std::vector<float> forward(std::span<const uint32_t> tokens, size_t offset);

 private:
  struct Layer {
    const float *inputNorm, *q, *k, *v, *o, *qBias = nullptr, *kBias = nullptr, *vBias = nullptr, *oBias = nullptr;
    const float *qNorm, *kNorm, *postAttnNorm, *preFfNorm, *postFfNorm, *gate, *up, *down;
    std::vector<float> keys, values;  // [positions, kv heads × head dim]
  };
  void attention(Layer& layer, size_t index, const float* q, size_t count, size_t offset, float* out) const;

  GemmaConfig config_;
  Safetensors weights_;
  const float *embed_ = nullptr, *finalNorm_ = nullptr, *lmHead_ = nullptr;
  std::vector<Layer> layers_;
  std::vector<float> globalFreq_, localFreq_;  // rotation speed of each of head_dim / 2 pairs
  size_t cached_ = 0;
};

}  // namespace plumo::services
