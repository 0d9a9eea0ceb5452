/*
 * Turns a JSON declaration into a MachineSpec and leaves a sentence in `skipped` for entries it
 * has to refuse, so one bad entry does not stop the rest. Parts come first because later sections
 * may only name parts that were built, and joints come before couplings and signals, which need a
 * joint at the parts they name. The small readers at the top supply a fallback when a value is
 * missing or of the wrong type. The vocabulary at the end describes the same fields in words, and
 * its list of part kinds is also used in an error message.
 */
#include "machines/machine_reader.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace plumo::machines {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Used only to choose the sentence for a part that failed. It has to match the branches in
// buildPart, or a known kind would be reported as unknown.
const char* const kPartKinds[] = {"box", "cylinder", "lathe", "tube", "extrude"};
const char* const kControls[] = {"amplitude", "hz", "phase", "centre"};

// The result points into `map` and holds only while that map is unchanged. A key that is present
// with the value null gives a pointer to a JSON null, not nullptr.
const json* key(const json& map, const char* name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &*it;
}

// A value of the wrong type counts as missing: both "12" in quotes and true give the fallback,
// without a note in `skipped`.
double d(const json* v, double fallback) { return v && v->is_number() ? v->get<double>() : fallback; }
double d(const json& map, const char* name, double fallback) { return d(key(map, name), fallback); }

// Keeps a missing value apart from 0, which matters for joint limits, where 0 is a value of its
// own.
std::optional<double> dOrNull(const json& map, const char* name) {
  const json* v = key(map, name);
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

std::optional<std::string> str(const json& map, const char* name) {
  const json* v = key(map, name);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// A value as a sentence prints it: a string as it stands, anything else (absent: null) as JSON.
std::string shown(const json* v) {
  if (!v) return "null";
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}
std::string shown(const json& map, const char* name) { return shown(key(map, name)); }

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// The match is exact, so "Hinge" with a capital is refused.
std::optional<JointKind> jointKind(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "fixed") return JointKind::fixed;
  if (s == "hinge") return JointKind::hinge;
  if (s == "slider") return JointKind::slider;
  return std::nullopt;
}

std::optional<CouplingKind> couplingKind(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "gear") return CouplingKind::gear;
  if (s == "belt") return CouplingKind::belt;
  if (s == "rope") return CouplingKind::rope;
  return std::nullopt;
}

std::string partKindNames() {
  std::vector<std::string> kinds;
  // Kept in a local because items() refers to the object it walks, which has to outlive the loop.
  // ordered_json keeps the order of insertion, so the sentence lists box first and extrude last.
  const ordered_json vocabulary = machineVocabulary();
  for (const auto& [k, v] : vocabulary["part_kinds"].items()) kinds.push_back(k);
  return joinWords(kinds);
}

// Rejects the whole axis if any element is not a number, even one after the third, and also the
// zero vector, which has no direction. The length is kept as given: [0, 2, 0] is not scaled to 1.
std::optional<V3> axis(const json* v) {
  if (!v || !v->is_array() || v->size() < 3) return std::nullopt;
  for (const auto& e : *v) {
    if (!e.is_number()) return std::nullopt;
  }
  V3 a{(*v)[0].get<double>(), (*v)[1].get<double>(), (*v)[2].get<double>()};
  if (a.length() == 0) return std::nullopt;
  return a;
}

// Reads both lathe profiles and extrude outlines. A bad point is dropped and the rest kept, so
// [[5, 0], ["x", 1], [5, 8]] gives two points; elements after the second are ignored.
std::vector<Pair2> profile(const json* v) {
  std::vector<Pair2> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (e.is_array() && e.size() >= 2 && e[0].is_number() && e[1].is_number()) {
      out.push_back({e[0].get<double>(), e[1].get<double>()});
    }
  }
  return out;
}

std::vector<V3> path(const json* v) {
  std::vector<V3> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (!e.is_array() || e.size() < 3) continue;
    // Stricter than profile(): one element that is not a number, even after the third, drops the
    // point.
    bool numbers = std::all_of(e.begin(), e.end(), [](const json& x) { return x.is_number(); });
    if (numbers) out.push_back({e[0].get<double>(), e[1].get<double>(), e[2].get<double>()});
  }
  return out;
}

