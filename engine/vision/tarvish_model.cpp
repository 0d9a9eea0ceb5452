#include "engine/vision/tarvish_model.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace plumo::vision {

namespace {

constexpr std::array<const char*, 9> kKeys = {"n_layer", "n_head", "head_dim", "vocab_size",    "max_positions",
                                              "bos",     "eos",    "svg",      "max_new_tokens"};
constexpr bool isSigned(size_t k) { return k >= 5 && k <= 7; }

// A char pointer that records how far the JSON reader has read, for line and column in messages.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  const char** furthest = nullptr;
  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    if (++p > *furthest) *furthest = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
};

// Reads meta.json in one pass, so that a key given twice is seen (a document model keeps the last).
class MetaReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  MetaReader(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override { return scalar(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override {
    if (!slot()) return !failed_;
    if (!isSigned(*current_)) return wrong(std::to_string(v));
    return set(v);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (!slot()) return !failed_;
    if (isSigned(*current_) && v > static_cast<uint64_t>(INT64_MAX)) return wrong(std::to_string(v));
    return set(v);
  }
  bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
  bool string(string_t& v) override { return scalar('"' + v + '"'); }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    current_.reset();
    for (size_t i = 0; i < kKeys.size(); ++i)
      if (k == kKeys[i]) current_ = i;
    if (current_ && seen_[*current_]) return fail("key " + k + " is given twice", keyStart());
    keyAt_ = keyStart();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos)
      what = what.substr(close + 2);
    error_ = "meta.json: " + what;
    return false;
  }

  TarvishMeta result() const {
    TarvishMeta m;
    uint64_t* unsignedKeys[] = {&m.n_layer, &m.n_head, &m.head_dim, &m.vocab_size, &m.max_positions};
    int64_t* signedKeys[] = {&m.bos, &m.eos, &m.svg};
    for (size_t i = 0; i < 5; ++i) *unsignedKeys[i] = unsigned_[i];
    for (size_t i = 0; i < 3; ++i) *signedKeys[i] = signed_[i + 5];
    m.max_new_tokens = unsigned_[8];
    return m;
  }
  const std::string& error() const { return error_; }
  bool scalarDocument() const { return scalarDocument_; }

 private:
  // The key a value at this depth fills, if any.
  bool slot() {
    if (depth_ == 0) scalarDocument_ = true;
    if (depth_ != 1) return false;
    if (array_) {
      if (index_ >= kKeys.size()) return fail("more than " + std::to_string(kKeys.size()) + " values", valueStart());
      current_ = index_++;
      keyAt_ = valueStart();
    }
    return current_.has_value();
  }
  bool scalar(const std::string& shown) { return slot() ? wrong(shown) : !failed_; }
  bool wrong(const std::string& shown) {
    const char* kind = isSigned(*current_) ? "an integer" : "an unsigned integer";
    return fail(std::string(kKeys[*current_]) + " must be " + kind + ", not " + shown, keyAt_);
  }
  template <class T>
  bool set(T v) {
    size_t k = *current_;
    if (isSigned(k))
      signed_[k] = static_cast<int64_t>(v);
    else
      unsigned_[k] = static_cast<uint64_t>(v);
    seen_[k] = true;
    current_.reset();
    return true;
  }
  bool open(bool array) {
    if (depth_ == 0) {
      array_ = array;
    } else if (slot()) {
      return wrong(array ? "a list" : "an object");
    } else if (failed_) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    if (--depth_ != 0) return true;
    for (size_t i = 0; i < kKeys.size(); ++i)
      if (!seen_[i]) {
        if (array_)
          return fail("expected " + std::to_string(kKeys.size()) + " values, got " + std::to_string(i), here());
        return fail("missing key " + std::string(kKeys[i]), here());
      }
    return true;
  }
  bool fail(const std::string& what, const std::string& where) {
    error_ = "meta.json: " + what + " at " + where;
    failed_ = true;
    return false;
  }
  std::string position(const char* at) const {
    size_t line = 1, column = 1;
    for (const char* c = text_.data(); c < at && c < text_.data() + text_.size(); ++c) {
      if (*c == '\n')
        line = 1 + line, column = 1;
      else
        ++column;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }
  std::string here() const { return position(*furthest_ - 1); }
  // The reader has looked one character past a number or literal: back to where the value began.
  std::string valueStart() const {
    const char* at = *furthest_ - 1;
    while (at > text_.data() && std::strchr(",[ \t\r\n", at[-1]) == nullptr) --at;
    return position(at);
  }
  // The reader stops right after a key's closing quote: back to its opening one.
  std::string keyStart() const {
    const char* at = *furthest_ - 1;
    while (at > text_.data()) {
      --at;
      if (*at == '"' && (at == text_.data() || at[-1] != '\\')) break;
    }
    return position(at);
  }

  std::string_view text_;
  const char** furthest_;
  int depth_ = 0;
  bool array_ = false;
  size_t index_ = 0;
  std::optional<size_t> current_;
  std::string keyAt_;
  std::array<bool, 9> seen_{};
  std::array<uint64_t, 9> unsigned_{};
  std::array<int64_t, 9> signed_{};
  std::string error_;
  bool scalarDocument_ = false;  // neither an object nor a list
  bool failed_ = false;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw VisionError(path + ": " + std::strerror(errno));
  try {
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {  // a directory, for one
    throw VisionError(path + ": " + std::strerror(errno));
  }
}

// Only a file that cannot be read or is no ONNX model at all is "loading <path>"; anything the
// interpreter refuses in a readable model keeps the interpreter's own text.
onnx::Model readGraph(const std::string& path) {
  std::vector<uint8_t> bytes;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw VisionError("loading " + path);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {  // a directory, for one
    throw VisionError("loading " + path);
  }
  try {
    return onnx::Model::fromBytes(bytes);
  } catch (const onnx::Error& e) {
    std::string_view what = e.what();
    if (what == "the bytes are not a readable ONNX model" || what == "the model has no graph" ||
        what == "the model is larger than 2 GiB")
      throw VisionError("loading " + path);
    throw;
  }
}

std::shared_ptr<const onnx::Plan> prepared(const std::string& path, const std::vector<std::vector<onnx::Dim>>& shapes,
                                           const std::vector<onnx::ElementType>& types) {
  onnx::Model model = readGraph(path);
  for (size_t i = 0; i < shapes.size(); ++i) model.fixInput(i, shapes[i], types[i]);
  return model.prepare();
}

}  // namespace

TarvishMeta parse_tarvish_meta(std::string_view json) {
  const char* furthest = json.data();
  MetaReader reader(json, &furthest);
  CountingIterator begin{json.data(), &furthest}, end{json.data() + json.size(), &furthest};
  if (!nlohmann::json::sax_parse(begin, end, &reader, nlohmann::json::input_format_t::json, true))
    throw VisionError(reader.error().empty() ? std::string("meta.json: not readable") : reader.error());
  if (reader.scalarDocument()) throw VisionError("meta.json: expected an object or a list of 9 values");
  return reader.result();
}

TarvishModel TarvishModel::load(const std::string& dir) {
  auto tokenizer = text::TokenizerJson::fromFile(dir + "/tokenizer.json", text::TokenizerJson::Use::encode);
  TarvishGraphs g;
  g.meta = parse_tarvish_meta(readText(dir + "/meta.json"));
  using onnx::Dim;
  using T = onnx::ElementType;
  auto size = [](uint64_t v) { return Dim::fixed(v > INT64_MAX ? -2 : static_cast<int64_t>(v)); };
  const Dim L = size(g.meta.n_layer), H = size(g.meta.n_head), D = size(g.meta.head_dim);
  const std::vector<Dim> cache{L, H, Dim::named("P"), D}, memory{L, H, Dim::named("M"), D};
  g.memory = prepared(dir + "/tarvish_memory.onnx",
                      {{Dim::fixed(1), Dim::fixed(3), Dim::fixed(224), Dim::fixed(224)},
                       {Dim::fixed(1), Dim::named("Lt")},
                       {Dim::fixed(1), Dim::named("Lt")},
                       {Dim::fixed(1)}},
                      {T::f32, T::i64, T::i64, T::f32});
  g.prefill =
      prepared(dir + "/tarvish_prefill.onnx", {{Dim::named("S")}, {Dim::named("S")}, cache, cache, memory, memory},
               {T::i64, T::i64, T::f32, T::f32, T::f32, T::f32});
  g.step = prepared(dir + "/tarvish_step.onnx", {{Dim::fixed(1)}, {Dim::fixed(1)}, cache, cache, memory, memory},
                    {T::i64, T::i64, T::f32, T::f32, T::f32, T::f32});
  return TarvishModel(std::move(tokenizer), std::move(g));
}

}  // namespace plumo::vision
