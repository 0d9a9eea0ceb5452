/*
 * Parses reply text into Json, reads typed values out of it, and writes Json and raw text back as
 * valid UTF-8. parseReply() checks the nesting before it parses. The helpers in kind then look a
 * key up, mainly through find(), check its type and return a value or raise a DremaFormatError
 * through fail(), with no path yet. Outer decoders put their own key or index in front with
 * within(). Absent and null keys are treated alike, so a fallback never hides a value of the wrong
 * type, except in the tolerant flag readers and trimmedText().
 */
#include "app/drema/drema_json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace plumo::app {
namespace {

// With a path the text reads "bad reply from /goals: [3].id: expected number"; without one the
// "from" part is left out.
std::string message(const std::string& path, const std::string& key, const std::string& expected) {
  std::string m = path.empty() ? std::string("bad reply") : "bad reply from " + path;
  return m + ": " + key + ": expected " + expected;
}

// The deepest nesting of arrays and objects, counted without parsing (strings skipped), so a
// hostile reply is refused before the parser builds anything.
bool deeperThan(std::string_view s, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string and
        // brackets after it stay uncounted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // Stops at the first bracket past the limit: with limit 2, "[[[" returns true at its third
        // character. Unbalanced brackets are left for the parser to reject.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return false;
}

// Static, because object() returns a reference that must outlive the call; emptyArray() serves
// array() the same way.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}
const Json& emptyArray() {
  static const Json empty = Json::array();
  return empty;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t validSequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF, so these
  // ranges leave them out.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms (E0 80 80) or surrogates (ED A0 80 gives
  // U+D800), so the decoded value is checked too.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// The base class is initialised first, so the message is built from the arguments before they are
// moved into the members.
DremaFormatError::DremaFormatError(std::string path, std::string key, std::string expected)
    : std::runtime_error(message(path, key, expected)),
      path_(std::move(path)),
      key_(std::move(key)),
      expected_(std::move(expected)) {}

DremaFormatError DremaFormatError::within(const std::string& outer) const {
  // An index joins without a dot and a name with one: "id" within "[3]" is "[3].id", and that
  // within "beats" is "beats[3].id".
  std::string key = key_.empty() || key_.front() == '[' ? outer + key_ : outer + "." + key_;
  return {path_, key, expected_};
}

Json parseReply(std::string_view body, const std::string& path) {
  if (deeperThan(body, kMaxReplyDepth))
    throw DremaFormatError(path, "reply", "at most " + std::to_string(kMaxReplyDepth) + " levels of nesting");
  // The parser rejects ill-formed UTF-8 inside strings and any non-ASCII byte outside them.
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  // With exceptions turned off, a syntax error comes back as a discarded value, which must be
  // caught here before it is used.
  if (j.is_discarded()) throw DremaFormatError(path, "reply", "JSON");
  return j;
}

namespace kind {

void fail(const std::string& key, const std::string& expected) { throw DremaFormatError({}, key, expected); }

// The pointer refers into `o` and is valid only while `o` lives unchanged. A value that is not an
// object has no keys, so the result is nullptr.
const Json* find(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// The caller must have checked is_number(), since get<double>() throws on other types.
int64_t truncate(const Json& v) {
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  // Tested first because is_number_integer() is also true for unsigned values, and one above the
  // signed maximum must saturate instead of wrapping to a negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(hi) ? hi : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  double d = std::trunc(v.get<double>());
  if (std::isnan(d)) return 0;
  // As a double this constant rounds up to 2^63, so >= also catches that value, whose cast would
  // be undefined. 1e30 gives the maximum, and -2.7 was already cut to -2.
  if (d >= 9223372036854775807.0) return hi;
  if (d <= -9223372036854775808.0) return lo;
  return static_cast<int64_t>(d);
}

std::string text(const Json& o, const char* key, std::string fallback) {
  const Json* v = find(o, key);
  if (v == nullptr) return fallback;
  if (!v->is_string()) fail(key, "string");
  return v->get<std::string>();
}

std::optional<std::string> optText(const Json& o, const char* key) {
  const Json* v = find(o, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) fail(key, "string");
  return v->get<std::string>();
}

int64_t required(const Json& o, const char* key) {
  const Json* v = find(o, key);
  // fail() does not return, so `v` is a non-null number on the next line.
  if (v == nullptr || !v->is_number()) fail(key, "number");
  return truncate(*v);
}

int64_t whole(const Json& o, const char* key, int64_t fallback) {
  const Json* v = find(o, key);
  if (v == nullptr) return fallback;
  if (!v->is_number()) fail(key, "number");
  return truncate(*v);
}

std::optional<int64_t> optWhole(const Json& o, const char* key) {
  const Json* v = find(o, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) fail(key, "number");
  return truncate(*v);
}

double real(const Json& o, const char* key, double fallback) {
  const Json* v = find(o, key);
  if (v == nullptr) return fallback;
  if (!v->is_number()) fail(key, "number");
  return v->get<double>();
}

// Only a literal true counts; 1, "true" or null give false without a failure.
bool flag(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// The mirror of flag(): only a literal false turns it off, so 0 or null still give true.
bool flagDefaultTrue(const Json& o, const char* key) {
  auto it = o.find(key);
  return !(it != o.end() && it->is_boolean() && !it->get<bool>());
}

const Json& object(const Json& o, const char* key) {
  const Json* v = find(o, key);
  if (v == nullptr) return emptyObject();
  if (!v->is_object()) fail(key, "object");
  return *v;
}

// Returns a copy and, unlike object(), lets the caller tell an absent key from an empty object.
std::optional<Json> optObject(const Json& o, const char* key) {
  const Json* v = find(o, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_object()) fail(key, "object");
  return *v;
}

const Json& array(const Json& o, const char* key) {
  const Json* v = find(o, key);
  if (v == nullptr) return emptyArray();
  if (!v->is_array()) fail(key, "array");
  return *v;
}

std::string textForm(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // The replace handler keeps dump() from throwing on invalid UTF-8. A number 3 becomes "3" and a
  // null element becomes "null".
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> texts(const Json& o, const char* key) {
  std::vector<std::string> out;
  for (const Json& e : array(o, key)) out.push_back(textForm(e));
  return out;
}

std::vector<double> reals(const Json& o, const char* key) {
  const Json& a = array(o, key);
  std::vector<double> out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // The index goes into the key, so a bad third element is reported as "key[2]".
    if (!a[i].is_number()) fail(std::string(key) + "[" + std::to_string(i) + "]", "number");
    out.push_back(a[i].get<double>());
  }
  return out;
}

std::vector<int64_t> wholes(const Json& o, const char* key) {
  const Json& a = array(o, key);
  std::vector<int64_t> out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].is_number()) fail(std::string(key) + "[" + std::to_string(i) + "]", "number");
    out.push_back(truncate(a[i]));
  }
  return out;
}

// Accepts nullptr so that the result of find() can be passed straight in.
std::optional<std::string> trimmedText(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string t = trimmed(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace kind

std::string sanitizedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = validSequence(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so each bad byte gets its own replacement: a cut-off E2 82
      // yields two, and a valid character after it is still kept.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string bodyText(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace plumo::app