// Bounded as a double first: a script may declare 1e300 segments (or NaN, read as none).
int segments(const json& map, double fallback) {
  // A count of 7.6 becomes 8 and -3 becomes 0. Counts below 3 are let through here; the shapes
  // then give an empty mesh, and buildPart refuses the part.
  double s = d(map, "segments", fallback);
  if (std::isnan(s)) s = 0;
  return static_cast<int>(std::round(std::clamp(s, 0.0, kMaxSegments)));
}

// Tells machineFromSpec which sentence to write: tooLarge is the limit for one part, tooLargeInAll
// the limit for the machine as a whole.
enum class PartFault { none, unusable, tooLarge, tooLargeInAll };

// `part` is set exactly when `fault` is none.
struct BuiltPart {
  std::optional<Part> part;
  PartFault fault = PartFault::none;
};

// `room` is what is left of the machine's vertex budget.
BuiltPart buildPart(const json& m, size_t room) {
  // Works in two steps: each branch reads its numbers, predicts the vertex count and stores a
  // closure, and the closure runs only after the count has passed both limits. A declaration that
  // asks for far too much is thus refused before its mesh is built.
  std::optional<std::string> name = str(m, "name");
  std::optional<std::string> kind = str(m, "kind");
  // Other sections find a part by its name, so one without a name, or with an empty one, is of no
  // use.
  if (!name || name->empty() || !kind) return {std::nullopt, PartFault::unusable};
  const json* capped = key(m, "capped");
  // Cylinders and lathes are closed unless `capped` is exactly false, tubes open unless it is
  // exactly true. Anything that is not a boolean, such as 0, leaves the shape's own default.
  const bool capsUnlessFalse = !(capped && capped->is_boolean() && !capped->get<bool>());
  const bool capsOnlyIfTrue = capped && capped->is_boolean() && capped->get<bool>();
  size_t vertices = 0;
  std::function<Mesh()> make;
  if (*kind == "box") {
    // The six separate quads of box() with four vertices each.
    vertices = 24;
    double w = d(m, "w", 1), h = d(m, "h", 1), dd = d(m, "d", 1);
    make = [=] { return box(w, h, dd); };
  } else if (*kind == "cylinder") {
    double r = d(m, "r", 1), h = d(m, "h", 1);
    int s = segments(m, 24);
    // The same two-point profile that cylinder() passes to lathe(), so the prediction matches what
    // is built.
    vertices = latheVertexCount({{r, -h / 2}, {r, h / 2}}, s, capsUnlessFalse);
    make = [=] { return cylinder(r, h, s, capsUnlessFalse); };
  } else if (*kind == "lathe") {
    auto prof = profile(key(m, "profile"));
    int s = segments(m, 24);
    vertices = latheVertexCount(prof, s, capsUnlessFalse);
    make = [prof, s, capsUnlessFalse] { return lathe(prof, s, capsUnlessFalse); };
  } else if (*kind == "tube") {
    auto pts = path(key(m, "path"));
    double r = d(m, "r", 1);
    // Tubes default to 12 segments, the round shapes above to 24.
    int s = segments(m, 12);
    vertices = tubeVertexCount(pts.size(), r, s, capsOnlyIfTrue);
    make = [pts, r, s, capsOnlyIfTrue] { return tube(pts, r, s, capsOnlyIfTrue); };
  } else if (*kind == "extrude") {
    auto outline = profile(key(m, "outline"));
    double depth = d(m, "d", 1);
    vertices = extrudeVertexCount(outline.size());
    make = [outline, depth] { return extrude(outline, depth); };
  } else {
    return {std::nullopt, PartFault::unusable};
  }
  // The part's own limit is tested first, so a part that breaks both is reported for its own size.
  if (vertices > kMaxPartVertices) return {std::nullopt, PartFault::tooLarge};
  if (vertices > room) return {std::nullopt, PartFault::tooLargeInAll};
  Mesh mesh = make();
  // Catches shapes that had too little to work with, for example a profile with one usable point,
  // fewer than 3 segments or a tube of radius 0.
  if (mesh.triangleCount() == 0) return {std::nullopt, PartFault::unusable};
  V3 offset{d(m, "ox", 0), d(m, "oy", 0), d(m, "oz", 0)};
  // The offset moves the vertices, not the part's position, so the origin stays where a hinge
  // turns: a box with w 34 and ox 17 reaches from 0 to 34. With no offset the mesh is not rebuilt.
  if (offset.x != 0 || offset.y != 0 || offset.z != 0) mesh = transformMesh(mesh, offset);
  Part p;
  p.name = *name;
  p.mesh = std::move(mesh);
  p.position = {d(m, "x", 0), d(m, "y", 0), d(m, "z", 0)};
  p.rotation = {d(m, "rx", 0), d(m, "ry", 0), d(m, "rz", 0)};
  p.scale = d(m, "scale", 1);
  p.color = str(m, "color").value_or(kDefaultPartColor);
  // Taken as written and not checked against the other parts, so a parent may be listed after its
  // child. A name that fits no part is a matter for the audit's missingParent.
  p.parent = str(m, "parent");
  return {std::move(p), PartFault::none};
}

