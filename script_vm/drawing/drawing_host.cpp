/*
 * Gives script calls their native effect: each foreign method reads its arguments from the VM
 * slots, then appends a command to the host, changes host state or stores a result in slot 0. The
 * methods live in two tables keyed by signature, and the binder looks them up by class name.
 * Arguments start at slot 1, and readers replace missing or wrongly typed ones with fallbacks, so
 * a bad argument does not stop the script. Commands keep call order and pile up until the host
 * clears the frame.
 */
#include "script_vm/drawing/drawing_host.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace plumo::script {
namespace {

double num(Vm& vm, size_t i) {
  // Tested before the slot is read, so a call with too few slots reads 0 instead of going out of
  // range.
  if (i >= vm.slotCount()) return 0;
  Value v = vm.slot(i);
  return v.isNum() ? v.num : 0;
}

std::string str(Vm& vm, size_t i, const std::string& fallback = "") {
  if (i >= vm.slotCount()) return fallback;
  Value v = vm.slot(i);
  return v.isString() ? v.as<ObjString>()->text() : fallback;
}

// The fallback applies only when the argument is not a string; a string that does not parse
// becomes black.
Color color(Vm& vm, size_t i, const std::string& fallback = "") { return Color::parseOrBlack(str(vm, i, fallback)); }

ObjMap* mapAt(Vm& vm, size_t i) {
  if (i >= vm.slotCount()) return nullptr;
  Value v = vm.slot(i);
  return v.is(ObjKind::map) ? v.as<ObjMap>() : nullptr;
}

// Truncated toward zero; a value with no integer (NaN, ∞) gives the fallback.
int wholeOr(double v, int fallback) {
  if (!std::isfinite(v)) return fallback;
  constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  // Clamped before the cast, since converting a double outside int's range is undefined. -2.7
  // gives -2, and 1e12 gives the largest int.
  return static_cast<int>(std::trunc(std::clamp(v, lo, hi)));
}

std::optional<double> readDash(std::string_view part) {
  // The view may end in the middle of a longer text, so it is copied to give strtod a terminating
  // zero.
  std::string text(part);
  const char* begin = text.c_str();
  while (*begin && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  if (!*begin) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Only spaces may follow the number; "4px" gives none, which parseDashColor turns into 0.
  if (*end) return std::nullopt;
  return v;
}

struct DashColor {
  Color color;
  double on = 0, off = 0;
};

// "colour@on,off": the colour before the first "@", then up to two dash lengths.
DashColor parseDashColor(const std::string& text) {
  size_t at = text.find('@');
  // Without "@" the whole text is the colour and both lengths stay 0.
  if (at == std::string::npos) return {Color::parseOrBlack(text)};
  DashColor d{Color::parseOrBlack(std::string_view(text).substr(0, at))};
  std::string_view rest = std::string_view(text).substr(at + 1);
  size_t comma = rest.find(',');
  // For "#ff0000@8,4" rest is "8,4", so on is 8 and off is 4. With "@8" alone comma is npos, the
  // whole rest is read and off stays 0.
  d.on = readDash(rest.substr(0, comma)).value_or(0);
  if (comma != std::string_view::npos) {
    std::string_view second = rest.substr(comma + 1);
    // Cut at the next comma, so a third length is ignored instead of spoiling the second.
    d.off = readDash(second.substr(0, second.find(','))).value_or(0);
  }
  return d;
}

void returnNumbers(Vm& vm, std::initializer_list<double> values) {
  ObjList* list = vm.setSlotNewList();
  for (double v : values) list->elements.push_back(Value::number(v));
}

using Table = std::map<std::string, ForeignFn>;

// The lambdas keep the raw host pointer, so the table must not be used after the host is gone.
// Each key must equal the script's signature exactly, with one underscore per parameter.
Table drawingTable(DrawingHost* h) {
  Table t;
  // Has no effect; recorded commands stay until the host calls clearFrame.
  t["clear()"] = [](Vm&) {};
  t["line(_,_,_,_,_,_)"] = [h](Vm& vm) {
    double x1 = num(vm, 1), y1 = num(vm, 2), x2 = num(vm, 3), y2 = num(vm, 4);
    DashColor d = parseDashColor(str(vm, 5));
    // A line is stored as a quadratic curve whose control point is the midpoint, which keeps it
    // straight: (0,0) to (10,4) gets control (5,2). It can then carry dash lengths without a
    // command type of its own.
    h->commands.push_back(
        QuadraticBezierCommand{x1, y1, (x1 + x2) / 2, (y1 + y2) / 2, x2, y2, d.color, num(vm, 6), d.on, d.off});
  };
  t["circle(_,_,_,_,_,_)"] = [h](Vm& vm) {
    h->commands.push_back(CircleCommand{num(vm, 1), num(vm, 2), num(vm, 3), color(vm, 4), str(vm, 5, "fill"), num(vm, 6)});
  };
  t["rect(_,_,_,_,_,_,_)"] = [h](Vm& vm) {
    h->commands.push_back(
        RectCommand{num(vm, 1), num(vm, 2), num(vm, 3), num(vm, 4), color(vm, 5), str(vm, 6, "fill"), num(vm, 7)});
  };
  t["cubicBezier(_,_,_,_,_,_,_,_,_,_)"] = [h](Vm& vm) {
    DashColor d = parseDashColor(str(vm, 9));
    h->commands.push_back(CubicBezierCommand{num(vm, 1), num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5), num(vm, 6),
                                             num(vm, 7), num(vm, 8), d.color, num(vm, 10), d.on, d.off});
  };
  t["quadraticBezier(_,_,_,_,_,_,_,_)"] = [h](Vm& vm) {
    DashColor d = parseDashColor(str(vm, 7));
    h->commands.push_back(QuadraticBezierCommand{num(vm, 1), num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5),
                                                 num(vm, 6), d.color, num(vm, 8), d.on, d.off});
  };
  t["polygon(_,_,_)"] = [h](Vm& vm) {
    PolygonCommand p{{}, color(vm, 2, "rgba(0,0,0,1)"), str(vm, 3, "fill")};
    Value points = vm.slotCount() > 1 ? vm.slot(1) : Value();
    if (points.is(ObjKind::list)) {
      for (const Value& e : points.as<ObjList>()->elements) {
        // Entries that are not a list starting with two numbers are skipped and the others keep
        // their order. The polygon is recorded even when no point is left.
        if (!e.is(ObjKind::list)) continue;
        const auto& pair = e.as<ObjList>()->elements;
        if (pair.size() >= 2 && pair[0].isNum() && pair[1].isNum()) p.points.push_back({pair[0].num, pair[1].num});
      }
    }
    h->commands.push_back(std::move(p));
  };
  t["gradientPath(_,_,_,_,_,_)"] = [h](Vm& vm) {
    // The struct holds both texts first, so the script's last argument, slot 6, goes second here.
    h->commands.push_back(GradientPathCommand{str(vm, 1), str(vm, 6), num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5)});
  };
  t["image(_,_,_,_,_,_)"] = [h](Vm& vm) {
    h->commands.push_back(ImageCommand{str(vm, 1), num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5), num(vm, 6)});
  };
  t["video(_,_,_,_,_,_)"] = [h](Vm& vm) {
    h->commands.push_back(VideoCommand{str(vm, 1), num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5), num(vm, 6)});
  };
  t["hatchRect(_,_,_,_,_,_)"] = [h](Vm& vm) {
    h->commands.push_back(HatchRectCommand{num(vm, 1), num(vm, 2), num(vm, 3), num(vm, 4),
                                           color(vm, 5, "rgba(255,240,0,0.35)"), num(vm, 6)});
  };
  // The last call wins. A non-number sets the duration to 0, which differs from never having set
  // it.
  t["setSceneDuration(_)"] = [h](Vm& vm) { h->sceneDuration = num(vm, 1); };
  t["pageBreak(_)"] = [h](Vm& vm) {
    // At the cap new entries are dropped and the earliest ones stay.
    if (h->pageStarts.size() < DrawingHost::kMaxRecorded) h->pageStarts.push_back(num(vm, 1));
  };
  t["recordPageStart(_)"] = [h](Vm& vm) {
    // A negative last entry is a placeholder waiting for its time: pageBreak(-1) followed by
    // recordPageStart(3.5) leaves one entry, 3.5. Overwriting does not grow the list, so it works
    // at the cap too.
    if (!h->pageStarts.empty() && h->pageStarts.back() < 0) {
      h->pageStarts.back() = num(vm, 1);
    } else if (h->pageStarts.size() < DrawingHost::kMaxRecorded) {
      h->pageStarts.push_back(num(vm, 1));
    }
  };
  t["zoomKeyframe(_,_,_,_,_,_)"] = [h](Vm& vm) {
    if (h->zoomKeyframes.size() < DrawingHost::kMaxRecorded)
      h->zoomKeyframes.push_back({num(vm, 1), num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5), num(vm, 6)});
  };
  t["isAbstractMode()"] = [h](Vm& vm) { vm.setSlot(0, Value::boolean(h->abstractMode)); };
  t["setAbstractMode(_)"] = [h](Vm& vm) {
    Value v = vm.slotCount() > 1 ? vm.slot(1) : Value();
    // Anything but a true boolean switches the mode off, including a missing argument.
    h->abstractMode = v.isBool() && v.b;
  };
  t["isReplMode()"] = [](Vm& vm) { vm.setSlot(0, Value::boolean(false)); };
  t["nativeText(_,_,_)"] = [h](Vm& vm) {
    ObjMap* m = mapAt(vm, 3);
    // Without a map of options nothing is recorded, not even a text with defaults.
    if (!m) return;
    NativeTextSpec s;
    s.text = mapStr(m, "text", "");
    s.color = Color::parseOrBlack(mapStr(m, "color", ""));
    s.fontFamily = mapStr(m, "fontFamily", "");
    s.fontSize = mapNum(m, "fontSize", 24);
    // 400 is given twice for different cases: mapNum uses it when the key is missing or not a
    // number, wholeOr when the number is NaN or infinite.
    s.fontWeight = wholeOr(mapNum(m, "fontWeight", 400), 400);
    s.italic = mapBool(m, "italic");
    s.maxWidth = mapNum(m, "maxWidth", 0);
    s.alignment = mapStr(m, "alignment", "left");
    s.drawProgress = mapNum(m, "drawProgress", 1);
    h->commands.push_back(NativeTextCommand{num(vm, 1), num(vm, 2), std::move(s)});
  };
  t["measureNativeText(_,_,_,_,_,_)"] = [h](Vm& vm) {
    std::array<double, 2> size{0, 0};
    // With no measurer installed the script still gets a two-element list, holding zeros, so its
    // indexing works.
    if (h->textMeasurer) {
      Value italic = vm.slotCount() > 5 ? vm.slot(5) : Value();
      size = h->textMeasurer(str(vm, 1), str(vm, 2), num(vm, 3), wholeOr(num(vm, 4), 400), italic.isBool() && italic.b,
                             num(vm, 6));
    }
    returnNumbers(vm, {size[0], size[1]});
  };
  t["codeBlock(_,_,_)"] = [h](Vm& vm) {
    ObjMap* m = mapAt(vm, 3);
    if (!m) return;
    // Every field set below takes its fallback from the call, so the defaults in CodeBlockSpec do
    // not show through; a changed default has to be changed in both places.
    CodeBlockSpec s;
    s.text = mapStr(m, "text", "");
    s.language = mapStr(m, "language", "");
    s.theme = mapStr(m, "theme", "InspiredGitHub");
    s.fontFamily = mapStr(m, "fontFamily", "JetBrains Mono");
    s.fontSize = mapNum(m, "fontSize", 14);
    s.maxWidth = mapNum(m, "maxWidth", 0);
    s.tabSize = wholeOr(mapNum(m, "tabSize", 4), 4);
    s.drawProgress = mapNum(m, "drawProgress", 1);
    s.showLineNumbers = mapBool(m, "showLineNumbers");
    s.lineProgress = mapNum(m, "lineProgress", 0);
    s.lineRevealActive = mapBool(m, "lineRevealActive");
    h->commands.push_back(CodeBlockCommand{num(vm, 1), num(vm, 2), std::move(s)});
  };
  t["shapeStroke(_)"] = [h](Vm& vm) {
    std::vector<ShapingValue> values;
    if (h->strokeShaper) values = h->strokeShaper(str(vm, 1));
    ObjList* list = vm.setSlotNewList();
    // Pins the list while it is filled, because stringValue creates new objects when the list is
    // only half built.
    TempRoot pin(vm, list);
    for (const auto& v : values) {
      if (auto* text = std::get_if<std::string>(&v)) {
        Value s = vm.stringValue(*text);
        list->elements.push_back(s);
      } else {
        list->elements.push_back(Value::number(std::get<double>(v)));
      }
    }
  };
  // The glyph list is always empty and the code block size below always 0 by 0, so scripts cannot
  // take layout from either.
  t["measureNativeGlyphs(_,_,_,_,_,_)"] = [](Vm& vm) { vm.setSlotNewList(); };
  t["measureCodeBlock(_,_,_,_,_)"] = [](Vm& vm) { returnNumbers(vm, {0, 0}); };
  return t;
}

