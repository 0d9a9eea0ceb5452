// Draws the tutor avatars' atlases: for every avatar folder under <source>, reads its avatar.json
// and paints each clip's frames (row by row, `grid` columns) into the PNG the clip names, under
// <out>/<folder>/, beside a copy of the description. Each avatar is a round face of its own
// colours; the states differ in eyes, mouth and hands.
//   plumo_draw_avatars <source avatars folder> <out avatars folder>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

struct Rgb {
  double r, g, b;
};
// Splits 0xRRGGBB into cairo's 0 to 1 channels: 0xE0863A gives 224, 134 and 58 over 255, about
// 0.88, 0.53 and 0.23.
Rgb hex(unsigned v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

struct Look {
  Rgb skin, hair, shirt, backdrop;
  int hairStyle;  // 0 short, 1 long, 2 bun, 3 curls
  bool glasses;
};

// The keys are folder names under the source. The run goes through all of them in order and stops
// at the first whose avatar.json cannot be opened, so a new entry needs its folder too.
const std::map<std::string, Look> kLooks = {
    {"a", {hex(0xF2C7A5), hex(0x3B2A20), hex(0xE0863A), hex(0xFCE9D2), 1, false}},
    {"b", {hex(0xC98E63), hex(0x1E1A17), hex(0x3F7CAC), hex(0xDCEBF7), 0, true}},
    {"c", {hex(0xF5D6BE), hex(0xB5562B), hex(0x5E9E6E), hex(0xE2F1E5), 2, false}},
    {"d", {hex(0x8D5B3C), hex(0x15110E), hex(0xC44D58), hex(0xF7DDE0), 3, false}},
    {"e", {hex(0xE3B58E), hex(0x2B211B), hex(0x7B5EA7), hex(0xECE4F5), 1, true}},
    {"f", {hex(0xF0C9A8), hex(0xD9A441), hex(0x2E8C8C), hex(0xDDF2F1), 0, false}},
    {"g", {hex(0xA86F4C), hex(0x3A2519), hex(0xD9A21B), hex(0xFBF0CF), 2, true}},
};

void fill(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Animation inputs of one frame, from the state and the phase 0..1 through the clip.
struct Pose {
  double blink = 0;      // 0 open .. 1 shut
  double lookX = 0, lookY = 0;
  double mouthOpen = 0;  // 0 closed smile .. 1 open
  double smile = 0.5;
  double tilt = 0;       // radians
  double wave = -1;      // hand raised at this angle (radians), <0 none
  double pen = -1;       // pen stroke progress, <0 none
  double earCup = 0;     // hand to the ear
};

// Gives the pose at phase p, from 0 up to but not including 1. A state not named here gets the
// neutral pose: eyes open, slight smile, no hands.
Pose poseFor(const std::string& state, double p) {
  Pose q;
  const double tau = 2 * M_PI;
  if (state == "idle") {
    // One blink late in the clip: half a sine wave between 0.8 and 0.95, fully shut at p = 0.875.
    q.blink = p > 0.8 && p < 0.95 ? std::sin((p - 0.8) / 0.15 * M_PI) : 0;
    // A whole sine wave, so the sway ends where it began and the clip loops without a jerk.
    q.tilt = 0.03 * std::sin(p * tau);
  } else if (state == "listen") {
    // Tilt and hand grow with p and do not come back, so this clip ends leaning towards the
    // listener.
    q.tilt = 0.12 * p;
    q.earCup = p;
    q.smile = 0.3;
  } else if (state == "watch") {
    q.lookY = 0.8;
    q.lookX = 0.5 * std::sin(p * tau);
    q.smile = 0.35;
  } else if (state == "hi") {
    // Three swings in a clip, each from -0.5 to 0.5 radians, so negative angles are part of the
    // wave.
    q.wave = 0.5 * std::sin(p * 3 * tau);
    q.smile = 1;
    q.mouthOpen = 0.3;
  } else if (state == "explain") {
    // Opens and closes twice in a clip, going through the full range from 0 to 1.
    q.mouthOpen = 0.5 + 0.5 * std::sin(p * 2 * tau);
    q.lookX = 0.2 * std::sin(p * tau);
    q.smile = 0.6;
  } else if (state == "write") {
    q.lookX = -0.7;
    q.lookY = 0.3;
    q.pen = p;
  }
  return q;
}

// Draws in a square of 128 units scaled to the wanted size, from back to front, so later shapes
// cover earlier ones. The head is drawn under its tilt; the hands come after that is undone and
// stay upright.
void drawFace(cairo_t* cr, const Look& look, const Pose& q, double size) {
  const double s = size / 128.0;
  cairo_save(cr);
  cairo_scale(cr, s, s);
  // backdrop and shoulders
  fill(cr, look.backdrop);
  // Paints everything the clip region allows, so the caller must have clipped to one frame's cell
  // or the neighbours would be covered.
  cairo_paint(cr);
  fill(cr, look.shirt);
  cairo_move_to(cr, 14, 128);
  cairo_curve_to(cr, 20, 96, 108, 96, 114, 128);
  cairo_close_path(cr);
  cairo_fill(cr);
  fill(cr, look.skin);
  cairo_rectangle(cr, 56, 82, 16, 18);
  cairo_fill(cr);

  // From here the origin is the middle of the face and the tilt turns about it. Shoulders and neck
  // are already drawn and do not turn.
  cairo_translate(cr, 64, 58);
  cairo_rotate(cr, q.tilt);
  // hair behind
  fill(cr, look.hair);
  // Long hair and the bun go down before the head, which then hides their middle.
  if (look.hairStyle == 1) {
    cairo_rectangle(cr, -36, -14, 72, 52);
    cairo_fill(cr);
  }
  if (look.hairStyle == 2) {
    cairo_arc(cr, 0, -40, 14, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  // head
  fill(cr, look.skin);
  // Cairo transforms path points as they are added, so the stretch can be undone before the fill
  // and the head still comes out 30 units wide and 33 high from its centre.
  cairo_save(cr);
  cairo_scale(cr, 1, 1.1);
  cairo_arc(cr, 0, 0, 30, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  // ears
  cairo_arc(cr, -30, 2, 6, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 30, 2, 6, 0, 2 * M_PI);
  cairo_fill(cr);
  // hair on top
  fill(cr, look.hair);
  if (look.hairStyle == 3) {
    // Seven curls from x = -27 to 27, the middle one at y = -30 and the outermost 6 units lower,
    // following the top of the head.
    for (int i = -3; i <= 3; ++i) {
      cairo_arc(cr, i * 9.0, -30 + std::abs(i) * 2.0, 9, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  } else {
    cairo_move_to(cr, -31, -4);
    cairo_curve_to(cr, -34, -40, 34, -40, 31, -4);
    cairo_curve_to(cr, 20, -22, -10, -24, -31, -4);
    cairo_fill(cr);
  }
  // eyes
  const double ex = 11, ey = -2;
  for (int side : {-1, 1}) {
    const double cx = side * ex;
    // A nearly shut eye becomes a plain line. This also keeps the scale below away from zero,
    // which a full blink would reach and which cairo treats as an invalid matrix, stopping all
    // further drawing.
    if (q.blink > 0.6) {
      cairo_set_source_rgb(cr, 0.15, 0.1, 0.08);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, cx - 5, ey);
      cairo_line_to(cr, cx + 5, ey);
      cairo_stroke(cr);
      continue;
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_save(cr);
    cairo_translate(cr, cx, ey);
    cairo_scale(cr, 1, 1 - q.blink);
    cairo_arc(cr, 0, 0, 6, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.12, 0.09, 0.07);
    // A full look to one side moves the pupil 2.5 units; with its radius of 3.2 it reaches 5.7,
    // still inside the white's 6.
    cairo_arc(cr, cx + q.lookX * 2.5, ey + q.lookY * 2.5, 3.2, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  if (look.glasses) {
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.25);
    cairo_set_line_width(cr, 1.6);
    for (int side : {-1, 1}) {
      // Without a new sub-path cairo would join the second ring to the end of the first with a
      // line.
      cairo_new_sub_path(cr);
      cairo_arc(cr, side * ex, ey, 8.5, 0, 2 * M_PI);
    }
    // The bridge fills the gap between the rings: each centre is 11 from the middle and the radius
    // is 8.5, which leaves 2.5 on either side.
    cairo_move_to(cr, -2.5, ey);
    cairo_line_to(cr, 2.5, ey);
    cairo_stroke(cr);
  }
  // cheeks
  cairo_set_source_rgba(cr, 0.95, 0.45, 0.45, 0.25);
  cairo_arc(cr, -18, 10, 5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 18, 10, 5, 0, 2 * M_PI);
  cairo_fill(cr);
  // mouth
  const double my = 16;
  if (q.mouthOpen > 0.1) {
    cairo_set_source_rgb(cr, 0.45, 0.12, 0.15);
    cairo_save(cr);
    cairo_translate(cr, 0, my);
    // Stretches a unit half-circle to 7 units each way and 1.5 to 6.5 deep; the greeting's 0.3
    // gives a depth of 3.
    cairo_scale(cr, 7, 1.5 + 5 * q.mouthOpen);
    // In cairo y points down, so the arc from 0 to pi is the lower half, and closing the path
    // gives the mouth its flat top.
    cairo_arc(cr, 0, 0, 1, 0, M_PI);
    cairo_restore(cr);
    cairo_close_path(cr);
    cairo_fill(cr);
  } else {
    cairo_set_source_rgb(cr, 0.45, 0.16, 0.16);
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, -8, my);
    // The inner control points hang up to 6 units below the corners, so a larger smile bends the
    // line further down.
    cairo_curve_to(cr, -4, my + 6 * q.smile, 4, my + 6 * q.smile, 8, my);
    cairo_stroke(cr);
  }
  cairo_restore(cr);

  cairo_save(cr);
  cairo_scale(cr, s, s);
  // hands
  fill(cr, look.skin);
  // The test is for above -1, the value for no hand, and not for below 0, since the wave itself
  // goes down to -0.5.
  if (q.wave > -1) {
    cairo_save(cr);
    cairo_translate(cr, 100, 96);
    cairo_rotate(cr, q.wave);
    cairo_rectangle(cr, -4, -30, 8, 30);
    cairo_fill(cr);
    cairo_arc(cr, 0, -34, 8, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (q.earCup > 0) {
    // As the cup goes from 0 to 1 the hand moves from (98, 62) to (94, 56), in towards the ear.
    cairo_arc(cr, 98 - 4 * q.earCup, 62 - 6 * q.earCup, 7, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  if (q.pen >= 0) {
    cairo_set_source_rgb(cr, 0.2, 0.3, 0.6);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 20, 118);
    for (int i = 0; i <= 10; ++i) {
      // The line always has ten steps, spread over the length written so far: 20 units at half the
      // clip, 40 at the end.
      double x = 20 + 40 * q.pen * i / 10.0;
      cairo_line_to(cr, x, 118 - 3 * std::sin(i * 1.3));
    }
    cairo_stroke(cr);
    fill(cr, look.skin);
    // The hand is centred 2 units ahead of the line's end, so it seems to be writing it.
    cairo_arc(cr, 22 + 40 * q.pen, 114, 7, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

bool drawClip(const fs::path& out, const std::string& state, const Look& look, const json& clip) {
  const int fw = clip["size"][0].get<int>(), fh = clip["size"][1].get<int>();
  const int columns = clip["grid"][0].get<int>();
  const int frames = clip["frames"].get<int>();
  // Checked before the division and the surface's size below, which need positive numbers.
  if (fw < 1 || fh < 1 || columns < 1 || frames < 1) return false;
  // Rounds up so that a part-filled last row gets its space: 10 frames in 4 columns make 3 rows.
  const int rows = (frames + columns - 1) / columns;
  cairo_surface_t* atlas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fw * columns, fh * rows);
  cairo_t* cr = cairo_create(atlas);
  for (int i = 0; i < frames; ++i) {
    cairo_save(cr);
    // Frame 5 in a grid of 4 columns goes to column 1 of row 1, counting from 0.
    cairo_translate(cr, (i % columns) * fw, (i / columns) * fh);
    cairo_rectangle(cr, 0, 0, fw, fh);
    cairo_clip(cr);
    // Divides by the number of frames and not by one less, so 4 frames give 0, 0.25, 0.5 and 0.75.
    // The phase never reaches 1, which in a looping clip would repeat the first picture.
    const double phase = frames > 1 ? static_cast<double>(i) / frames : 0;
    // In a cell that is not square the face is sized by the shorter side and sits at the top left,
    // while the backdrop still fills the whole cell.
    drawFace(cr, look, poseFor(state, phase), std::min(fw, fh));
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  // A surface or context that failed earlier also shows up here, because cairo keeps the error and
  // the write then does not report success.
  const bool ok = cairo_surface_write_to_png(atlas, out.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(atlas);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source avatars folder> <out avatars folder>\n", argv[0]);
    return 2;
  }
  const fs::path source = argv[1], outRoot = argv[2];
  for (const auto& [folder, look] : kLooks) {
    const fs::path desc = source / folder / "avatar.json";
    std::ifstream in(desc);
    if (!in) {
      std::fprintf(stderr, "draw_avatars: no %s\n", desc.c_str());
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    json doc = json::parse(text.str());
    const fs::path out = outRoot / folder;
    fs::create_directories(out);
    auto draw = [&](const std::string& state, const json& clip) {
      if (!drawClip(out / clip["file"].get<std::string>(), state, look, clip)) {
        std::fprintf(stderr, "draw_avatars: could not draw %s/%s\n", folder.c_str(), state.c_str());
        std::exit(1);
      }
    };
    // The state's key in the description picks the pose and its clip object gives the size, grid,
    // frame count and file name.
    for (auto it = doc["states"].begin(); it != doc["states"].end(); ++it) draw(it.key(), it.value());
    // The tile is optional and uses the idle pose; with a single frame the phase is 0, so the eyes
    // are open and the head is straight.
    if (doc.contains("tile")) draw("idle", doc["tile"]);
    std::ofstream copy(out / "avatar.json");
    // Copies the text as it was read instead of writing the parsed document out again, so the
    // formatting stays the same.
    copy << text.str();
  }
  return 0;
}
