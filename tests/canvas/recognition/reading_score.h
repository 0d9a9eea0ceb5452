// Scores of readings against the words written: word accuracy (1 - word error rate), character
// error rate over the whole line, and whether a line's reading has as many words as were written.
#pragma once

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace plumo::test {

// Row by row Levenshtein distance, over words when given vectors and over bytes when given
// strings. After round i, row[j] is the cost of turning the first i items of a into the first j of
// b, so one row is enough.
template <class Seq>
size_t editDistance(const Seq& a, const Seq& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous round's row[j - 1], which the loop overwrites before the substitution
    // step needs it.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

inline std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct ReadingScore {
  size_t words = 0, wordErrors = 0, chars = 0, charErrors = 0, lines = 0, spacedLines = 0;

  void add(const std::string& written, const std::string& read) {
    const auto want = wordsOf(written), got = wordsOf(read);
    words += want.size();
    wordErrors += editDistance(want, got);
    // Rejoining with single spaces keeps differences in spacing width out of the character errors.
    std::string w, g;
    for (const auto& x : want) w += (w.empty() ? "" : " ") + x;
    for (const auto& x : got) g += (g.empty() ? "" : " ") + x;
    chars += w.size();
    charErrors += editDistance(w, g);
    ++lines;
    if (want.size() == got.size()) ++spacedLines;
  }
  // Extra words count as errors, so the ratio can pass 1: "hi" read as "a b c" gives 3 errors for
  // 1 word, held at accuracy 0. charErrorRate() has no such cap.
  double wordAccuracy() const { return words ? 1.0 - std::min(1.0, double(wordErrors) / double(words)) : 0; }
  double charErrorRate() const { return chars ? double(charErrors) / double(chars) : 0; }
  double spacesRight() const { return lines ? double(spacedLines) / double(lines) : 0; }
  std::string summary() const {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%zu lines, %zu words: word accuracy %.1f %%, CER %.1f %%, spaces right %.1f %%", lines,
                  words, 100 * wordAccuracy(), 100 * charErrorRate(), 100 * spacesRight());
    return buf;
  }
};

}  // namespace plumo::test
