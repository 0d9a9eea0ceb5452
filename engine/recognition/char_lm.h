// Character n-gram language model of the text reader: counts of continuations after short
// contexts, interpolated from the empty context up to the longest one, and running prefix scores.
// Held as flat sorted arrays (a backwards trie of the contexts over sorted rows), built once while
// the text streams through the JSON reader; read-only after parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plumo::recognition {

// A model text that cannot be used; what() is the error text the load reports.
class CharLmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CharLm {
 public:
  static CharLm parse(std::string_view json);

  uint64_t order() const { return order_; }
  uint64_t vocabSize() const { return vocab_; }

  double probability(std::u32string_view prefix, char32_t c) const;

  // Bytes the tables take in memory.
  size_t heldBytes() const;

 private:
  friend class CharLmBuilder;

  // A context: its children are the contexts one character older (that character leading), kept
  // together and sorted by it. A context without a row of its own has no entries.
  struct Node {
    char32_t leading = 0;
    uint32_t firstChild = 0, children = 0;
    uint32_t firstEntry = 0, entries = 0;
    double total = 0;
  };
  const Node* child(const Node& node, char32_t leading) const;

  uint64_t order_ = 6;
  uint64_t vocab_ = 0;
  std::vector<Node> nodes_;          // nodes_[0] is the empty context
  std::vector<char32_t> entryChars_;  // each row's characters, ascending
  std::vector<double> entryCounts_;
};

// The prefix scores of one recognition. A prefix is held as its parent and its last character, so
// extending one costs the same however long it has grown. Starts with the empty prefix at 0.
class LmCache {
 public:
  using Prefix = uint32_t;
  static constexpr Prefix kEmpty = 0;

  LmCache() { clear(); }
  // Back to the empty prefix only; the memory stays for the next recognition.
  void clear();
  // Memory beyond what a recognition of `prefixes` prefixes needs is given back.
  void trim(size_t prefixes);

  // `lm_score`: the prefix followed by c, scored the first time it is seen and unchanged after.
  Prefix extend(const CharLm& lm, Prefix prefix, char32_t c);

  double score(Prefix p) const { return nodes_[p].score; }
  char32_t last(Prefix p) const { return nodes_[p].last; }  // 0 for the empty prefix
  std::u32string text(Prefix p) const;
  size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    Prefix parent;
    char32_t last;
    uint32_t length;
    double score;
  };
  std::vector<Node> nodes_;
  std::unordered_map<uint64_t, Prefix> children_;  // parent << 32 | character
  std::u32string context_;
};

}  // namespace plumo::recognition
