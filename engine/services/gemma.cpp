/*
 * Holds one loaded language model for the process and continues prompts with it. gemma_load builds
 * a complete state from a model directory and swaps it into the slot; gemma_complete then runs the
 * model greedily, one token at a time, until an end token, a line feed or the token limit. Both
 * take the same mutex, so a completion never sees its model replaced midway, and completions run
 * one after another.
 */
#include "engine/services/gemma.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/bridge/ops.h"

namespace plumo::services {

namespace {

std::mutex slotLock;
std::unique_ptr<GemmaState> slot;  // guarded by slotLock

// `s` without its trailing Unicode white space.
std::string trimEnd(std::string s) {
  int32_t end = static_cast<int32_t>(s.size());
  while (end > 0) {
    int32_t at = end;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
    // U8_PREV gives a negative value for malformed UTF-8, so trimming stops there and keeps those
    // bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  s.resize(static_cast<size_t>(end));
  return s;
}

std::string cutAtLineFeed(std::string s) {
  auto lf = s.find('\n');
  if (lf != std::string::npos) s.resize(lf);
  return s;
}

}  // namespace

GemmaState gemmaRead(const std::string& dir) {
  std::ifstream in(dir + "/config.json", std::ios::binary);
  if (!in) throw std::runtime_error(dir + "/config.json: " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json config;
  try {
    config = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(e.what());
  }
  GemmaConfig c = GemmaConfig::fromJson(config);
  auto tokenizer = text::TokenizerJson::fromFile(dir + "/tokenizer.json", text::TokenizerJson::Use::encode);
  // With neither token in the vocabulary `end` stays empty, and a completion stops only at a line
  // feed or the limit.
  std::optional<uint32_t> end = tokenizer.tokenId("<eos>");
  if (!end) end = tokenizer.tokenId("<end_of_turn>");
  auto weights = Safetensors::open(dir + "/model.safetensors");
  return GemmaState{GemmaModel(c, std::move(weights)), std::move(tokenizer), end};
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

Outcome<void> gemma_load(Text model_dir) {
  std::unique_ptr<services::GemmaState> next;
  try {
    // The slow reading happens before the lock is taken, so completions can go on with the old
    // model. If it throws, the slot keeps what it had.
    next = std::make_unique<services::GemmaState>(services::gemmaRead(model_dir));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::unique_ptr<services::GemmaState> old;
  {
    std::lock_guard lock(services::slotLock);
    old = std::exchange(services::slot, std::move(next));
  }
  return {};  // the old model is released here, outside the lock
}

Outcome<Text> gemma_complete(Text prompt, uint32_t max_tokens) {
  std::lock_guard lock(services::slotLock);
  if (!services::slot) return fail("gemma model not loaded");
  services::GemmaState& s = *services::slot;
  prompt = services::trimEnd(std::move(prompt));
  if (prompt.empty()) return Text();
  try {
    s.model.clear();
    std::vector<uint32_t> tokens = s.tokenizer.encode(prompt, true);
    const size_t limit = s.model.config().maxPositions;
    // Prompt and the whole allowance must fit: with a limit of 2048, 2000 prompt tokens and
    // max_tokens 100 are refused, even if the answer would have ended early.
    if (tokens.size() + max_tokens > limit)
      return fail("prompt too long: " + std::to_string(tokens.size()) + " tokens, the model takes " +
                  std::to_string(limit));
    std::vector<uint32_t> generated;
    for (uint32_t i = 0; i < max_tokens; ++i) {
      // The first step runs the whole prompt; later steps run only the newest token, as the
      // earlier positions are cached. After a 5-token prompt, the second step passes the sixth
      // token at offset 5.
      std::vector<float> scores =
          i == 0 ? s.model.forward(tokens, 0) : s.model.forward(std::span(tokens).last(1), tokens.size() - 1);
      auto next = static_cast<uint32_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
      if (s.endToken && next == *s.endToken) break;
      tokens.push_back(next);
      generated.push_back(next);
      // The whole answer is decoded again each step, since a line feed may sit inside a longer
      // token. Text after it is cut off below.
      if (s.tokenizer.decode(generated, true).find('\n') != std::string::npos) break;
    }
    return services::trimEnd(services::cutAtLineFeed(s.tokenizer.decode(generated, true)));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace plumo::bridge::ops
