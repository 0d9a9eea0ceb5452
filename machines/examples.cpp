/*
 * Builds three complete machine declarations as JSON maps for machineFromSpec to read. Each
 * function lists its parts, then fills in the pairs allowed to cross, the joints and the
 * couplings, and joins them under the keys the reader looks up. The sections refer to one another
 * by part name alone, so a renamed part has to be renamed in parent links, overlap pairs, joints
 * and couplings as well. Positions are worked out so that faces meet: a child's place counts from
 * its parent's origin, and a box or cylinder reaches half its height either side of its own.
 */
#include "machines/examples.h"

#include <cmath>
#include <numbers>
#include <string>

namespace plumo::machines {

using nlohmann::json;

namespace {

// As rz this quarter turn lays a cylinder's length along x. With the turning sense of
// transformMesh local +y then points to -x, so a child at y -38 on a shaft centred at x 0 sits at
// x 38.
constexpr double kHalfPi = 1.5707963267948966;

const char* const kWood = "rgba(128,104,78,1)";
const char* const kSteel = "rgba(96,104,122,1)";
const char* const kBrass = "rgba(198,160,84,1)";
const char* const kGrey = "rgba(150,160,180,1)";
const char* const kRope = "rgba(186,166,120,1)";
const char* const kFace = "rgba(214,222,236,1)";
const char* const kOrange = "rgba(224,138,64,1)";
const char* const kCable = "rgba(84,78,76,1)";

// Starts from json::array() so that an empty list comes out as [] and not as null, which the
// reader would not take for a list.
json points(std::initializer_list<std::initializer_list<double>> pts) {
  json out = json::array();
  for (const auto& p : pts) out.push_back(json(std::vector<double>(p)));
  return out;
}

json pair(const char* a, const char* b) { return json::array({a, b}); }

// The axis is in the part's own frame, and cylinders and lathes are built round y, so this spins a
// shaft about its length even when rz has laid it down. It must be written out, since the reader
// falls back to z.
json hinge(const char* part) {
  return {{"part", part}, {"kind", "hinge"}, {"axis", {0, 1, 0}}};
}

}  // namespace

// The frame stacks face on face: base 0 to 10, uprights 10 to 130, crossbeam 130 to 142. A change
// to one height has to be carried up through the parts above it.
json wellHoist() {
  json parts = json::array();
  parts.push_back({{"name", "base"}, {"kind", "box"}, {"w", 180}, {"h", 10}, {"d", 120}, {"y", 5}, {"color", kWood}});
  parts.push_back({{"name", "upright_left"}, {"kind", "box"}, {"w", 12}, {"h", 120}, {"d", 12}, {"x", -60}, {"y", 70}, {"color", kWood}});
  parts.push_back({{"name", "upright_right"}, {"kind", "box"}, {"w", 12}, {"h", 120}, {"d", 12}, {"x", 60}, {"y", 70}, {"color", kWood}});
  parts.push_back({{"name", "crossbeam"}, {"kind", "box"}, {"w", 144}, {"h", 12}, {"d", 12}, {"y", 136}, {"color", kWood}});
  // With length 128 the shaft reaches from x -64 to 64 and so ends inside both uprights, which is
  // why both pairs are in the overlap list.
  parts.push_back({{"name", "winch_shaft"}, {"kind", "cylinder"}, {"r", 4}, {"h", 128}, {"segments", 20}, {"y", 92}, {"rz", kHalfPi}, {"color", kSteel}});
  parts.push_back({{"name", "drum"}, {"kind", "lathe"}, {"profile", points({{10, 0}, {10, 2}, {8, 2}, {8, 26}, {10, 26}, {10, 28}})},
                   {"segments", 40}, {"y", 10}, {"parent", "winch_shaft"}, {"color", kSteel}});
  // Meshes with crank_pinion: the shafts lie at heights 92 and 52, and the radii 30 + 10 fill that
  // distance of 40. Both wheels stand at x 38, since the pinion's place is 60 - 22.
  parts.push_back({{"name", "winch_gear"}, {"kind", "cylinder"}, {"r", 30}, {"h", 6}, {"segments", 56}, {"y", -38}, {"parent", "winch_shaft"}, {"color", kBrass}});
  parts.push_back({{"name", "shaft_pulley"}, {"kind", "cylinder"}, {"r", 6}, {"h", 8}, {"segments", 28}, {"y", 46}, {"parent", "winch_shaft"}, {"color", kGrey}});
  parts.push_back({{"name", "crank_shaft"}, {"kind", "cylinder"}, {"r", 3.5}, {"h", 60}, {"segments", 16}, {"x", 60}, {"y", 52}, {"rz", kHalfPi}, {"color", kSteel}});
  parts.push_back({{"name", "crank_pinion"}, {"kind", "cylinder"}, {"r", 10}, {"h", 6}, {"segments", 32}, {"y", 22}, {"parent", "crank_shaft"}, {"color", kBrass}});
  // An offset of half the width puts the material at x 0 to 34, so the arm turns about its end and
  // the grip at x 34 sits at the far one.
  parts.push_back({{"name", "crank_arm"}, {"kind", "box"}, {"w", 34}, {"h", 4}, {"d", 4}, {"ox", 17}, {"y", -34}, {"parent", "crank_shaft"}, {"color", kSteel}});
  parts.push_back({{"name", "crank_grip"}, {"kind", "lathe"}, {"profile", points({{2.6, 0}, {3.4, 3}, {3.4, 15}, {2.6, 18}})}, {"segments", 20},
                   {"x", 34}, {"y", 2}, {"parent", "crank_arm"}, {"color", kWood}});
  parts.push_back({{"name", "fly_shaft"}, {"kind", "cylinder"}, {"r", 3}, {"h", 30}, {"segments", 16}, {"x", -40}, {"y", 42}, {"rz", kHalfPi}, {"color", kSteel}});
  parts.push_back({{"name", "flywheel"}, {"kind", "lathe"},
                   {"profile", points({{4, 0}, {20, 1}, {20, 3}, {24, 3}, {24, 11}, {20, 11}, {20, 13}, {4, 14}})}, {"segments", 48},
                   {"y", -9}, {"parent", "fly_shaft"}, {"color", kSteel}});
  // The offset of -11 leaves the origin at one end of the bar, so the hinge swings it from there
  // and not about its middle.
  parts.push_back({{"name", "pawl"}, {"kind", "box"}, {"w", 22}, {"h", 3}, {"d", 3}, {"ox", -11}, {"x", -16}, {"y", 46}, {"z", 0},
                   {"parent", "upright_right"}, {"color", kGrey}});
  // Hangs from the crossbeam's origin at 136, so its floor starts at 136 - 84 = 52 and its rim at
  // 74.
  parts.push_back({{"name", "bucket"}, {"kind", "lathe"}, {"profile", points({{9, 0}, {11, 2}, {13, 20}, {14, 22}})}, {"segments", 32},
                   {"y", -84}, {"parent", "crossbeam"}, {"color", kSteel}});
  // Has no parent, so its path is in the machine's own coordinates: it starts beside the drum at
  // height 92 and ends at 76, just above the bucket's rim.
  parts.push_back({{"name", "rope"}, {"kind", "tube"}, {"path", points({{-10, 92, 12}, {-10, 122, 12}, {-4, 124, 6}, {0, 76, 6}})},
                   {"r", 1.4}, {"segments", 10}, {"color", kRope}});
  // json::array has to be spelled out: nlohmann reads a bare brace list whose items are all
  // two-element arrays led by a string as an object, which would turn the first names into keys.
  json overlap = json::array({pair("base", "upright_left"), pair("base", "upright_right"), pair("crossbeam", "upright_left"),
                              pair("crossbeam", "upright_right"), pair("winch_shaft", "upright_left"),
                              pair("winch_shaft", "upright_right"), pair("winch_shaft", "drum"), pair("winch_shaft", "winch_gear"),
                              pair("winch_shaft", "shaft_pulley"), pair("crank_shaft", "upright_right"),
                              pair("crank_shaft", "crank_pinion"), pair("crank_shaft", "crank_arm"), pair("crank_arm", "crank_grip"),
                              pair("crank_pinion", "winch_gear"), pair("fly_shaft", "upright_left"), pair("fly_shaft", "flywheel"),
                              pair("pawl", "winch_gear"), pair("rope", "drum"), pair("rope", "bucket")});
  // The crank carries the motor and a mass above 0; the winch, flywheel shaft and bucket get mass
  // 0 because the couplings below move them.
  json crank = hinge("crank_shaft");
  crank.update({{"motor", 40}, {"mass", 2}, {"damping", 1.5}});
  json winch = hinge("winch_shaft");
  winch["mass"] = 0;
  json fly = hinge("fly_shaft");
  fly["mass"] = 0;
  json bucket = {{"part", "bucket"}, {"kind", "slider"}, {"axis", {0, 1, 0}}, {"min", -90}, {"max", 0}, {"mass", 0}};
  json pawl = hinge("pawl");
  pawl.update({{"stiffness", 24}, {"mass", 0.5}, {"damping", 2.5}, {"min", -0.2}, {"max", 0.2}});
  // The ratios follow the radii: pinion to gear 10 / 30, drum radius 8 for the rope's travel per
  // radian, and shaft pulley to flywheel 6 / 24 = 0.25. Changing a radius means changing its
  // ratio.
  json couplings = json::array({{{"driver", "crank_shaft"}, {"driven", "winch_shaft"}, {"kind", "gear"}, {"ratio", 0.3333333333333333}},
                                {{"driver", "winch_shaft"}, {"driven", "bucket"}, {"kind", "rope"}, {"ratio", 8}},
                                {{"driver", "winch_shaft"}, {"driven", "fly_shaft"}, {"kind", "belt"}, {"ratio", 0.25}}});
  json spec = json::object();
  spec["gravity"] = 9.81;
  spec["parts"] = std::move(parts);
  spec["allow_overlap"] = std::move(overlap);
  spec["joints"] = json::array({crank, winch, fly, bucket, pawl});
  spec["couplings"] = std::move(couplings);
  return spec;
}

// Heights run foot 0 to 6, base 6 to 18, posts 18 to 26, plate 26 to 28, and the dial and knob
// stand on 28. Children of the plate use y 1 for its top face, half its thickness above its
// origin.
json turningDial() {
  json parts = json::array();
  const double feet[4][2] = {{-56, -52}, {56, -52}, {-56, 52}, {56, 52}};
  for (int i = 0; i < 4; ++i) {
    parts.push_back({{"name", "foot_" + std::to_string(i)}, {"kind", "lathe"}, {"profile", points({{7, 0}, {7, 4}, {5.4, 6}})},
                     {"segments", 20}, {"x", feet[i][0]}, {"z", feet[i][1]}, {"color", kSteel}});
  }
  parts.push_back({{"name", "base"}, {"kind", "box"}, {"w", 140}, {"h", 12}, {"d", 130}, {"y", 12}, {"color", kSteel}});
  const double posts[4][2] = {{-52, -47}, {52, -47}, {-52, 47}, {52, 47}};
  for (int i = 0; i < 4; ++i) {
    parts.push_back({{"name", "post_" + std::to_string(i)}, {"kind", "cylinder"}, {"r", 3.4}, {"h", 8}, {"segments", 16}, {"y", 22},
                     {"x", posts[i][0]}, {"z", posts[i][1]}, {"color", kGrey}});
  }
  parts.push_back({{"name", "plate"}, {"kind", "box"}, {"w", 120}, {"h", 2}, {"d", 112}, {"y", 27}, {"color", kGrey}});
  // Left open because its end discs would lie in the plane of the plate's top at 28 and of the
  // dial face's underside at 39.
  parts.push_back({{"name", "dial"}, {"kind", "lathe"}, {"profile", points({{32, 0}, {32, 9}, {30, 11}, {24, 11}})}, {"segments", 64},
                   {"capped", false}, {"y", 28}, {"color", kSteel}});
  // The face closes the dial's opening of radius 24 and leaves a hole of radius 6 that the hub
  // covers. The points at 18 and 12 divide its flat top into three narrower rings.
  parts.push_back({{"name", "dial_face"}, {"kind", "lathe"},
                   {"profile", points({{6, 0}, {24, 0}, {24, 1.2}, {18, 1.2}, {12, 1.2}, {6, 1.2}})}, {"segments", 64}, {"capped", false},
                   {"y", 11}, {"parent", "dial"}, {"color", kFace}});
  // Twelve pegs at 30 degree steps on radius 19; number 3 falls at x 0, z 19. Their centre height
  // 14.2 is the face's top, 11 + 1.2, plus half of their height 4.
  for (int i = 0; i < 12; ++i) {
    const double a = i * 2 * std::numbers::pi / 12;
    parts.push_back({{"name", "grad_" + std::to_string(i)}, {"kind", "cylinder"}, {"r", 1}, {"h", 4}, {"segments", 12},
                     {"x", 19 * std::cos(a)}, {"z", 19 * std::sin(a)}, {"y", 14.2}, {"parent", "dial"}, {"color", kSteel}});
  }
  // The offset makes the bar reach from x 9 to 16, between the hub of radius 6 and the first peg
  // at 19, so it marks one direction on the dial.
  parts.push_back({{"name", "dial_zero"}, {"kind", "box"}, {"w", 7}, {"h", 3}, {"d", 2.2}, {"ox", 12.5}, {"y", 13.7}, {"parent", "dial"}, {"color", kOrange}});
  parts.push_back({{"name", "hub"}, {"kind", "lathe"}, {"profile", points({{6, 0}, {6, 2}, {4, 3}})}, {"segments", 24}, {"y", 12.2},
                   {"parent", "dial"}, {"color", kGrey}});
  // Reaches from local -10 to 1, which is 18 to 29 overall: from the base's top, through the plate
  // and one unit into the dial. The knob's shaft has the same measures.
  parts.push_back({{"name", "dial_shaft"}, {"kind", "cylinder"}, {"r", 5}, {"h", 11}, {"segments", 20}, {"y", -4.5}, {"parent", "dial"}, {"color", kGrey}});
  // Its radius 8 at x 40 just reaches the dial's rim at x 32.
  parts.push_back({{"name", "knob"}, {"kind", "lathe"}, {"profile", points({{8, 0}, {8, 9}, {7, 10}, {3, 10}})}, {"segments", 24},
                   {"x", 40}, {"y", 28}, {"color", kBrass}});
  parts.push_back({{"name", "knob_pin"}, {"kind", "cylinder"}, {"r", 1.3}, {"h", 6}, {"segments", 12}, {"x", 5}, {"y", 13}, {"parent", "knob"}, {"color", kOrange}});
  parts.push_back({{"name", "knob_shaft"}, {"kind", "cylinder"}, {"r", 3}, {"h", 11}, {"segments", 16}, {"y", -4.5}, {"parent", "knob"}, {"color", kGrey}});
  // The offset puts the pivot at z 44 and the tip at z 32, the dial's radius.
  parts.push_back({{"name", "pawl"}, {"kind", "box"}, {"w", 2.4}, {"h", 2.4}, {"d", 12}, {"oz", -6}, {"x", 0}, {"y", 7}, {"z", 44},
                   {"parent", "plate"}, {"color", kBrass}});
  // The outline's point lands at x -43 + 9 = -34, two units short of the dial's rim.
  parts.push_back({{"name", "index"}, {"kind", "extrude"}, {"outline", points({{0, 0}, {9, 3}, {0, 6}})}, {"d", 3}, {"x", -43}, {"y", 1},
                   {"parent", "plate"}, {"color", kBrass}});
  // The last path point, x 44, lies inside the gland, whose radius 4.4 round x 48 begins at 43.6;
  // hence the allowed pair.
  parts.push_back({{"name", "cable"}, {"kind", "tube"}, {"path", points({{-48, 4, -44}, {-20, 6, -48}, {16, 6, -48}, {44, 4, -44}})},
                   {"r", 2.2}, {"segments", 10}, {"parent", "plate"}, {"color", kCable}});
  parts.push_back({{"name", "gland"}, {"kind", "lathe"}, {"profile", points({{4.4, 0}, {4.4, 4}, {3.2, 5}, {3.2, 6}})}, {"segments", 16},
                   {"x", 48}, {"y", 1}, {"z", -44}, {"parent", "plate"}, {"color", kSteel}});
  json knob = hinge("knob");
  knob["mass"] = 0;
  json dial = hinge("dial");
  dial["mass"] = 0;
  json pawl = hinge("pawl");
  pawl.update({{"stiffness", 30}, {"rest", 0}, {"mass", 0.4}, {"damping", 3}, {"min", -0.25}, {"max", 0.25}});
  json spec = json::object();
  spec["gravity"] = 0;
  spec["parts"] = std::move(parts);
  spec["allow_overlap"] = json::array({pair("dial", "dial_shaft"), pair("dial_shaft", "plate"), pair("knob", "knob_shaft"),
                                       pair("knob_shaft", "plate"), pair("cable", "gland"), pair("dial", "pawl")});
  spec["joints"] = json::array({knob, dial, pawl});
  // Knob radius 8 over dial radius 32 gives 0.25, so four turns of the knob make one of the dial.
  spec["couplings"] = json::array({{{"driver", "knob"}, {"driven", "dial"}, {"kind", "gear"}, {"ratio", 0.25}}});
  return spec;
}

// The plate ends at height 8, the rails at 11 and the carriage at 16. Parts without a segment
// count get the reader's default of 24.
json dialIndicator() {
  json parts = json::array();
  parts.push_back({{"name", "plate"}, {"kind", "box"}, {"w", 262}, {"h", 8}, {"d", 128}, {"y", 4}, {"color", kSteel}});
  parts.push_back({{"name", "rail_front"}, {"kind", "box"}, {"w", 126}, {"h", 3}, {"d", 6}, {"x", 61}, {"y", 9.5}, {"z", 20}, {"color", kGrey}});
  parts.push_back({{"name", "rail_back"}, {"kind", "box"}, {"w", 126}, {"h", 3}, {"d", 6}, {"x", 61}, {"y", 9.5}, {"z", -20}, {"color", kGrey}});
  parts.push_back({{"name", "magnet"}, {"kind", "box"}, {"w", 44}, {"h", 24}, {"d", 40}, {"x", -112}, {"y", 20}, {"color", kSteel}});
  parts.push_back({{"name", "post"}, {"kind", "cylinder"}, {"r", 5}, {"h", 56}, {"x", -98}, {"y", 60}, {"color", kGrey}});
  parts.push_back({{"name", "arm"}, {"kind", "box"}, {"w", 149}, {"h", 6}, {"d", 6}, {"x", -16.5}, {"y", 82}, {"color", kGrey}});
  // The quarter turn about x brings the cylinder's +y end round to face +z, so children placed at
  // positive y stand in front of the dial.
  parts.push_back({{"name", "dial_body"}, {"kind", "cylinder"}, {"r", 20}, {"h", 10}, {"segments", 48}, {"x", 58}, {"y", 82}, {"rx", 1.5708}, {"color", kFace}});
  // Turns about its end, not its middle, and keeps a gap of 0.4 in front of the dial: its back is
  // at 6 - 0.6 = 5.4 and the disc ends at 5.
  parts.push_back({{"name", "needle"}, {"kind", "box"}, {"w", 17}, {"h", 1.2}, {"d", 0.8}, {"ox", 8.5}, {"y", 6}, {"parent", "dial_body"}, {"color", kOrange}});
  parts.push_back({{"name", "plunger"}, {"kind", "cylinder"}, {"r", 2.6}, {"h", 52}, {"x", 58}, {"y", 46}, {"color", kFace}});
  parts.push_back({{"name", "carriage"}, {"kind", "box"}, {"w", 56}, {"h", 5}, {"d", 48}, {"x", 20}, {"y", 13.5}, {"color", kGrey}});
  // Each block's y is half the carriage's height plus half its own, here 2.5 + 9, so all three
  // stand on the carriage, with tops at 34, 30 and 26.
  parts.push_back({{"name", "block_tall"}, {"kind", "box"}, {"w", 12}, {"h", 18}, {"d", 20}, {"x", -16}, {"y", 11.5}, {"parent", "carriage"}, {"color", kFace}});
  parts.push_back({{"name", "block_mid"}, {"kind", "box"}, {"w", 12}, {"h", 14}, {"d", 20}, {"x", 0}, {"y", 9.5}, {"parent", "carriage"}, {"color", kFace}});
  parts.push_back({{"name", "block_short"}, {"kind", "box"}, {"w", 12}, {"h", 10}, {"d", 20}, {"x", 16}, {"y", 7.5}, {"parent", "carriage"}, {"color", kFace}});
  json spec = json::object();
  spec["gravity"] = 0;
  spec["parts"] = std::move(parts);
  spec["joints"] = json::array({{{"part", "carriage"}, {"kind", "slider"}, {"axis", {1, 0, 0}}, {"min", -40}, {"max", 40}, {"mass", 0}},
                                {{"part", "plunger"}, {"kind", "slider"}, {"axis", {0, 1, 0}}, {"min", 0}, {"max", 20}, {"mass", 0}},
                                {{"part", "needle"}, {"kind", "hinge"}, {"axis", {0, 1, 0}}, {"mass", 0}}});
  spec["allow_overlap"] = json::array({pair("arm", "dial_body"), pair("dial_body", "plunger")});
  // The ratio is 2 * pi / 20, so the plunger's full travel of 20 takes the needle round exactly
  // once. A new upper limit on the plunger needs a new ratio.
  spec["couplings"] = json::array({{{"driver", "plunger"}, {"driven", "needle"}, {"kind", "rope"}, {"ratio", 0.3141592653589793}}});
  return spec;
}

}  // namespace plumo::machines
