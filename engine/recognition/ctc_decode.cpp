/*
 * Turns the per-frame class scores of a written line into text in two ways. The best path takes
 * the top class of each frame and also builds word boxes from the strokes behind those frames. The
 * beam search keeps several prefixes alive and ranks them with the character model as well. Both
 * read class 0 as the blank. Afterwards the beam's text can replace the best path's text while its
 * boxes stay.
 */
#include "engine/recognition/ctc_decode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "engine/recognition/text_util.h"

namespace plumo::recognition {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Sort key for "largest first" orders: NaN ranks below everything, so it never leads.
double rankKey(double v) { return std::isnan(v) ? kNegInf : v; }

// `groups` holds positions among the non-empty strokes, and many frames of one stroke count once.
struct Word {
  std::u32string text;
  std::set<size_t> groups;
};

// Boxes the word by the extent of its strokes and empties it for the next one, whether or not a
// box came out. A word of zero width or height gets none, so there can be fewer boxes than words
// in the text.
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

// Ties go to the lowest class, and a row with nothing above -infinity, such as all NaN, gives 0,
// the blank.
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

// Factoring out the larger term keeps exp from underflowing: for a = b = -1000 the result is -1000
// + log 2, about -999.3. The early returns keep -infinity minus itself, a NaN, out of the sum.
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
    // A class held over several frames emits once, and a blank between allows a repeat: classes 1
    // 1 0 1 give two characters.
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
  // The last word has no space after it to close it.
  finishWord(word, ink, nonEmpty, result.words);
  result.text = encodeUtf8(trimWhiteSpace(text));
  return result;
}

namespace {

// Prefixes one recognition of an ordinary line meets; the cache keeps no more between calls.
constexpr size_t kKeptPrefixes = 1 << 14;

}  // namespace

void BeamBuffers::trim() { cache_.trim(kKeptPrefixes); }

BeamResult beamSearch(const LogProbs& lp, const std::u32string& charset, const CharLm& lm) {
  BeamBuffers buffers;
  return beamSearch(lp, charset, lm, buffers);
}

BeamResult beamSearch(const LogProbs& lp, const std::u32string& charset, const CharLm& lm, BeamBuffers& buffers) {
  using Hyp = BeamBuffers::Hyp;
  LmCache& cache = buffers.cache_;
  std::vector<Hyp>& beam = buffers.beam_;
  std::vector<Hyp>& next = buffers.next_;
  std::vector<size_t>& order = buffers.order_;
  std::vector<size_t>& candidates = buffers.candidates_;
  cache.clear();
  // The empty prefix starts as certain: log 1 = 0 under `pb`, the paths that end in a blank, and
  // nothing under `pnb`, the others.
  beam.assign(1, Hyp{LmCache::kEmpty, 0.0, kNegInf});
  order.resize(lp.classes);
  // At most kBeamWidth x kBeamCandidates entries: finding one by a walk is cheaper than hashing.
  auto at = [&](LmCache::Prefix prefix) -> Hyp& {
    for (Hyp& h : next) {
      if (h.prefix == prefix) return h;
    }
    return next.emplace_back(Hyp{prefix, kNegInf, kNegInf});
  };
  auto rank = [&](std::vector<Hyp>& entries) {
    // The model's score is added only for ranking and never stored in `pb` or `pnb`, so it isn't
    // counted again at each frame.
    for (Hyp& h : entries) h.rank = rankKey(logAdd(h.pb, h.pnb) + cache.score(h.prefix));
    std::stable_sort(entries.begin(), entries.end(), [](const Hyp& a, const Hyp& b) { return a.rank > b.rank; });
  };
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

    // A lone blank extends no prefix and shifts every total equally, so the order holds and no new
    // ranking is needed.
    if (candidates.size() == 1 && candidates[0] == 0) {
      double blank = row[0];
      for (auto& e : beam) {
        e.pb = logAdd(e.pb, e.pnb) + blank;
        e.pnb = kNegInf;
      }
      continue;
    }

    next.clear();
    for (const Hyp& e : beam) {
      double total = logAdd(e.pb, e.pnb);
      bool hasLast = e.prefix != LmCache::kEmpty;
      char32_t last = cache.last(e.prefix);
      for (size_t cls : candidates) {
        double p = row[cls];
        if (cls == 0) {
          Hyp& same = at(e.prefix);
          same.pb = logAdd(same.pb, total + p);
          continue;
        }
        char32_t c = labelOf(charset, cls);
        LmCache::Prefix extended = cache.extend(lm, e.prefix, c);
        // A repeated character lengthens the prefix only from paths ending in a blank; from the
        // others it merges into the same prefix. After "a", another a gives "aa" from `pb` and "a"
        // from `pnb`.
        if (hasLast && c == last) {
          Hyp& same = at(e.prefix);
          same.pnb = logAdd(same.pnb, e.pnb + p);
          // This call may grow `next` and move its entries, so `same` must be finished with before
          // it.
          Hyp& ext = at(extended);
          ext.pnb = logAdd(ext.pnb, e.pb + p);
        } else {
          Hyp& ext = at(extended);
          ext.pnb = logAdd(ext.pnb, total + p);
        }
      }
    }
    rank(next);
    if (next.size() > kBeamWidth) next.resize(kBeamWidth);
    beam.swap(next);
  }
  rank(beam);
  BeamResult result;
  for (const Hyp& h : beam) result.beam.push_back({cache.text(h.prefix), h.pb, h.pnb, cache.score(h.prefix)});
  result.best = result.beam.front().prefix;
  return result;
}

// A blank beam text leaves the result as it was. Boxes are renamed only when their count equals
// the number of words: "ab cd" renames two boxes but leaves three alone, though the full text is
// replaced either way.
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
