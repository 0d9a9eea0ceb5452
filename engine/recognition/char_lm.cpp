// JSON form: {"order": n, "vocab": [...], "counts": {context: {char: count}}}; other keys ignored.
// The text is read as a stream of events, so no parsed document (ten times the file) is ever
// built. It reads as the document would: a repeated key counts once, with its last value, and the
// members of an object are taken in the order of their keys' bytes.
#include "engine/recognition/char_lm.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/recognition/text_util.h"

namespace plumo::recognition {

class CharLmBuilder {
 public:
  CharLm build(std::string_view text);

  // Events of the JSON reader.
  bool null() { return value(std::nullopt, std::nullopt); }
  bool boolean(bool) { return value(std::nullopt, std::nullopt); }
  bool number_integer(int64_t v) { return value(static_cast<double>(v), std::nullopt); }
  bool number_unsigned(uint64_t v) { return value(static_cast<double>(v), v); }
  bool number_float(double v, const std::string&) { return value(v, std::nullopt); }
  bool string(std::string&) { return value(std::nullopt, std::nullopt); }
  bool binary(nlohmann::json::binary_t&) { return value(std::nullopt, std::nullopt); }
  bool start_object(size_t) { return open(true); }
  bool start_array(size_t) { return open(false); }
  bool key(std::string& k) {
    key_ = k;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::json::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  enum class In { document, top, counts, row, vocab, other };

  // A row as read, before repeated contexts are settled. A bad row keeps no entries.
  struct Row {
    uint32_t context, contextLength;
    uint32_t firstEntry, entries;
    double total;
    bool bad;
  };

  In where() const { return stack_.empty() ? In::document : stack_.back(); }
  bool value(std::optional<double> number, std::optional<uint64_t> whole);
  bool open(bool object);
  bool close();
  void restartCounts(bool isObject);
  void beginRow(bool bad);
  void endRow();
  std::u32string_view contextOf(const Row& row) const { return {contexts_.data() + row.context, row.contextLength}; }
  CharLm assemble(CharLm lm);

  std::vector<In> stack_;
  std::string key_;
  std::string error_;
  bool topIsObject_ = false, countsIsObject_ = false;
  uint64_t order_ = 6, vocab_ = 0;

  std::vector<char32_t> contexts_;
  std::vector<Row> rows_;
  std::vector<char32_t> chars_;
  std::vector<double> counts_;
  std::vector<std::pair<std::string, double>> items_;  // the open row's members
};

bool CharLmBuilder::value(std::optional<double> number, std::optional<uint64_t> whole) {
  switch (where()) {
    case In::top:
      if (key_ == "order") order_ = whole.value_or(6);
      if (key_ == "vocab") vocab_ = 0;
      if (key_ == "counts") restartCounts(false);
      break;
    case In::counts:
      beginRow(true);
      break;
    case In::row:
      items_.emplace_back(key_, number.value_or(0.0));
      break;
    case In::vocab:
      ++vocab_;
      break;
    case In::document:
    case In::other:
      break;
  }
  return true;
}

bool CharLmBuilder::open(bool object) {
  In next = In::other;
  switch (where()) {
    case In::document:
      topIsObject_ = object;
      next = object ? In::top : In::other;
      break;
    case In::top:
      if (key_ == "counts") {
        restartCounts(object);
        next = object ? In::counts : In::other;
      } else if (key_ == "order") {
        order_ = 6;
      } else if (key_ == "vocab") {
        vocab_ = 0;
        next = object ? In::other : In::vocab;
      }
      break;
    case In::counts:
      beginRow(!object);
      next = object ? In::row : In::other;
      break;
    case In::row:
      items_.emplace_back(key_, 0.0);
      break;
    case In::vocab:
      ++vocab_;
      break;
    case In::other:
      break;
  }
  stack_.push_back(next);
  return true;
}

bool CharLmBuilder::close() {
  if (where() == In::row) endRow();
  stack_.pop_back();
  return true;
}

void CharLmBuilder::restartCounts(bool isObject) {
  countsIsObject_ = isObject;
  contexts_.clear();
  rows_.clear();
  chars_.clear();
  counts_.clear();
}

void CharLmBuilder::beginRow(bool bad) {
  const std::u32string context = decodeUtf8(key_);
  rows_.push_back({static_cast<uint32_t>(contexts_.size()), static_cast<uint32_t>(context.size()),
                   static_cast<uint32_t>(chars_.size()), 0, 0.0, bad});
  contexts_.insert(contexts_.end(), context.begin(), context.end());
  items_.clear();
}

void CharLmBuilder::endRow() {
  Row& row = rows_.back();
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < items_.size(); ++i) {
    const auto& [key, count] = items_[i];
    if (key.empty() || (i + 1 < items_.size() && items_[i + 1].first == key)) continue;  // the last one stands
    // Keys sharing their first character lie together; the last of them gives its count.
    const char32_t c = decodeUtf8(key).front();
    if (chars_.size() > row.firstEntry && chars_.back() == c) {
      counts_.back() = count;
    } else {
      chars_.push_back(c);
      counts_.push_back(count);
    }
    row.total += count;
  }
  row.entries = static_cast<uint32_t>(chars_.size() - row.firstEntry);
  // The interpolation divides by total + distinct characters; a row where that is zero (an empty
  // row, or counts cancelling out) or not finite would turn every probability into NaN.
  const double denom = row.total + static_cast<double>(row.entries);
  if (denom == 0 || !std::isfinite(denom)) row.bad = true;
  if (row.bad) {
    chars_.resize(row.firstEntry);
    counts_.resize(row.firstEntry);
    row.entries = 0;
  }
}

CharLm CharLmBuilder::build(std::string_view text) {
  nlohmann::json::sax_parse(text.begin(), text.end(), this);
  if (!error_.empty()) throw CharLmError(error_);
  if (!topIsObject_ || !countsIsObject_) throw CharLmError("char_lm: no counts");
  CharLm lm;
  lm.order_ = order_;
  lm.vocab_ = vocab_;
  return assemble(std::move(lm));
}

CharLm CharLmBuilder::assemble(CharLm lm) {
  // Contexts newest character first, so each context's longer ones follow it; a repeated
  // context keeps its last row.
  std::vector<uint32_t> order(rows_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto backwards = [&](uint32_t a, uint32_t b) {
    std::u32string_view x = contextOf(rows_[a]), y = contextOf(rows_[b]);
    return std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend());
  };
  std::stable_sort(order.begin(), order.end(), backwards);
  std::vector<uint32_t> kept;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && contextOf(rows_[order[i]]) == contextOf(rows_[order[i + 1]])) continue;
    kept.push_back(order[i]);
  }

  // A bad row is left out, so one damaged entry does not disable the reader; a file with rows but
  // none usable still fails.
  size_t badRows = 0;
  const Row* firstBad = nullptr;
  std::vector<uint32_t> good;
  for (uint32_t r : kept) {
    if (!rows_[r].bad) {
      good.push_back(r);
      continue;
    }
    ++badRows;
    if (!firstBad || contextOf(rows_[r]) < contextOf(*firstBad)) firstBad = &rows_[r];
  }
  if (badRows > 0 && good.empty()) throw CharLmError("char_lm: bad row");
  if (badRows > 0) {
    std::cerr << "[inkwrite] char_lm: skipped " << badRows << (badRows == 1 ? " bad row" : " bad rows")
              << " (first: context \"" << encodeUtf8(contextOf(*firstBad)) << "\")\n";
  }

  // Contexts longer than the model reads are never looked up.
  const size_t longest = lm.order_ < 2 ? 0 : lm.order_ - 1;
  std::erase_if(good, [&](uint32_t r) { return rows_[r].contextLength > longest; });

  // Each span of `good` shares its newest `depth` characters; a context of exactly that length
  // sorts first and is the span's own row. Built without recursion, as contexts may be long.
  struct Span {
    uint32_t node;
    size_t begin, end, depth;
  };
  auto charAt = [&](uint32_t r, size_t depth) { return contexts_[rows_[r].context + rows_[r].contextLength - 1 - depth]; };
  lm.nodes_.emplace_back();
  std::vector<Span> work{{0, 0, good.size(), 0}};
  while (!work.empty()) {
    Span s = work.back();
    work.pop_back();
    if (s.begin < s.end && rows_[good[s.begin]].contextLength == s.depth) {
      const Row& row = rows_[good[s.begin++]];
      CharLm::Node& node = lm.nodes_[s.node];
      node.firstEntry = static_cast<uint32_t>(lm.entryChars_.size());
      node.entries = row.entries;
      node.total = row.total;
      lm.entryChars_.insert(lm.entryChars_.end(), chars_.begin() + row.firstEntry,
                            chars_.begin() + row.firstEntry + row.entries);
      lm.entryCounts_.insert(lm.entryCounts_.end(), counts_.begin() + row.firstEntry,
                             counts_.begin() + row.firstEntry + row.entries);
    }
    lm.nodes_[s.node].firstChild = static_cast<uint32_t>(lm.nodes_.size());
    for (size_t i = s.begin; i < s.end;) {
      const char32_t leading = charAt(good[i], s.depth);
      size_t j = i + 1;
      while (j < s.end && charAt(good[j], s.depth) == leading) ++j;
      work.push_back({static_cast<uint32_t>(lm.nodes_.size()), i, j, s.depth + 1});
      lm.nodes_.emplace_back().leading = leading;
      i = j;
    }
    lm.nodes_[s.node].children = static_cast<uint32_t>(lm.nodes_.size()) - lm.nodes_[s.node].firstChild;
  }
  lm.nodes_.shrink_to_fit();
  lm.entryChars_.shrink_to_fit();
  lm.entryCounts_.shrink_to_fit();
  return lm;
}

