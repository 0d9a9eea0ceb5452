// CTC decoding of per-frame class log-probabilities: best path with word boxes, and the prefix
// beam search ranked with the character language model. Class 0 is the blank; class k >= 1 is
// label k - 1, or '?' beyond the labels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/bridge/records.h"
#include "engine/recognition/char_lm.h"

namespace plumo::recognition {

// T rows of C values, row-major; not owned.
struct LogProbs {
  const float* data = nullptr;
  size_t frames = 0;
  size_t classes = 0;
  const float* row(size_t t) const { return data + t * classes; }
};

inline constexpr size_t kBeamCandidates = 8;
inline constexpr size_t kBeamWidth = 16;
inline constexpr double kCandidateThreshold = -9.210340371976182;  // ln(1e-4)

char32_t labelOf(const std::u32string& charset, size_t cls);

// ln(e^a + e^b), exact at -inf.
double logAdd(double a, double b);

// Ink as the decoder sees it: the points of each stroke (empty strokes included) and, per frame,
// the index of its stroke among the non-empty strokes.
struct InkLayout {
  std::vector<std::vector<bridge::InkPoint>> strokes;
  std::vector<size_t> frameGroup;
};

struct BestPath {
  std::string text;  // trimmed of white space
  std::vector<bridge::WordBox> words;
};

BestPath bestPathDecode(const LogProbs& lp, const std::u32string& charset, const InkLayout& ink);

struct BeamEntry {
  std::u32string prefix;
  double pb, pnb;
  double lm = 0;  // the prefix's language-model score, as in the cache
};

// The beam after the last frame, best first (at most kBeamWidth entries), and the chosen prefix.
struct BeamResult {
  std::vector<BeamEntry> beam;
  std::u32string best;
};

// The search's working memory, reused from one recognition to the next (one at a time).
class BeamBuffers {
 public:
  // Gives back what a recognition far longer than usual left behind.
  void trim();

 private:
  friend BeamResult beamSearch(const LogProbs&, const std::u32string&, const CharLm&, BeamBuffers&);
  struct Hyp {
    LmCache::Prefix prefix;
    double pb, pnb;
    double rank = 0;
  };
  LmCache cache_;
  std::vector<Hyp> beam_, next_;
  std::vector<size_t> order_, candidates_;
};

BeamResult beamSearch(const LogProbs& lp, const std::u32string& charset, const CharLm& lm, BeamBuffers& buffers);
BeamResult beamSearch(const LogProbs& lp, const std::u32string& charset, const CharLm& lm);

// Combines both decoders: the beam text (trimmed) wins when it is not empty, and renames the word
// boxes when its words match them one to one.
void applyBeamText(const std::u32string& beamPrefix, BestPath& result);

}  // namespace plumo::recognition
