// JSON form: {"order": n, "vocab": [...], "counts": {context: {char: count}}}; other keys ignored.
#include "engine/recognition/char_lm.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "engine/recognition/text_util.h"

namespace plumo::recognition {

CharLm CharLm::parse(std::string_view text) {
  nlohmann::json doc;  // not ordered_json: its inserts are linear, quadratic over a large counts object
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw CharLmError(e.what());
  }
  CharLm lm;
  if (!doc.is_object()) throw CharLmError("char_lm: no counts");
  if (auto it = doc.find("order"); it != doc.end() && it->is_number_unsigned()) lm.order_ = it->get<uint64_t>();
  if (auto it = doc.find("vocab"); it != doc.end() && it->is_array()) lm.vocab_ = it->size();
  auto counts = doc.find("counts");
  if (counts == doc.end() || !counts->is_object()) throw CharLmError("char_lm: no counts");
  // A bad row is left out, so one damaged entry does not disable the reader; a file with rows but
  // none usable still fails.
  size_t badRows = 0;
  std::string firstBad;
  auto skip = [&](const std::string& context) {
    if (badRows++ == 0) firstBad = context;
  };
  for (const auto& [context, value] : counts->items()) {
    if (!value.is_object()) {
      skip(context);
      continue;
    }
    Row row;
    for (const auto& [key, count] : value.items()) {
      if (key.empty()) continue;
      char32_t c = decodeUtf8(key).front();
      double n = count.is_number() ? count.get<double>() : 0.0;
      row.counts[c] = n;
      row.total += n;
    }
    // The interpolation divides by total + distinct characters; a row where that is zero (an empty
    // row, or counts cancelling out) or not finite would turn every probability into NaN.
    double denom = row.total + static_cast<double>(row.counts.size());
    if (denom == 0 || !std::isfinite(denom)) {
      skip(context);
      continue;
    }
    lm.rows_[decodeUtf8(context)] = std::move(row);
  }
  if (badRows == 0) return lm;
  if (lm.rows_.empty()) throw CharLmError("char_lm: bad row");
  std::cerr << "[inkwrite] char_lm: skipped " << badRows << (badRows == 1 ? " bad row" : " bad rows")
            << " (first: context \"" << firstBad << "\")\n";
  return lm;
}

double CharLm::probability(std::u32string_view prefix, char32_t c) const {
  const uint64_t n = prefix.size();
  const uint64_t k = order_ < 2 ? 0 : std::min<uint64_t>(n, order_ - 1);
  double p = 1.0 / static_cast<double>(std::max<uint64_t>(vocab_, 1));
  std::u32string h;
  for (uint64_t j = 0; j <= k; ++j) {
    h.assign(prefix.substr(n - j));
    auto it = rows_.find(h);
    if (it == rows_.end()) continue;
    const Row& row = it->second;
    double t = static_cast<double>(row.counts.size());
    auto d = row.counts.find(c);
    double count = d == row.counts.end() ? 0.0 : d->second;
    p = (p * t + count) / (row.total + t);
  }
  return p;
}

double lm_score(const CharLm& lm, LmCache& cache, const std::u32string& prefix, char32_t c, const std::u32string& extended) {
  if (auto it = cache.find(extended); it != cache.end()) return it->second;
  double base = prefixScore(cache, prefix) + 1.0;
  double score = base + 0.5 * std::log(std::max(lm.probability(prefix, c), 1e-12));
  cache.emplace(extended, score);
  return score;
}

double prefixScore(const LmCache& cache, const std::u32string& prefix) {
  auto it = cache.find(prefix);
  return it == cache.end() ? 0.0 : it->second;
}

}  // namespace plumo::recognition