CharLm CharLm::parse(std::string_view text) { return CharLmBuilder().build(text); }

const CharLm::Node* CharLm::child(const Node& node, char32_t leading) const {
  auto first = nodes_.begin() + node.firstChild, last = first + node.children;
  auto it = std::lower_bound(first, last, leading, [](const Node& n, char32_t c) { return n.leading < c; });
  return it != last && it->leading == leading ? &*it : nullptr;
}

double CharLm::probability(std::u32string_view prefix, char32_t c) const {
  const uint64_t n = prefix.size();
  const uint64_t k = order_ < 2 ? 0 : std::min<uint64_t>(n, order_ - 1);
  double p = 1.0 / static_cast<double>(std::max<uint64_t>(vocab_, 1));
  const Node* node = &nodes_.front();
  for (uint64_t j = 0; j <= k; ++j) {
    if (j > 0 && !(node = child(*node, prefix[n - j]))) break;  // no longer context either
    if (node->entries == 0) continue;  // no row: the longer contexts still count
    auto first = entryChars_.begin() + node->firstEntry, last = first + node->entries;
    auto d = std::lower_bound(first, last, c);
    double count = d != last && *d == c ? entryCounts_[d - entryChars_.begin()] : 0.0;
    double t = static_cast<double>(node->entries);
    p = (p * t + count) / (node->total + t);
  }
  return p;
}

