/*
 * Turns a tokenizer JSON document into a table of tokens indexed by id, and decoder ids back into
 * text. Parsing refuses a document whose ids leave a gap or repeat, so decoding can index the
 * table directly. Decoding gathers raw bytes over the whole sequence and repairs the UTF-8 once at
 * the end.
 */
#include "engine/recognition/ink_vocab.h"

#include <nlohmann/json.hpp>

#include "engine/recognition/text_util.h"

namespace plumo::recognition {

std::variant<RecognitionVocabulary, std::string> RecognitionVocabulary::parse(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return std::string("vocab is not JSON: ") + e.what();
  }
  if (doc.is_object()) {
    auto added = doc.find("added_tokens");
    if (added != doc.end() && added->is_array() && !added->empty())
      return "vocab has " + std::to_string(added->size()) +
             " added_tokens, which the dense-slot convention does not cover";
  }
  const nlohmann::json* vocab = nullptr;
  if (doc.is_object()) {
    auto model = doc.find("model");
    if (model != doc.end() && model->is_object()) {
      auto v = model->find("vocab");
      if (v != model->end() && v->is_object()) vocab = &*v;
    }
  }
  if (!vocab) return std::string("vocab has no model.vocab object");

  const size_t n = vocab->size();
  RecognitionVocabulary out;
  out.tokens_.resize(n);
  std::vector<bool> seen(n, false);
  // The object's members come in byte order of their names.
  for (auto it = vocab->begin(); it != vocab->end(); ++it) {
    if (!it->is_number_unsigned()) return "id for " + nlohmann::json(it.key()).dump() + " is not a number";
    const uint64_t id = it->get<uint64_t>();
    // Together with the duplicate test this makes the n ids exactly 0 to n - 1, so no slot stays
    // unfilled: three tokens with ids 0, 1 and 3 fail here at 3.
    if (id >= n)
      return "id " + std::to_string(id) + " is outside a " + std::to_string(n) +
             "-token vocabulary \u2014 ids must be dense from 0";
    if (seen[id]) return "id " + std::to_string(id) + " appears twice";
    seen[id] = true;
    out.tokens_[id] = decodeUtf8(it.key());
  }
  return out;
}

std::string RecognitionVocabulary::decode(std::span<const int64_t> ids) const {
  std::string bytes;
  bytes.reserve(ids.size() * 2);
  for (int64_t id : ids) {
    // Slot 0 is pad, so slot k reads token k - 1; with 100 tokens, ids 101 and 102 (start and end)
    // are skipped here.
    if (id <= 0 || static_cast<uint64_t>(id) > tokens_.size()) continue;
    for (char32_t c : tokens_[static_cast<size_t>(id) - 1]) {
      // A character outside the byte-level alphabet stands for no byte and is dropped.
      auto b = byteLevelChars().find(c);
      if (b != byteLevelChars().end()) bytes.push_back(static_cast<char>(b->second));
    }
  }
  // Repair waits until the bytes are joined, since one character's UTF-8 bytes may be spread over
  // several tokens.
  return repairUtf8(bytes);
}

}  // namespace plumo::recognition
