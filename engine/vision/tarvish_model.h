// Tarvish, the text-to-ink generator: its model directory (tokenizer.json, meta.json and the
// memory, prefill and step graphs, each prepared once at load) and the generation over it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/onnx/onnx_model.h"
#include "engine/text/tokenizer_json.h"
#include "engine/vision/image_codec.h"
#include "engine/vision/svg_tokens.h"

namespace plumo::vision {

struct TarvishMeta {
  uint64_t n_layer = 0, n_head = 0, head_dim = 0, vocab_size = 0, max_positions = 0;
  int64_t bos = 0, eos = 0, svg = 0;
  uint64_t max_new_tokens = 0;
};

// meta.json: an object with the nine keys (others ignored, none twice) or the nine values as an
// array in that order. Throws VisionError naming the key, line and column.
TarvishMeta parse_tarvish_meta(std::string_view json);

struct TarvishGraphs {
  std::shared_ptr<const onnx::Plan> memory, prefill, step;
  TarvishMeta meta;
};

// Immutable once loaded; generations only run its plans.
class TarvishModel {
 public:
  // Throws TokenizerError, VisionError or onnx::Error with the message the caller reports.
  static TarvishModel load(const std::string& dir);

  // Strokes in the unit square, y downward; throws VisionError or onnx::Error.
  std::vector<InkStroke> generate(std::string_view text, std::string_view lang, float height_fraction) const;
  // The whole token sequence, from bos and svg to the last token chosen.
  std::vector<int64_t> generateTokens(std::string_view text, std::string_view lang, float height_fraction) const;

  const TarvishGraphs& graphs() const { return graphs_; }

 private:
  TarvishModel(text::TokenizerJson tokenizer, TarvishGraphs graphs)
      : tokenizer_(std::move(tokenizer)), graphs_(std::move(graphs)) {}
  text::TokenizerJson tokenizer_;
  TarvishGraphs graphs_;
};

// The height fraction a text image allows: a wide word asks for a low line, none for more than 0.85.
float cap_height_fraction(const GrayImage& image, float height_fraction);

// The index of the greatest of the last row's scores (later index on ties); throws for scalars.
int64_t choose_token(const onnx::Tensor& logits);

}  // namespace plumo::vision
