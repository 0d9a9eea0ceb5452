// Printed forms and hashes of the bridge records as the app shows them: "RawPointDto(x: 1.0,
// y: 2.0, pressure: 0.5)" and "RuvoEventDto.tutorResponse(text: hi)". Field names come from the
// shared record list; equality is the records' own.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/bridge/records.h"
#include "engine/bridge/table.h"

namespace plumo::app {

// Left undefined, so using a type outside PLUMO_BRIDGE_RECORDS fails to compile.
template <class T>
struct RecordMeta;

// Each name comes with a leading comma, so the list expands to ~, "x", "y" and the tail macro
// drops the ~.
#define PLUMO_APP_FIELD_NAME(d, pair) , std::string_view(PLUMO_PP_STR(PLUMO_PP_PAIR_NAME pair))
#define PLUMO_APP_NAMES_TAIL_(x, ...) __VA_ARGS__
// The extra step expands the arguments first, so that their commas separate before the first one
// is dropped.
#define PLUMO_APP_NAMES_TAIL(...) PLUMO_APP_NAMES_TAIL_(__VA_ARGS__)
// The names stand in list order, which printFields relies on when it pairs them with eachField by
// position.
#define PLUMO_APP_RECORD_META(Name, ...)                                                            \
  template <>                                                                                      \
  struct RecordMeta<bridge::Name> {                                                                \
    static constexpr std::string_view name = #Name;                                                \
    static constexpr std::array<std::string_view, PLUMO_PP_NARG(__VA_ARGS__)> fields{              \
        PLUMO_APP_NAMES_TAIL(~PLUMO_PP_FOR_EACH(PLUMO_APP_FIELD_NAME, ~, __VA_ARGS__))};             \
  };
PLUMO_BRIDGE_RECORDS(PLUMO_APP_RECORD_META)
#undef PLUMO_APP_RECORD_META

// Records with a printed form (the tutor event cases print through RuvoEventDto).
template <class T>
inline constexpr bool kPrintable = false;
// The public toString, hashOf and operator<< templates test this flag; the detail templates do
// not, so event cases and nested records print without being listed here.
#define PLUMO_APP_PRINTABLE(Name) \
  template <>                     \
  inline constexpr bool kPrintable<bridge::Name> = true;
PLUMO_APP_PRINTABLE(RawStrokeDto)
PLUMO_APP_PRINTABLE(RawPointDto)
PLUMO_APP_PRINTABLE(NotebookMetaDto)
PLUMO_APP_PRINTABLE(AuthResultDto)
PLUMO_APP_PRINTABLE(UserInfoDto)
PLUMO_APP_PRINTABLE(ChallengeDto)
PLUMO_APP_PRINTABLE(CurriculumResultDto)
PLUMO_APP_PRINTABLE(PvCaptureDto)
PLUMO_APP_PRINTABLE(PvStrokeDto)
PLUMO_APP_PRINTABLE(PvCubicDto)
#undef PLUMO_APP_PRINTABLE

// "latin", "erasuresDisagree": an enumeration value's name.
std::string enumName(bridge::InkScript s);
std::string enumName(bridge::PendingDecisionKind k);

namespace detail {

// Doubles print shortest-exact with at least one decimal ("1.0", "0.6000000238418579").
inline void printNumber(std::string& out, double v) {
  // NaN and the infinities are handled first, since to_chars writes "nan" or "inf" and the last
  // step would add ".0" to them.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  out += s;
  // 1.0 leaves to_chars as "1" and gains ".0"; "0.5" and "1e+20" already contain one of the two
  // characters and stay as they are.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Declared ahead because printFields and printValue call each other, and argument-dependent lookup
// would not find it for a plain double or string.
template <class T>
void printValue(std::string& out, const T& v);

template <class T>
void printFields(std::string& out, const T& rec) {
  size_t i = 0;
  T::eachField(rec, [&](const auto& f) {
    if (i > 0) out += ", ";
    out += RecordMeta<T>::fields[i++];
    out += ": ";
    printValue(out, f);
  });
}

template <class T>
void printValue(std::string& out, const T& v) {
  // Branch order matters: bool is also integral, and a string also has begin and size, so each
  // must be caught before the wider test.
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    printNumber(out, static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(+v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += v;
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (v) {
      printValue(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (requires { v.begin(); v.size(); }) {
    out += "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      printValue(out, e);
    }
    out += "]";
  } else if constexpr (wire::WireEnum<T>) {
    // Each enumeration reached here needs an enumName overload declared above this template, since
    // the enumerations live in another namespace.
    out += std::string(wire::EnumInfo<T>::name) + "." + enumName(v);
  } else {
    out += RecordMeta<T>::name;
    out += "(";
    printFields(out, v);
    out += ")";
  }
}

// Shifting the seed in makes order count: mixing a then b generally differs from b then a.
inline size_t mix(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

template <class T>
size_t hashValue(const T& v) {
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>) {
    return std::hash<T>{}(v);
  } else if constexpr (requires { v.begin(); v.size(); }) {
    // The length seeds the hash and the elements follow in order, so reordering a list normally
    // changes it.
    size_t h = std::hash<size_t>{}(v.size());
    for (const auto& e : v) h = mix(h, hashValue(e));
    return h;
  } else if constexpr (requires { v.has_value(); *v; }) {
    // Seed 1 keeps an optional holding a value whose own hash is 0 apart from an empty one.
    return v ? mix(1, hashValue(*v)) : 0;
  } else {
    // The type name seeds the hash, so records of different types with equal fields rarely
    // collide.
    size_t h = std::hash<std::string_view>{}(RecordMeta<T>::name);
    T::eachField(v, [&](const auto& f) { h = mix(h, hashValue(f)); });
    return h;
  }
}

}  // namespace detail

// "RuvoConnected" -> "connected", "RuvoWbStep" -> "wbStep".
std::string ruvoCaseName(std::string_view recordName);

template <class T>
  requires kPrintable<T>
std::string toString(const T& rec) {
  std::string out;
  detail::printValue(out, rec);
  return out;
}
std::string toString(const bridge::RuvoEventDto& e);
std::string toString(bridge::InkScript s);
std::string toString(bridge::PendingDecisionKind k);

template <class T>
  requires kPrintable<T>
size_t hashOf(const T& rec) {
  return detail::hashValue(rec);
}
size_t hashOf(const bridge::RuvoEventDto& e);

// For unordered containers of printable records and events.
struct RecordHash {
  template <class T>
  size_t operator()(const T& v) const {
    return hashOf(v);
  }
};

// The script the app loads for a script name: "tamil", "devanagari", else latin.
bridge::InkScript inkScriptForName(std::string_view name);

}  // namespace plumo::app

namespace plumo::bridge {
// Placed in the records' namespace so that argument-dependent lookup finds it from other
// namespaces; the constraint keeps it from claiming other types.
template <class T>
  requires app::kPrintable<T>
std::ostream& operator<<(std::ostream& os, const T& rec) {
  return os << app::toString(rec);
}
inline std::ostream& operator<<(std::ostream& os, const RuvoEventDto& e) { return os << app::toString(e); }
inline std::ostream& operator<<(std::ostream& os, InkScript s) { return os << app::toString(s); }
inline std::ostream& operator<<(std::ostream& os, PendingDecisionKind k) { return os << app::toString(k); }
}  // namespace plumo::bridge
