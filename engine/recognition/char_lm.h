// Character n-gram language model of the text reader: counts of continuations after short
// contexts, interpolated from the empty context up to the longest one, and running prefix scores.
// Read-only after parsing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plumo::recognition {

// A model text that cannot be used; what() is the error text the load reports.
class CharLmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prefix -> score, owned by one recognition; starts as {"" -> 0}.
using LmCache = std::unordered_map<std::u32string, double>;

class CharLm {
 public:
  static CharLm parse(std::string_view json);

  uint64_t order() const { return order_; }
  uint64_t vocabSize() const { return vocab_; }

  double probability(std::u32string_view prefix, char32_t c) const;

 private:
  struct Row {
    std::unordered_map<char32_t, double> counts;
    double total = 0;
  };
  uint64_t order_ = 6;
  uint64_t vocab_ = 0;
  std::unordered_map<std::u32string, Row> rows_;
};

// Adds the score of `extended` (= prefix followed by c) to the cache unless it is there already;
// returns the cached score of `extended`.
double lm_score(const CharLm& lm, LmCache& cache, const std::u32string& prefix, char32_t c, const std::u32string& extended);

// The cached score of a prefix, 0 when it has none.
double prefixScore(const LmCache& cache, const std::u32string& prefix);

}  // namespace plumo::recognition