// Returns a reference, so the empty list is static and outlives the call. A section of the wrong
// type is treated like a missing one and leaves no note.
const json& listOrEmpty(const json& spec, const char* name) {
  static const json empty = json::array();
  const json* v = key(spec, name);
  return v && v->is_array() ? *v : empty;
}

std::string at(const char* list, size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

}  // namespace

// Reads one part on its own. The room given equals the limit for one part, so the machine's total
// cannot be what refuses it, and the reason for a failure is dropped.
std::optional<Part> partFromMap(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  return buildPart(entry, kMaxPartVertices).part;
}

MachineSpec machineFromSpec(const json& spec) {
  MachineSpec out;
  // The type is tested first, so a spec that is not an object takes the same way out as one
  // without parts. Nothing after the parts is read then.
  const json* partsValue = spec.is_object() ? key(spec, "parts") : nullptr;
  if (!partsValue || !partsValue->is_array()) {
    out.skipped.push_back("\"parts\" is missing or is not a list; nothing to build");
    return out;
  }
  Machine& m = out.machine;
  auto& skipped = out.skipped;
  // Names of the parts that were built; later sections are checked against it. Two parts with one
  // name both go into the machine but leave one entry here.
  std::set<std::string> built;
  size_t vertices = 0;  // over the parts built so far

  const json& parts = *partsValue;
  for (size_t i = 0; i < parts.size(); ++i) {
    const json& e = parts[i];
    if (!e.is_object()) {
      skipped.push_back(at("parts", i) + " is not an object");
      continue;
    }
    // The subtraction cannot wrap below zero: a part is accepted only if it fits the room left, so
    // the running total stays within the limit.
    BuiltPart b = buildPart(e, kMaxMachineVertices - vertices);
    if (b.part) {
      vertices += b.part->mesh.vertexCount();
      // The name is copied before the next line moves the part away.
      built.insert(b.part->name);
      m.parts.push_back(std::move(*b.part));
      continue;
    }
    std::string s = at("parts", i);
    if (auto name = str(e, "name")) s += " (" + inQuotes(*name) + ")";
    s += " was not built: ";
    std::optional<std::string> kind = str(e, "kind");
    // An unknown kind is reported ahead of other faults, because buildPart returns the same
    // `unusable` for it as for a missing name or an empty mesh.
    bool known = kind && std::find(std::begin(kPartKinds), std::end(kPartKinds), *kind) != std::end(kPartKinds);
    if (kind && !known) {
      s += "kind " + inQuotes(*kind) + " is not one of " + partKindNames();
    } else if (b.fault == PartFault::tooLarge) {
      s += "its mesh would have more than " + std::to_string(kMaxPartVertices) + " vertices";
    } else if (b.fault == PartFault::tooLargeInAll) {
      s += "the machine's meshes would have more than " + std::to_string(kMaxMachineVertices) + " vertices in all";
    } else {
      s += "it has no name or no usable kind";
    }
    skipped.push_back(std::move(s));
  }

  // Collects accepted joints only. If a joint is refused, the couplings and signals that rely on
  // it are refused below, each with its own sentence.
  std::set<std::string> jointParts;
  const json& joints = listOrEmpty(spec, "joints");
  for (size_t i = 0; i < joints.size(); ++i) {
    const json& e = joints[i];
    if (!e.is_object()) {
      skipped.push_back(at("joints", i) + " is not an object");
      continue;
    }
    std::optional<std::string> part = str(e, "part");
    if (!part || part->empty()) {
      skipped.push_back(at("joints", i) + " does not name a part");
      continue;
    }
    std::optional<JointKind> kind = jointKind(key(e, "kind"));
    // The kind is checked before the part's name, so an entry with both faults is reported for its
    // kind alone.
    if (!kind) {
      skipped.push_back(at("joints", i) + " (" + inQuotes(*part) + ") has kind " + inQuotes(shown(e, "kind")) +
                        ", which is not one of fixed, hinge, slider");
      continue;
    }
    if (!built.count(*part)) {
      skipped.push_back(at("joints", i) + " moves " + inQuotes(*part) + ", which is not a part here");
      continue;
    }
    Joint j;
    j.part = *part;
    j.kind = *kind;
    // A missing or unusable axis becomes z without a note, so a hinge meant to spin a cylinder
    // about its length has to state [0, 1, 0].
    j.axis = axis(key(e, "axis")).value_or(V3{0, 0, 1});
    j.start = d(e, "start", 0);
    // Left empty when not given, so that a limit of 0 can be told from no entry.
    j.min = dOrNull(e, "min");
    j.max = dOrNull(e, "max");
    // The default is 0, which by the vocabulary means driven and not free; a joint that should
    // move by itself needs a mass.
    j.mass = d(e, "mass", 0);
    j.inertia = dOrNull(e, "inertia");
    // A zero, negative or non-finite inertia would divide by zero or run the joint backwards.
    if (j.inertia && !(std::isfinite(*j.inertia) && *j.inertia > 0)) {
      skipped.push_back(at("joints", i) + " (" + inQuotes(*part) + ") has inertia " + shown(e, "inertia") +
                        "; it must be above 0, so it is derived from the part");
      j.inertia.reset();
    }
    j.damping = d(e, "damping", 0.5);
    j.stiffness = d(e, "stiffness", 0);
    j.rest = d(e, "rest", 0);
    j.motor = d(e, "motor", 0);
    jointParts.insert(j.part);
    m.joints.push_back(std::move(j));
  }

  const json& couplings = listOrEmpty(spec, "couplings");
  for (size_t i = 0; i < couplings.size(); ++i) {
    const json& e = couplings[i];
    if (!e.is_object()) {
      skipped.push_back(at("couplings", i) + " is not an object");
      continue;
    }
    std::optional<std::string> driver = str(e, "driver"), driven = str(e, "driven");
    std::optional<CouplingKind> kind = couplingKind(key(e, "kind"));
    if (!driver || !driven || !kind) {
      skipped.push_back(at("couplings", i) + " needs a driver, a driven and a kind from gear, belt, rope");
      continue;
    }
    // Being a part is not enough: with only a crank joint declared, a coupling from the crank to a
    // plain box is refused.
    if (!jointParts.count(*driver) || !jointParts.count(*driven)) {
      skipped.push_back(at("couplings", i) + " joins " + inQuotes(*driver) + " to " + inQuotes(*driven) +
                        ", and both have to be joints for motion to pass between them");
      continue;
    }
    m.couplings.push_back({*driver, *driven, *kind, d(e, "ratio", 1)});
  }

  const json& pairs = listOrEmpty(spec, "allow_overlap");
  for (size_t i = 0; i < pairs.size(); ++i) {
    const json& e = pairs[i];
    // Size and types are tested before any element is read as text, since get on a value that is
    // not a string would throw. Elements after the second are ignored.
    if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) {
      skipped.push_back(at("allow_overlap", i) + " is not a pair of part names");
      continue;
    }
    std::string a = e[0].get<std::string>(), b = e[1].get<std::string>();
    if (!built.count(a) || !built.count(b)) {
      skipped.push_back(at("allow_overlap", i) + " names " + inQuotes(a) + " and " + inQuotes(b) + "; both must be parts");
      continue;
    }
    // Stored in a set, so a pair written twice in the same order is kept once.
    out.allowOverlap.insert(overlapKey(a, b));
  }

  const json& signals = listOrEmpty(spec, "signals");
  for (size_t i = 0; i < signals.size(); ++i) {
    const json& e = signals[i];
    if (!e.is_object()) {
      skipped.push_back(at("signals", i) + " is not an object");
      continue;
    }
    std::optional<std::string> part = str(e, "part");
    // Signals are tied to joints, not parts, because a part without a joint has nothing to move.
    if (!part || !jointParts.count(*part)) {
      skipped.push_back(at("signals", i) + " drives " + inQuotes(shown(e, "part")) + ", which has no joint to drive");
      continue;
    }
    // Missing and null both mean a signal without a control, which is still accepted. A control
    // that is given but not known refuses the whole signal.
    const json* control = key(e, "control");
    std::optional<std::string> controlName;
    if (control && !control->is_null()) {
      // The type test must come first: && stops there for a number or a list, where
      // get<std::string> would throw.
      bool known = control->is_string() &&
                   std::find(std::begin(kControls), std::end(kControls), control->get<std::string>()) != std::end(kControls);
      if (!known) {
        skipped.push_back(at("signals", i) + " wants to control " + inQuotes(shown(control)) +
                          "; it must be one of amplitude, hz, phase, centre");
        continue;
      }
      controlName = control->get<std::string>();
    }
    Signal s;
    s.part = *part;
    s.amplitude = d(e, "amplitude", 0);
    s.hz = d(e, "hz", 1);
    s.phase = d(e, "phase", 0);
    s.centre = d(e, "centre", 0);
    s.control = controlName;
    // These are the range of the control, 0 to 1 unless given; amplitude and centre are not held
    // to it here.
    s.min = d(e, "min", 0);
    s.max = d(e, "max", 1);
    s.label = str(e, "label");
    m.signals.push_back(std::move(s));
  }

  // One object, not a list. Missing or null means no trace and leaves no note, while any other
  // type is reported.
  if (const json* trace = key(spec, "trace"); trace && !trace->is_null()) {
    if (!trace->is_object()) {
      skipped.push_back("\"trace\" is not an object");
    } else if (std::optional<std::string> part = str(*trace, "part"); !part || !built.count(*part)) {
      skipped.push_back("trace follows " + inQuotes(shown(*trace, "part")) + ", which is not a part");
    } else {
      MachineTrace t;
      t.part = *part;
      double samples = d(*trace, "samples", 180);
      // Clamping lets NaN through, and turning NaN into an int is undefined, so it is replaced
      // first. The clamp then takes 0 to 2 and 1e9 to 2000 before the cast.
      if (std::isnan(samples)) samples = 180;
      t.samples = static_cast<int>(std::round(std::clamp(samples, 2.0, 2000.0)));
      // Without a colour the struct's own default stays, because it is handed back as the
      // fallback.
      t.color = str(*trace, "color").value_or(t.color);
      t.width = d(*trace, "width", 2);
      t.persistence = d(*trace, "persistence", 0);
      out.trace = std::move(t);
    }
  }

  const json& labels = listOrEmpty(spec, "labels");
  for (size_t i = 0; i < labels.size(); ++i) {
    const json& e = labels[i];
    if (!e.is_object()) {
      skipped.push_back(at("labels", i) + " is not an object");
      continue;
    }
    std::optional<std::string> part = str(e, "part");
    // A label needs a built part but no joint, so parts that stand still can carry one.
    if (!part || !built.count(*part)) {
      skipped.push_back(at("labels", i) + " names " + inQuotes(shown(e, "part")) + ", which is not a part");
      continue;
    }
    std::optional<std::string> text = str(e, "text");
    // An empty text is refused just like a missing one, since there would be no word to show.
    if (!text || text->empty()) {
      skipped.push_back(at("labels", i) + " on " + inQuotes(*part) + " has no text");
      continue;
    }
    MachineLabel l;
    l.part = *part;
    l.text = *text;
    l.dx = d(e, "dx", 0);
    l.dy = d(e, "dy", 0);
    l.size = d(e, "size", 12);
    l.color = str(e, "color").value_or(l.color);
    out.labels.push_back(std::move(l));
  }

  const json& about = listOrEmpty(spec, "about");
  for (size_t i = 0; i < about.size(); ++i) {
    const json& e = about[i];
    if (!e.is_object()) {
      skipped.push_back(at("about", i) + " is not an object");
      continue;
    }
    std::optional<std::string> part = str(e, "part");
    if (!part || !built.count(*part)) {
      skipped.push_back(at("about", i) + " describes " + inQuotes(shown(e, "part")) + ", which is not a part");
      continue;
    }
    std::optional<std::string> text = str(e, "text");
    if (!text || text->empty()) {
      skipped.push_back(at("about", i) + " on " + inQuotes(*part) + " has no text");
      continue;
    }
    // Keyed by part, so a second entry for the same part replaces the first. Without a title the
    // part's name is shown.
    out.about[*part] = {str(e, "title").value_or(*part), *text};
  }

  // Only a missing or non-numeric value gives 9.81; an explicit 0 is kept, as the dial examples
  // use it.
  m.gravity = d(spec, "gravity", 9.81);
  const json* standing = key(spec, "standing");
  // True unless the value is exactly false, so 0 or "false" in quotes still asks for every part to
  // rest on something.
  out.standing = !(standing && standing->is_boolean() && !standing->get<bool>());
  return out;
}