// No file is touched: reading always gives null and writing always reports false, whatever the
// path.
Table fileTable() {
  Table t;
  t["readText(_)"] = [](Vm& vm) { vm.setSlot(0, Value()); };
  t["writeText(_,_)"] = [](Vm& vm) { vm.setSlot(0, Value::boolean(false)); };
  return t;
}

}  // namespace

const Value* mapValue(const ObjMap* map, std::string_view key) {
  // A linear scan comparing key bytes, skipping keys that are not strings. The result points into
  // the map's entries, so it must not be kept across a change to the map.
  for (const auto& [k, v] : map->entries)
    if (k.isString() && k.as<ObjString>()->bytes == key) return &v;
  return nullptr;
}
double mapNum(const ObjMap* map, std::string_view key, double fallback) {
  const Value* v = mapValue(map, key);
  // A key holding another class counts as missing, so callers cannot tell the two apart.
  return v && v->isNum() ? v->num : fallback;
}
std::string mapStr(const ObjMap* map, std::string_view key, const std::string& fallback) {
  const Value* v = mapValue(map, key);
  return v && v->isString() ? v->as<ObjString>()->text() : fallback;
}
bool mapBool(const ObjMap* map, std::string_view key) {
  const Value* v = mapValue(map, key);
  return v && v->isBool() && v->b;
}

ForeignBinder oscalForeignBinder(DrawingHost& host) {
  // The tables are shared so that they outlive this call and every copy of the returned binder
  // uses the same ones. They are built once, with the host's address fixed inside.
  auto drawing = std::make_shared<Table>(drawingTable(&host));
  auto files = std::make_shared<Table>(fileTable());
  return [drawing, files](const std::string&, const std::string& className, bool isStatic,
                          const std::string& signature) -> ForeignFn {
    // Both tables hold static methods only. An empty function is the answer for everything not
    // found: an instance method, another class or an unknown signature. The module name in the
    // first parameter plays no part.
    if (!isStatic) return {};
    const Table* table = className == "Drawing" ? drawing.get() : className == "FileIO" ? files.get() : nullptr;
    if (!table) return {};
    auto it = table->find(signature);
    return it == table->end() ? ForeignFn() : it->second;
  };
}

}  // namespace plumo::script
