// AnchoredInk's stored form. Numbers are checked and brought into range before they are narrowed:
// a colour keeps its low 32 bits, a tool index is clamped to the brush tools, character offsets to
// an int; a non-finite number is as wrong as a string.
#include "app/state/anchored_ink.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>

namespace plumo::app {
namespace {

// Throws, so callers may use the value after their check without another branch.
// decodeAnchoredInkList catches the exception for each stroke.
[[noreturn]] void typeError(const char* key, const char* expected) {
  throw AnchoredInkTypeError(std::string("anchored ink \"") + key + "\" is not " + expected);
}

// The member under key, or nullptr when it is absent or null.
template <class J>
const J* member(const J& j, const char* key) {
  // The result points into `j` and is valid only while `j` lives unchanged.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class J>
double finiteNumber(const J& v, const char* key) {
  if (!v.is_number()) typeError(key, "a number");
  double d = v.template get<double>();
  if (!std::isfinite(d)) typeError(key, "a finite number");
  return d;
}

// An integer (a fraction truncated towards zero) clamped into [lo, hi].
template <class J>
int64_t clampedInteger(const J& v, const char* key, int64_t lo, int64_t hi) {
  // Unsigned values are tested first because the library also counts them as integers, and one
  // above the int64_t range would turn negative if read as signed. The comparison casts `hi` to
  // unsigned, so `hi` must not be negative.
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    return u > static_cast<uint64_t>(hi) ? hi : std::max(lo, static_cast<int64_t>(u));
  }
  if (v.is_number_integer()) return std::clamp(v.template get<int64_t>(), lo, hi);
  // Clamping happens while the value is still a double, since casting one outside the integer's
  // range is undefined. For a tool index 2.9 gives 2 and 1e300 gives 5.
  double d = std::trunc(finiteNumber(v, key));
  return static_cast<int64_t>(std::clamp(d, static_cast<double>(lo), static_cast<double>(hi)));
}

template <class J>
uint32_t colourOf(const J& v) {
  if (v.is_number_unsigned()) return static_cast<uint32_t>(v.template get<uint64_t>() & 0xFFFFFFFFu);
  if (v.is_number_integer())
    return static_cast<uint32_t>(static_cast<uint64_t>(v.template get<int64_t>()) & 0xFFFFFFFFu);
  // fmod keeps the sign of its input, so a negative remainder is moved up by 2^32 to match the
  // integer branches: -1.0 becomes 4294967295, or 0xFFFFFFFF, just as -1 does, and 4294967297.0
  // becomes 1.
  double m = std::fmod(std::trunc(finiteNumber(v, "c")), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

// Two ways to fail: a wrong type throws, while a missing or too short "p" gives no ink. The points
// are read first, so with too few of them the other members are not even checked. Optional members
// that are absent or null keep their defaults.
template <class J>
std::optional<AnchoredInk> readInk(const J& j) {
  if (!j.is_object()) throw AnchoredInkTypeError("anchored ink is not an object");
  const J* p = member(j, "p");
  if (p == nullptr) return std::nullopt;
  if (!p->is_array()) typeError("p", "a list");
  std::vector<double> flat;
  flat.reserve(p->size());
  for (const auto& n : *p) flat.push_back(finiteNumber(n, "p"));
  if (flat.size() < 3) return std::nullopt;

  AnchoredInk ink;
  CommittedStroke& s = ink.stroke;
  s.points.reserve(flat.size() / 3);
  // Only whole triples become points: seven numbers make two points and the seventh is dropped.
  for (size_t i = 0; i + 3 <= flat.size(); i += 3) s.points.push_back({flat[i], flat[i + 1], flat[i + 2]});
  if (const J* c = member(j, "c")) s.color = colourOf(*c);
  if (const J* t = member(j, "t")) s.tool = toolFromIndex(clampedInteger(*t, "t", 0, 5));
  if (const J* o = member(j, "o")) s.opacity = finiteNumber(*o, "o");

  if (const J* b = member(j, "b")) {
    if (!b->is_string()) typeError("b", "a string");
    ink.blockId = b->template get<std::string>();
  }
  constexpr int64_t kIntMin = std::numeric_limits<int>::min();
  constexpr int64_t kIntMax = std::numeric_limits<int>::max();
  // Clamped before narrowing, so 3000000000 becomes 2147483647 instead of wrapping to a negative
  // offset.
  if (const J* cs = member(j, "cs")) ink.charStart = static_cast<int>(clampedInteger(*cs, "cs", kIntMin, kIntMax));
  if (const J* ce = member(j, "ce")) ink.charEnd = static_cast<int>(clampedInteger(*ce, "ce", kIntMin, kIntMax));
  if (const J* sp = member(j, "sp")) {
    if (!sp->is_array()) typeError("sp", "a list");
    // A shorter list leaves the stroke without a rectangle but keeps it; numbers after the fourth
    // are ignored.
    if (sp->size() >= 4) {
      ink.spanRect = Rect{finiteNumber((*sp)[0], "sp"), finiteNumber((*sp)[1], "sp"), finiteNumber((*sp)[2], "sp"),
                          finiteNumber((*sp)[3], "sp")};
    }
  }
  return ink;
}

// JSON numbers too large for a double stop the parser, which would cost every stroke of the list:
// each such literal becomes a string, so only the object holding it is skipped.
std::string withOverflowsAsText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    // Text inside strings is copied as it stands, so digits in a block id are not taken for a
    // number.
    if (inString) {
      out += c;
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string.
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // Takes in every character a number may contain without checking the grammar. A malformed
      // token is copied back unchanged unless it reads as infinite, and is left to the parser to
      // reject.
      size_t j = i + 1;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' || text[j] == 'e' ||
                                 text[j] == 'E' || text[j] == '+' || text[j] == '-'))
        ++j;
      std::string token = text.substr(i, j - i);
      double d = std::strtod(token.c_str(), nullptr);
      // In [0.1, 1e999, 2] the middle number becomes a string. finiteNumber then refuses it, and
      // that one stroke is skipped.
      out += std::isinf(d) ? "\"not finite\"" : token;
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

nlohmann::ordered_json AnchoredInk::toJson() const {
  nlohmann::ordered_json j;
  j["c"] = stroke.color;
  j["t"] = toolIndex(stroke.tool);
  j["o"] = stroke.opacity;
  auto flat = nlohmann::ordered_json::array();
  for (const auto& pt : stroke.points) {
    flat.push_back(pt.x);
    flat.push_back(pt.y);
    flat.push_back(pt.w);
  }
  j["p"] = std::move(flat);
  // Offsets and rectangle are written only along with a block id; a stroke without one reads back
  // with offsets 0 and no rectangle.
  if (blockId) {
    j["b"] = *blockId;
    j["cs"] = charStart;
    j["ce"] = charEnd;
    if (spanRect) j["sp"] = {spanRect->left, spanRect->top, spanRect->right, spanRect->bottom};
  }
  return j;
}

std::optional<AnchoredInk> AnchoredInk::fromJson(const nlohmann::json& j) { return readInk(j); }
std::optional<AnchoredInk> AnchoredInk::fromJson(const nlohmann::ordered_json& j) { return readInk(j); }

std::vector<AnchoredInk> decodeAnchoredInkList(const std::string& text) {
  auto list = nlohmann::json::parse(text, nullptr, false);
  // The `false` argument makes a failed parse return a discarded value instead of throwing. The
  // rewrite is tried only after such a failure, so a list that parses is not scanned twice.
  if (list.is_discarded()) list = nlohmann::json::parse(withOverflowsAsText(text), nullptr, false);
  std::vector<AnchoredInk> ink;
  if (list.is_discarded() || !list.is_array()) return ink;
  for (const auto& entry : list) {
    try {
      if (auto one = AnchoredInk::fromJson(entry)) ink.push_back(std::move(*one));
    } catch (const AnchoredInkTypeError&) {
      // One unreadable stroke costs only itself.
    }
  }
  return ink;
}

// Keeps the order of the strokes; an empty vector gives "[]", which decodes to no ink again.
std::string encodeAnchoredInkList(const std::vector<AnchoredInk>& ink) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& one : ink) list.push_back(one.toJson());
  return list.dump();
}

}  // namespace plumo::app