// Describes the declaration in words for whoever writes one. None of it is checked against the
// reader, so a field added or renamed above has to be changed here too. The object is built anew
// on each call and keeps its order of insertion.
ordered_json machineVocabulary() {
  ordered_json v = ordered_json::object();
  // Every item here is a pair led by a string, so nlohmann makes an object with three keys; the
  // inner lists of plain strings become arrays, the skeleton with one line to an element.
  v["script_shape"] = {
      {"why",
       "machine_audit takes a declaration directly, so iterate there first. bake_machine needs the machine inside a "
       "STORED SCRIPT, and that script has three requirements none of which the declaration vocabulary implies."},
      {"skeleton",
       {"foreign class Drawing {}", "", "class Sim {", "  construct new() {}", "", "  machine {", "    return {",
        "      \"parts\": [",
        "        {\"name\": \"base\", \"kind\": \"box\", \"w\": 120, \"h\": 10, \"d\": 60, \"y\": 5},",
        "        {\"name\": \"post\", \"kind\": \"cylinder\", \"r\": 5, \"h\": 40, \"y\": 30},", "      ],", "    }",
        "  }", "}", "", "var sim = Sim.new()"}},
      {"to_make_it_workable",
       "place_script. A placed machine opens on the page with a slider per free joint and re-solves its couplings as "
       "it moves \u2014 that is the whole point of declaring one. bake_machine does NOT substitute: a machine renders "
       "as filled polygons, the ink baker has no case for those, and the bake writes no strokes at all today. So a "
       "machine is worked on the page and does not reach a PDF."},
      {"requirements",
       {"`foreign class Drawing {}` must be present, empty is fine. It is read as a marker: a machine is run by the "
        "experiment engine, and a script without a foreign class is linked against the oscal runtime instead, which "
        "that engine cannot load. Declare no methods \u2014 a wrong signature fails at load, and a machine never "
        "draws directly.",
        "The top-level variable must be named `sim`. That is the name the host looks up; any other name fails with "
        "\"defines no top-level `sim`\".",
        "The machine is a GETTER called `machine`, returning the same map machine_audit accepts."}}};
  // The keys of this object are what partKindNames prints, so they have to be the bare kind names
  // that buildPart compares with. Hints about a field's form belong in the values.
  ordered_json kinds = ordered_json::object();
  kinds["box"] = {"w", "h", "d"};
  kinds["cylinder"] = {"r", "h", "segments", "capped"};
  kinds["lathe"] = {"profile (list of [radius, y])", "segments", "capped"};
  kinds["tube"] = {"path (list of [x, y, z])", "r", "segments", "capped"};
  kinds["extrude"] = {"outline (list of [x, y])", "d"};
  v["part_kinds"] = kinds;
  // Fields that buildPart reads for each kind. Left out, the places, offsets and rotations are 0
  // and the scale is 1.
  v["part_common"] = {"name (required, unique)",
                      "x",
                      "y",
                      "z (where the part ORIGIN sits \u2014 a hinge pivots about it)",
                      "ox",
                      "oy",
                      "oz (where the material sits relative to that origin)",
                      "rx",
                      "ry",
                      "rz (radians)",
                      "scale",
                      "color (rgba(r,g,b,a) or #rrggbb)",
                      "parent (another part name)"};
  // The same three words stand in jointKind() and in the sentence for a refused joint; a new kind
  // has to go into all three.
  v["joint_kinds"] = {"fixed", "hinge", "slider"};
  // A joint is refused for its part or its kind. The other fields have fallbacks, such as 0.5 for
  // damping.
  v["joint_fields"] = {"part (required, the part it moves)",
                       "kind (required)",
                       "axis ([x, y, z], in the PART's own frame \u2014 see notes)",
                       "start",
                       "min",
                       "max",
                       "mass (0 means driven, not free)",
                       "inertia (derived from geometry when omitted)",
                       "damping",
                       "stiffness",
                       "rest",
                       "motor"};
  // These words also stand in couplingKind() and in the sentence for a refused coupling. The ratio
  // may be left out and is then 1.
  v["coupling_kinds"] = {"gear", "belt", "rope"};
  v["coupling_fields"] = {"driver", "driven", "kind", "ratio"};
  // Each entry opens with the key that machineFromSpec looks up, followed by its form and meaning.
  // Only "parts" has to be there; other sections may be missing without a note in `skipped`.
  v["machine_fields"] = {
      "parts (required)",
      "joints",
      "couplings",
      "gravity",
      "allow_overlap (list of [partA, partB] pairs meant to interpenetrate)",
      "signals (list of {part, amplitude, hz, phase, centre} \u2014 an INPUT waveform driving a joint over time, "
      "which is what a deflection coil is actually fed. A signal makes its joint driven, like a coupling does, so it "
      "loses its slider. Two signals a quarter cycle apart (phase 0 and 1.5708) walk a part round a CIRCLE; in step "
      "they walk it along a diagonal. Add control: one of amplitude/hz/phase/centre, with min/max and a label, to "
      "give the student a slider on the INPUT instead of on the joint.)",
      "trace (object {part, samples, color, width, persistence} \u2014 draws the path that part takes over one "
      "period of the signals. The figure on a CRT screen is not a part: it is where the spot has been. Needs "
      "signals; without them nothing moves and nothing is drawn. `persistence` is how many seconds the glow lasts: 0 "
      "draws the whole path evenly and for ever, which is a diagram rather than a screen. Shorter than the period "
      "and you watch a comet chase itself; longer, and the figure stands still with a bright head, which is what a "
      "working display looks like.)",
      "about (list of {part, title, text} \u2014 what a part IS, shown when a student taps it. Not a label: a label "
      "is a word ON the drawing and must be short, this is what you get when you ask and can be a paragraph. Since "
      "the script rebuilds its declaration whenever a control moves, this text can carry live numbers \u2014 the "
      "difference between being told what a yoke is and what THIS yoke is doing.)",
      "labels (list of {part, text, dx, dy, size, color} \u2014 a leader line and a word pinned to a part. dx/dy are "
      "SCREEN units from the part's projected centre, because what a label has to clear is the drawing as it lands, "
      "not the machine's geometry. A negative dx anchors the text to the right so it does not run back over the "
      "part.)",
      "standing (default true \u2014 every part must rest on something. Set false for a machine that hangs, like a "
      "pendulum or a hoist. Declare it here rather than only passing it to a tool, so the page can audit the machine "
      "the same way when a student opens it)"};
  // Adjacent string literals run together and only a comma starts a new note, so a forgotten comma
  // would join two notes into one without a compile error.
  v["notes"] = {
      "A joint's axis is in the PART's own frame, not the world. A part under a parent that carries a rotation needs "
      "its axis written in that rotated frame \u2014 a hinge meant to swing a part sideways, declared [0,1,0] under "
      "a parent laid on its side, spins it about its own length instead. Nothing catches this: it passes every "
      "audit, the joint moves, and only the drawing shows that it moves wrongly.",
      "Wren wants each definition on its own line. A class written on one line fails to compile with \"Expect "
      "newline after definition in class\", which reads as a problem with the machine and is not one.",
      "A gear reverses direction by its kind. Do not express that in the ratio.",
      "Rotations are radians. A quarter turn is 1.5708.",
      "A part with no parent and no support under it fails the audit.",
      "To build a lever, offset the material with ox/oy/oz and leave the origin at the pivot. A part centred on its "
      "own hinge has no gravity moment, so it will hang wherever you put it and never swing.",
      "Two horizontal surfaces a unit or two apart cannot be ordered by a painter sort, so the lower one shows "
      "through in streaks. Set \"capped\": false on a part whose end disc another part covers, rather than "
      "modelling a surface nobody sees.",
      "Two parts whose volumes overlap fail the audit: painter order cannot order them. Split one so their visible "
      "faces do not cross, or list the pair in allow_overlap if the overlap is meant and hidden \u2014 a plunger "
      "inside a housing, a pin in a hole. Parenting does NOT exempt a pair: the tree is for transforms, and an "
      "overlap is a claim about what the drawing can resolve."};
  return v;
}

}  // namespace plumo::machines
