/*
 * Converts draw commands to JSON and back, pairs them with their times and reads colour text. Each
 * command type has one field walk that takes a visitor: Writer puts the fields into an object and
 * Reader fills them from one, so both directions share a single list of keys. Kind ties a type to
 * its JSON name and its walk. Writing picks the Kind through std::visit, and reading compares the
 * "type" text with the names in turn, giving none for an unknown one.
 */
#include "tutor/whiteboard/draw_cmd.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text/trim.h"
#include "tutor/whiteboard/json_keys.h"

namespace plumo::tutor {
namespace {

// Each command's keys in JSON order, walked by the writer and by the reader alike (C is the
// command, const for writing).
template <class V, class C>
void hatchFields(V& v, C& c) {
  // The comma operator runs the calls from left to right, so the order in the line is the order of
  // the written keys. The field's type picks the visitor's overload.
  v("x", c.x), v("y", c.y), v("w", c.w), v("h", c.h), v("color", c.color), v("prog", c.prog);
}
template <class V, class C>
void imageFields(V& v, C& c) {
  v("path", c.path), v("x", c.x), v("y", c.y), v("w", c.w), v("h", c.h), v("prog", c.prog);
}
template <class V, class C>
void gradientPathFields(V& v, C& c) {
  v("x", c.x), v("y", c.y), v("sx", c.sx), v("sy", c.sy), v("segs", c.segs), v("grad", c.grad);
}
template <class V, class C>
void filledPathFields(V& v, C& c) {
  v("x", c.x), v("y", c.y), v("color", c.color), v("segs", c.segs);
}
template <class V, class C>
void polygonFields(V& v, C& c) {
  v("pts", c.pts), v("color", c.color), v("filled", c.filled);
}
template <class V, class C>
void nativeTextFields(V& v, C& c) {
  v("x", c.x), v("y", c.y), v("text", c.text), v("color", c.color), v("font", c.font), v("size", c.size);
  v("weight", c.weight), v("italic", c.italic), v("maxW", c.maxW), v("align", c.align), v("prog", c.prog);
}
template <class V, class C>
void simpleTextFields(V& v, C& c) {
  v("x", c.x), v("y", c.y), v("text", c.text), v("color", c.color), v("size", c.size);
}
template <class V, class C>
void quadFields(V& v, C& c) {
  v("x0", c.x0), v("y0", c.y0), v("x1", c.x1), v("y1", c.y1), v("x2", c.x2), v("y2", c.y2);
  v("color", c.color), v("sw", c.sw), v("on", c.on), v("off", c.off);
}
template <class V, class C>
void cubicFields(V& v, C& c) {
  v("x0", c.x0), v("y0", c.y0), v("x1", c.x1), v("y1", c.y1), v("x2", c.x2), v("y2", c.y2), v("x3", c.x3);
  v("y3", c.y3), v("color", c.color), v("sw", c.sw), v("on", c.on), v("off", c.off);
}
template <class V, class C>
void lineFields(V& v, C& c) {
  v("x1", c.x1), v("y1", c.y1), v("x2", c.x2), v("y2", c.y2), v("color", c.color), v("sw", c.sw);
  v("on", c.on), v("off", c.off);
}
template <class V, class C>
void rectFields(V& v, C& c) {
  v("x", c.x), v("y", c.y), v("w", c.w), v("h", c.h), v("color", c.color), v("filled", c.filled), v("sw", c.sw);
}
template <class V, class C>
void circleFields(V& v, C& c) {
  v("x", c.x), v("y", c.y), v("r", c.r), v("color", c.color), v("filled", c.filled), v("sw", c.sw);
}

// Type name and field walk of each command, in the order the reader tries the names.
template <class T>
struct Kind;
// The primary Kind has no definition, so a command type without an entry here fails to compile
// once it is written or read.
#define PLUMO_DRAW_KIND(Type, name, walk)        \
  template <>                                    \
  struct Kind<Type> {                            \
    static constexpr const char* type = name;    \
    template <class V, class C>                  \
    static void fields(V& v, C& c) { walk(v, c); } \
  };
// These names are the "type" values in the JSON; after a change, commands stored under the old
// name would read as none.
PLUMO_DRAW_KIND(DrawCmd_Circle, "circle", circleFields)
PLUMO_DRAW_KIND(DrawCmd_Rect, "rect", rectFields)
PLUMO_DRAW_KIND(DrawCmd_Line, "line", lineFields)
PLUMO_DRAW_KIND(DrawCmd_CubicBezier, "cubic", cubicFields)
PLUMO_DRAW_KIND(DrawCmd_QuadBezier, "quad", quadFields)
PLUMO_DRAW_KIND(DrawCmd_SimpleText, "text", simpleTextFields)
PLUMO_DRAW_KIND(DrawCmd_NativeText, "ntext", nativeTextFields)
PLUMO_DRAW_KIND(DrawCmd_Polygon, "poly", polygonFields)
PLUMO_DRAW_KIND(DrawCmd_FilledPath, "fpath", filledPathFields)
PLUMO_DRAW_KIND(DrawCmd_GradientPath, "gpath", gradientPathFields)
PLUMO_DRAW_KIND(DrawCmd_Image, "image", imageFields)
PLUMO_DRAW_KIND(DrawCmd_HatchRect, "hatch", hatchFields)
#undef PLUMO_DRAW_KIND

struct Writer {
  // The object being built must outlive the walk. Keys come out in call order because ordered_json
  // keeps insertion order.
  ordered_json& out;
  void operator()(const char* key, double v) { out[key] = v; }
  void operator()(const char* key, int v) { out[key] = v; }
  void operator()(const char* key, bool v) { out[key] = v; }
  void operator()(const char* key, const std::string& v) { out[key] = v; }
  void operator()(const char* key, const std::vector<PathSeg>& segs) {
    ordered_json list = ordered_json::array();
    for (const auto& s : segs) list.push_back(ordered_json{{"k", s.k}, {"p", s.p}});
    out[key] = std::move(list);
  }
  void operator()(const char* key, const std::vector<Pt2>& pts) {
    ordered_json list = ordered_json::array();
    for (const auto& p : pts) list.push_back(ordered_json{{"x", p.x}, {"y", p.y}});
    out[key] = std::move(list);
  }
  void operator()(const char* key, const GradDto& g) {
    ordered_json stops = ordered_json::array();
    for (const auto& s : g.stops) stops.push_back(ordered_json{{"o", s.o}, {"c", s.c}});
    out[key] = ordered_json{{"k", g.k}, {"x1", g.x1}, {"y1", g.y1}, {"x2", g.x2}, {"y2", g.y2}, {"stops", stops}};
  }
};

// The key rules applied to each field type.
template <class J>
struct Reader {
  const J& j;