size_t CharLm::heldBytes() const {
  return sizeof(*this) + nodes_.capacity() * sizeof(Node) + entryChars_.capacity() * sizeof(char32_t) +
         entryCounts_.capacity() * sizeof(double);
}

void LmCache::clear() {
  nodes_.assign(1, Node{kEmpty, 0, 0, 0.0});
  children_.clear();
}

void LmCache::trim(size_t prefixes) {
  if (nodes_.capacity() <= prefixes) return;
  std::vector<Node>().swap(nodes_);
  std::unordered_map<uint64_t, Prefix>().swap(children_);
  clear();
}

LmCache::Prefix LmCache::extend(const CharLm& lm, Prefix prefix, char32_t c) {
  const uint64_t key = static_cast<uint64_t>(prefix) << 32 | c;
  auto [it, fresh] = children_.try_emplace(key, static_cast<Prefix>(nodes_.size()));
  if (!fresh) return it->second;
  // The model reads no more than its order - 1 newest characters.
  const uint32_t length = nodes_[prefix].length;
  const double base = nodes_[prefix].score + 1.0;
  const uint64_t reads = lm.order() < 2 ? 0 : std::min<uint64_t>(length, lm.order() - 1);
  context_.resize(reads);
  Prefix p = prefix;
  for (uint64_t i = reads; i > 0; --i, p = nodes_[p].parent) context_[i - 1] = nodes_[p].last;
  const double score = base + 0.5 * std::log(std::max(lm.probability(context_, c), 1e-12));
  nodes_.push_back({prefix, c, length + 1, score});
  return it->second;
}

std::u32string LmCache::text(Prefix p) const {
  std::u32string out(nodes_[p].length, U'\0');
  for (size_t i = out.size(); i > 0; --i, p = nodes_[p].parent) out[i - 1] = nodes_[p].last;
  return out;
}

}  // namespace plumo::recognition
