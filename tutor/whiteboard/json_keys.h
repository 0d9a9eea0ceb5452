// The key rules every whiteboard reader shares: an absent or null key gives its default (0, the
// empty text, false, an empty list); a value of another kind throws DrawCmdFormatError.
#pragma once

#include <string>

#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::tutor::keys {

[[noreturn]] inline void wrongKind(const char* key) {
  throw DrawCmdFormatError(std::string("whiteboard data: \"") + key + "\" holds a value of the wrong kind");
}

template <class J>
const J* at(const J& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}
template <class J>
double number(const J* v, const char* key) {
  if (!v) return 0;
  if (!v->is_number()) wrongKind(key);
  return v->template get<double>();
}
template <class J>
int integer(const J* v, const char* key) {
  return truncatedInt(number(v, key));
}
template <class J>
std::string text(const J* v, const char* key) {
  if (!v) return {};
  if (!v->is_string()) wrongKind(key);
  return v->template get<std::string>();
}
template <class J>
bool flag(const J* v) {
  return v && v->is_boolean() && v->template get<bool>();
}
// A list key: null when absent or null.
template <class J>
const J* list(const J* v, const char* key) {
  if (v && !v->is_array()) wrongKind(key);
  return v;
}
template <class J>
const J& object(const J& e, const char* key) {
  if (!e.is_object()) wrongKind(key);
  return e;
}

}  // namespace plumo::tutor::keys