  const J* at(const char* key) const { return keys::at(j, key); }
  void operator()(const char* key, double& out) const { out = keys::number(at(key), key); }
  void operator()(const char* key, int& out) const { out = keys::integer(at(key), key); }
  void operator()(const char* key, bool& out) const { out = keys::flag(at(key)); }
  void operator()(const char* key, std::string& out) const { out = keys::text(at(key), key); }
  void operator()(const char* key, std::vector<PathSeg>& out) const {
    const J* segs = keys::list(at(key), key);
    // Without a list the field keeps the value it had.
    if (!segs) return;
    out.reserve(segs->size());
    for (const auto& e : *segs) {
      Reader<J> seg{keys::object(e, key)};
      PathSeg s;
      seg("k", s.k);
      if (const J* p = keys::list(seg.at("p"), "p")) {
        s.p.reserve(p->size());
        // A JSON null among the numbers is passed as a null pointer, so keys::number decides what
        // it gives.
        for (const auto& value : *p) s.p.push_back(keys::number(value.is_null() ? nullptr : &value, "p"));
      }
      out.push_back(std::move(s));
    }
  }
  void operator()(const char* key, std::vector<Pt2>& out) const {
    const J* pts = keys::list(at(key), key);
    if (!pts) return;
    out.reserve(pts->size());
    for (const auto& e : *pts) {
      Reader<J> pt{keys::object(e, key)};
      Pt2 p;
      pt("x", p.x), pt("y", p.y);
      out.push_back(p);
    }
  }
  void operator()(const char* key, GradDto& out) const {
    const J* g = at(key);
    if (!g) return;
    Reader<J> grad{keys::object(*g, key)};
    grad("k", out.k), grad("x1", out.x1), grad("y1", out.y1), grad("x2", out.x2), grad("y2", out.y2);
    if (const J* stops = keys::list(grad.at("stops"), "stops")) {
      for (const auto& e : *stops) {
        Reader<J> stop{keys::object(e, "stops")};
        GradStop s;
        stop("o", s.o), stop("c", s.c);
        out.stops.push_back(std::move(s));
      }
    }
  }
};

// Compares the name with one type and recurses on the rest, a chain laid out at compile time; an
// unmatched name reaches the last branch and gives none.
template <class J, class T, class... Rest>
std::optional<DrawCmd> readAs(const std::string& type, const J& j) {
  if (type == Kind<T>::type) {
    T cmd;
    Reader<J> reader{j};
    Kind<T>::fields(reader, cmd);
    return DrawCmd(std::move(cmd));
  }
  if constexpr (sizeof...(Rest) > 0) {
    return readAs<J, Rest...>(type, j);
  } else {
    return std::nullopt;
  }
}

template <class J>
std::optional<DrawCmd> fromJsonOf(const J& j) {
  auto type = j.find("type");
  if (type == j.end() || !type->is_string()) return std::nullopt;
  // A type left out of this list would still be written by drawCmdToJson but would read back as
  // none.
  return readAs<J, DrawCmd_Circle, DrawCmd_Rect, DrawCmd_Line, DrawCmd_CubicBezier, DrawCmd_QuadBezier,
                DrawCmd_SimpleText, DrawCmd_NativeText, DrawCmd_Polygon, DrawCmd_FilledPath, DrawCmd_GradientPath,
                DrawCmd_Image, DrawCmd_HatchRect>(type->template get_ref<const std::string&>(), j);
}

// A decimal number filling the whole piece; "nan", "inf" and overflow do not read.
std::optional<double> decimal(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so the plus is dropped first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

uint32_t channel(double v) {
  // Truncated, then clamped: 127.5 gives 127, 300 gives 255 and -4 gives 0. The result fits eight
  // bits, so parseColor can join the channels by shifts without overlap.
  int c = truncatedInt(v);
  return static_cast<uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c);
}

std::optional<uint32_t> hexDigits(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr uint32_t kOpaqueBlack = 0xFF000000;

}  // namespace

// Casting a double outside the range of int is undefined, so such values stop at the nearest limit
// before the cast, and NaN gives 0. Others round towards zero: 2.9 gives 2 and -2.9 gives -2.
int truncatedInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

ordered_json drawCmdToJson(const DrawCmd& cmd) {
  return std::visit(
      [](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        ordered_json out = ordered_json::object();
        // Set before the walk so that "type" is the first key.
        out["type"] = Kind<T>::type;
        Writer writer{out};
        Kind<T>::fields(writer, c);
        return out;
      },
      cmd);
}

std::optional<DrawCmd> drawCmdFromJson(const ordered_json& j) { return fromJsonOf(j); }
// Fields are looked up by key, so the key order of the input does not matter and both JSON classes
// go through the same template.
std::optional<DrawCmd> drawCmdFromJson(const nlohmann::json& j) { return fromJsonOf(j); }

ordered_json TimedCmd::toJson() const { return ordered_json{{"t", t}, {"c", drawCmdToJson(c)}}; }

std::optional<TimedCmd> TimedCmd::fromJson(const ordered_json& j) {
  Reader<ordered_json> reader{keys::object(j, "cmds")};
  auto c = j.find("c");
  // wrongKind must not return, since the next line dereferences `c`.
  if (c == j.end() || !c->is_object()) keys::wrongKind("c");
  std::optional<DrawCmd> cmd = drawCmdFromJson(*c);
  if (!cmd) return std::nullopt;
  // The time is read last, so a command of unknown type is dropped before its time is looked at.
  TimedCmd timed{0, std::move(*cmd)};
  reader("t", timed.t);
  return timed;
}

// Commands past the end of the timings take the last time, or 0 when there are none; surplus
// timings are ignored. Four commands with timings 0, 250 get 0, 250, 250, 250, so times in order
// stay in order.
std::vector<TimedCmd> pairCommandsWithTimings(const std::vector<DrawCmd>& commands, const std::vector<int>& timings) {
  std::vector<TimedCmd> out;
  out.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    int t = i < timings.size() ? timings[i] : timings.empty() ? 0 : timings.back();
    out.push_back({t, commands[i]});
  }
  return out;
}

// Gives 0xAARRGGBB, with opaque black for text it cannot read. "rgba(255, 0, 0, 0.5)" has alpha
// 0.5 * 255 = 127.5, cut to 127, and gives 0x7FFF0000. A colour piece that is not a number counts
// as 0, and such an alpha as 1; a count of pieces other than four falls through to black.
uint32_t parseColor(std::string_view text) {
  if (text.starts_with("rgba(")) {
    // Between "rgba(" and the last character; "rgba(" alone has nothing between.
    std::string_view inner = text.size() > 5 ? text.substr(5, text.size() - 6) : std::string_view();
    std::vector<std::string_view> pieces;
    for (size_t from = 0;;) {
      size_t comma = inner.find(',', from);
      // The last piece has no comma and runs to the end. After a trailing comma `from` equals the
      // size, where substr still gives an empty piece.
      pieces.push_back(plumo::trimmedView(inner.substr(from, comma == std::string_view::npos ? comma : comma - from)));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (pieces.size() == 4) {
      uint32_t r = channel(decimal(pieces[0]).value_or(0));
      uint32_t g = channel(decimal(pieces[1]).value_or(0));
      uint32_t b = channel(decimal(pieces[2]).value_or(0));
      uint32_t a = channel(decimal(pieces[3]).value_or(1) * 255);
      return a << 24 | r << 16 | g << 8 | b;
    }
  }
  // Seven characters carry no alpha and become opaque: #102030 gives 0xFF102030. Nine carry alpha
  // first, so #80102030 gives 0x80102030.
  if (text.starts_with('#') && (text.size() == 7 || text.size() == 9)) {
    std::optional<uint32_t> v = hexDigits(text.substr(1));
    if (!v) return kOpaqueBlack;
    return text.size() == 7 ? 0xFF000000 | *v : *v;
  }
  return kOpaqueBlack;
}

}  // namespace plumo::tutor
