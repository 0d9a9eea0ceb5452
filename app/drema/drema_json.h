// How the Drema records read the service's JSON: one helper per kind of key (text with a default,
// optional text, required and whole numbers, reals, flags, strict and lenient lists, objects), the
// reply parser (strict UTF-8, nesting limited) and the format error every decoding failure raises.
// Replies are ordered_json, so records that keep maps (timings, anchors) keep the reply's order.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text/trim.h"

namespace plumo::app {

using Json = nlohmann::ordered_json;

// A success reply that does not decode: "bad reply from <path>: <key>: expected <kind>".
class DremaFormatError : public std::runtime_error {
 public:
  DremaFormatError(std::string path, std::string key, std::string expected);
  const std::string& path() const { return path_; }
  const std::string& key() const { return key_; }
  const std::string& expected() const { return expected_; }
  // The same failure seen one level further out ("[3]" or "beats" before the key).
  DremaFormatError within(const std::string& outer) const;
  DremaFormatError from(const std::string& path) const { return {path, key_, expected_}; }

 private:
  std::string path_, key_, expected_;
};

// Deeper replies are refused before parsing.
inline constexpr int kMaxReplyDepth = 256;

// Parses a reply body (strict UTF-8 JSON). Failures raise DremaFormatError with key "reply".
Json parseReply(std::string_view body, const std::string& path);

namespace kind {

// Whole numbers are truncated toward zero; beyond 64 bits they saturate.
int64_t truncate(const Json& number);

std::string text(const Json& o, const char* key, std::string fallback = {});
std::optional<std::string> optText(const Json& o, const char* key);
int64_t required(const Json& o, const char* key);
int64_t whole(const Json& o, const char* key, int64_t fallback = 0);
std::optional<int64_t> optWhole(const Json& o, const char* key);
double real(const Json& o, const char* key, double fallback = 0.0);
bool flag(const Json& o, const char* key);
bool flagDefaultTrue(const Json& o, const char* key);
const Json& object(const Json& o, const char* key);  // absent or null: empty
std::optional<Json> optObject(const Json& o, const char* key);
// An array (absent or null: empty) of any elements.
const Json& array(const Json& o, const char* key);
// Each element's text form (a string as it stands, anything else as JSON).
std::vector<std::string> texts(const Json& o, const char* key);
// An array whose elements must be numbers.
std::vector<double> reals(const Json& o, const char* key);
std::vector<int64_t> wholes(const Json& o, const char* key);
// A value that is not a string or that is blank after trimming is none; else the trimmed text.
std::optional<std::string> trimmedText(const Json* value);

// The value under key, or nullptr when absent or null.
const Json* find(const Json& o, const char* key);
[[noreturn]] void fail(const std::string& key, const std::string& expected);
std::string textForm(const Json& v);

// A record decoded from an element, with the element's index put in front of a failure's key.
template <class R>
R element(const Json& v, size_t index) {
  try {
    return R::fromJson(v);
  } catch (const DremaFormatError& e) {
    throw e.within("[" + std::to_string(index) + "]");
  }
}

// Every element must be an object decoded as R.
template <class R>
std::vector<R> strictArray(const Json& a) {
  std::vector<R> out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].is_object()) fail("[" + std::to_string(i) + "]", "object");
    out.push_back(element<R>(a[i], i));
  }
  return out;
}
// Elements that are objects are decoded as R; the rest are skipped.
template <class R>
std::vector<R> lenientArray(const Json& a) {
  std::vector<R> out;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].is_object()) out.push_back(element<R>(a[i], i));
  }
  return out;
}

template <class R>
std::vector<R> strictList(const Json& o, const char* key) {
  const Json& a = array(o, key);
  try {
    return strictArray<R>(a);
  } catch (const DremaFormatError& e) {
    throw e.within(key);
  }
}
template <class R>
std::vector<R> lenientList(const Json& o, const char* key) {
  const Json& a = array(o, key);
  try {
    return lenientArray<R>(a);
  } catch (const DremaFormatError& e) {
    throw e.within(key);
  }
}

// A nested record under key (an object, absent or null decoded from an empty object).
template <class R>
R nested(const Json& o, const char* key) {
  try {
    return R::fromJson(object(o, key));
  } catch (const DremaFormatError& e) {
    throw e.within(key);
  }
}

}  // namespace kind

// Without leading and trailing white space.
using plumo::trimmed;

// Text to send: invalid UTF-8 becomes U+FFFD, so writing a body never throws.
std::string sanitizedUtf8(std::string_view text);
// The JSON text of a request body, keys in insertion order.
std::string bodyText(const Json& body);

}  // namespace plumo::app
