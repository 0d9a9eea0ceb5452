// The CTC text reader: what it keeps loaded (model plan, character set, optional language model),
// how that is built from the app's three inputs, and one recognition with it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/bridge/records.h"
#include "engine/onnx/onnx_model.h"
#include "engine/recognition/char_lm.h"
#include "engine/recognition/ctc_decode.h"

namespace plumo::recognition {

struct InkwriteModel {
  std::u32string charset;  // class k >= 1 is entry k - 1; class 0 is the blank
  std::shared_ptr<const onnx::Plan> plan;
  std::optional<CharLm> lm;
};

// Labels of a character-set text: every character, minus the CR/LF run at its very end.
std::u32string parseCharset(std::string_view text);

// Builds a recogniser; the error text when a step fails.
std::variant<InkwriteModel, std::string> buildInkwrite(std::span<const uint8_t> modelBytes, std::string_view charset,
                                                       std::string_view lmJson);

// `buffers` is the beam search's memory, shared by the recognitions that run one at a time.
std::variant<bridge::Recognition, std::string> recognizeInk(const InkwriteModel& model,
                                                            const std::vector<bridge::InkPoint>& points,
                                                            const std::vector<uint32_t>& strokeLens,
                                                            BeamBuffers& buffers);

}  // namespace plumo::recognition
