#include "engine/recognition/ctc_decode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_map>

#include "engine/recognition/text_util.h"

namespace plumo::recognition {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Sort key for "largest first" orders: NaN ranks below everything, so it never leads.
double rankKey(double v) { return std::isnan(v) ? kNegInf : v; }

struct Word {
  std::u32string text;
  std::set<size_t> groups;
};

void finishWord(Word& word, const InkLayout& ink, const std::vector<size_t>& nonEmpty, std::vector<bridge::WordBox>& out) {
  if (!word.text.empty() && !word.groups.empty()) {
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (size_t g : word.groups) {
      if (g >= nonEmpty.size()) continue;
      for (const auto& p : ink.strokes[nonEmpty[g]]) {
        if (!std::isnan(p.x)) {
          minX = std::min(minX, p.x);
          maxX = std::max(maxX, p.x);
        }
        if (!std::isnan(p.y)) {
          minY = std::min(minY, p.y);
          maxY = std::max(maxY, p.y);
        }
      }
    }
    if (maxX > minX && maxY > minY) out.push_back({encodeUtf8(word.text), minX, minY, maxX - minX, maxY - minY});
  }
  word.text.clear();
  word.groups.clear();
}

size_t argmax(const float* row, size_t classes) {
  size_t best = 0;
  float bestValue = -INFINITY;
  for (size_t k = 0; k < classes; ++k) {
    if (row[k] > bestValue) {
      best = k;
      bestValue = row[k];
    }
  }
  return best;
}

}  // namespace

char32_t labelOf(const std::u32string& charset, size_t cls) { return cls - 1 < charset.size() ? charset[cls - 1] : U'?'; }

double logAdd(double a, double b) {
  if (a == kNegInf) return b;
  if (b == kNegInf) return a;
  double m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

BestPath bestPathDecode(const LogProbs& lp, const std::u32string& charset, const InkLayout& ink) {
  std::vector<size_t> nonEmpty;
  for (size_t i = 0; i < ink.strokes.size(); ++i) {
    if (!ink.strokes[i].empty()) nonEmpty.push_back(i);
  }
  BestPath result;
  std::u32string text;
  Word word;
  bool havePrevious = false;
  size_t previous = 0;
  for (size_t t = 0; t < lp.frames; ++t) {
    size_t cls = argmax(lp.row(t), lp.classes);
    bool emits = cls != 0 && (!havePrevious || cls != previous);
    havePrevious = true;
    previous = cls;
    if (!emits) continue;
    char32_t c = labelOf(charset, cls);
    text.push_back(c);
    if (c == U' ') {
      finishWord(word, ink, nonEmpty, result.words);
    } else {
      word.text.push_back(c);
      if (t < ink.frameGroup.size()) word.groups.insert(ink.frameGroup[t]);
    }
  }
  finishWord(word, ink, nonEmpty, result.words);
  result.text = encodeUtf8(trimWhiteSpace(text));
  return result;
}

namespace {

struct Beam {
  std::vector<BeamEntry> entries;
  std::unordered_map<std::u32string, size_t> index;

  BeamEntry& at(const std::u32string& prefix, double lm) {
    auto [it, fresh] = index.try_emplace(prefix, entries.size());
    if (fresh) entries.push_back({prefix, kNegInf, kNegInf, lm});
    return entries[it->second];
  }
};

void sortByScore(std::vector<BeamEntry>& entries) {
  std::vector<double> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(rankKey(logAdd(e.pb, e.pnb) + e.lm));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
  std::vector<BeamEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace

BeamResult beamSearch(const LogProbs& lp, const std::u32string& charset, const CharLm& lm) {
  std::vector<BeamEntry> beam{{U"", 0.0, kNegInf}};
  LmCache cache{{U"", 0.0}};
  cache.reserve(std::min<size_t>(lp.frames * kBeamWidth * kBeamCandidates, 1 << 20));
  std::vector<size_t> order(lp.classes);
  std::vector<size_t> candidates;
  for (size_t t = 0; t < lp.frames && lp.classes > 0; ++t) {
    const float* row = lp.row(t);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rankKey(row[a]) > rankKey(row[b]); });
    candidates.clear();
    for (size_t i = 0; i < std::min(kBeamCandidates, order.size()); ++i) {
      if (static_cast<double>(row[order[i]]) > kCandidateThreshold) candidates.push_back(order[i]);
    }
    if (candidates.empty()) candidates.push_back(order[0]);

    if (candidates.size() == 1 && candidates[0] == 0) {
      double blank = row[0];
      for (auto& e : beam) {
        e.pb = logAdd(e.pb, e.pnb) + blank;
        e.pnb = kNegInf;
      }
      continue;
    }

    Beam next;
    for (const auto& e : beam) {
      double total = logAdd(e.pb, e.pnb);
      bool hasLast = !e.prefix.empty();
      char32_t last = hasLast ? e.prefix.back() : 0;
      for (size_t cls : candidates) {
        double p = row[cls];
        if (cls == 0) {
          BeamEntry& same = next.at(e.prefix, e.lm);
          same.pb = logAdd(same.pb, total + p);
          continue;
        }
        char32_t c = labelOf(charset, cls);
        std::u32string extended = e.prefix + c;
        double extendedLm = lm_score(lm, cache, e.prefix, c, extended);
        if (hasLast && c == last) {
          BeamEntry& same = next.at(e.prefix, e.lm);
          same.pnb = logAdd(same.pnb, e.pnb + p);
          BeamEntry& ext = next.at(extended, extendedLm);
          ext.pnb = logAdd(ext.pnb, e.pb + p);
        } else {
          BeamEntry& ext = next.at(extended, extendedLm);
          ext.pnb = logAdd(ext.pnb, total + p);
        }
      }
    }
    sortByScore(next.entries);
    if (next.entries.size() > kBeamWidth) next.entries.resize(kBeamWidth);
    beam = std::move(next.entries);
  }
  sortByScore(beam);
  BeamResult result;
  result.best = beam.front().prefix;
  result.beam = std::move(beam);
  return result;
}

void applyBeamText(const std::u32string& beamPrefix, BestPath& result) {
  std::u32string_view text = trimWhiteSpace(beamPrefix);
  if (text.empty()) return;
  std::vector<std::u32string_view> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(U' ', start);
    if (end == std::u32string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!words.empty() && words.size() == result.words.size()) {
    for (size_t i = 0; i < words.size(); ++i) result.words[i].text = encodeUtf8(words[i]);
  }
  result.text = encodeUtf8(text);
}

}  // namespace plumo::recognition
