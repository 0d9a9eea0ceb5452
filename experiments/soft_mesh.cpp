/*
 * Reads OBJ text into a triangle mesh of fixed size around the origin and draws such meshes with
 * Cairo, without a depth buffer. One rotation step serves both drawing routes: the flat one shades
 * each triangle from its own normal, the matcap one turns vertex normals into texture coordinates.
 * Both sort triangles by mean depth, so that later, nearer ones paint over earlier ones. In the
 * matcap route the lit image is made once, and a frame's corner lists are then painted through it;
 * the texture size given to the frame has to match that image.
 */
#include "base/text/trim.h"
#include "experiments/soft_mesh.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>

namespace plumo::machines {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Split at runs of white space; a run at the end leaves an empty last token, as a regular
// expression split does.
std::vector<std::string_view> splitBlanks(std::string_view s) {
  // The tokens are views into `s`, so the text must outlive them. White space at the start gives
  // an empty first token.
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    if (isSpace(s[i])) {
      out.push_back(s.substr(start, i - start));
      while (i < s.size() && isSpace(s[i])) ++i;
      start = i;
    } else {
      ++i;
    }
  }
  // Pushed even when empty, so the result has at least one token: "v 1 2 " gives "v", "1", "2" and
  // "".
  out.push_back(s.substr(start));
  return out;
}

// Ordinary decimal notation; a value that is not finite ("nan", "inf", "1e999") is as malformed
// as any other, since one such vertex would spoil the whole normalised mesh.
double parseDouble(std::string_view token) {
  std::string_view digits = token;
  // std::from_chars does not accept a leading plus, so one is removed here. "+-1" and "++1" keep
  // theirs and are therefore rejected.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  // The whole token has to be used up, so "1.5x" fails although its start is a number. A value out
  // of range fails through `ec`.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) {
    throw std::invalid_argument("Invalid double: " + std::string(token));
  }
  return v;
}

// Follows the same rules as parseDouble: "+3" is 3, while "3.0", an empty token and a value beyond
// 64 bits throw.
int64_t parseInteger(std::string_view token) {
  std::string_view digits = token;
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument("Invalid integer: " + std::string(token));
  }
  return v;
}

}  // namespace

// Keeps `v` and `f` records that start their line and are followed by a space; other lines, such
// as "vn" or "#", are passed over. A malformed record throws, so a caller gets a whole mesh or
// none.
Mesh Mesh::fromObj(std::string_view text) {
  std::vector<double> positions;
  std::vector<int32_t> indices;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // One past the end stops the loop after a last line without a newline, while a start equal to
    // the size still yields one empty line, which is skipped.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.size() < 2 || line[1] != ' ') continue;
    if (line[0] == 'v') {
      auto tokens = splitBlanks(line);
      // The record letter counts as a token, hence four. Values after the third coordinate are
      // ignored, and so is the empty token that a carriage return at the end leaves.
      if (tokens.size() < 4) throw std::out_of_range("vertex record needs three coordinates: " + std::string(line));
      for (int k = 1; k <= 3; ++k) positions.push_back(parseDouble(tokens[static_cast<size_t>(k)]));
    } else if (line[0] == 'f') {
      auto tokens = splitBlanks(plumo::trimmedView(line));
      const int64_t count = static_cast<int64_t>(positions.size() / 3);
      std::vector<int32_t> face;
      for (size_t k = 1; k < tokens.size(); ++k) {
        // In "7/1/3" the vertex number is the part before the first slash; texture and normal
        // numbers are dropped.
        std::string_view ref = tokens[k].substr(0, tokens[k].find('/'));
        if (ref.empty()) continue;
        int64_t r = parseInteger(ref);
        // OBJ numbers start at 1, and negative ones count back from the latest vertex. With 8
        // vertices read, -1 becomes 8 and is stored as 7, while 0 stays 0 and is rejected below.
        int64_t n = r < 0 ? count + r + 1 : r;
        // Checked here, not only when the mesh is built: a reference is counted from the
        // vertices read so far, and a wrong one must never index past the arrays.
        if (n < 1 || n > count) {
          throw std::invalid_argument("face refers to vertex " + std::to_string(r) + ", but " + std::to_string(count) +
                                      " were read");
        }
        face.push_back(static_cast<int32_t>(n - 1));
      }
      // Cuts the face into a fan around its first corner: corners 0, 1, 2, 3 give (0, 1, 2) and
      // (0, 2, 3). A face with fewer than three corners adds nothing.
      for (size_t j = 2; j < face.size(); ++j) indices.insert(indices.end(), {face[0], face[j - 1], face[j]});
    }
  }
  // Has to wait for the last vertex, since the bounds depend on the whole set; the indices are not
  // affected.
  normalize(positions);
  return Mesh(std::move(positions), std::move(indices));
}

void Mesh::normalize(std::vector<double>& p) {
  if (p.size() < 3) return;
  double lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
  for (size_t i = 0; i + 2 < p.size(); i += 3) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[i + a]);
      hi[a] = std::max(hi[a], p[i + a]);
    }
  }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // When the vertices coincide there is no size to scale by, so they are just moved to the origin.
  const double scale = extent == 0 ? 1 : 2 / extent;
  for (size_t i = 0; i + 2 < p.size(); i += 3) {
    for (int a = 0; a < 3; ++a) p[i + a] = (p[i + a] - (lo[a] + hi[a]) / 2) * scale;
  }
}

}  // namespace plumo::machines

namespace plumo::experiments {

namespace {

// The mesh's vertices in view space, in three flat arrays.
struct ViewSpace {
  std::vector<double> x, y, z;
  double cx = 0, cy = 0, s = 0;
};

// Turns about the y axis by the yaw first and then about the x axis by the pitch; the other order
// would tilt the model along with its own axes. This is a pure rotation, so unit normals can pass
// through it too. The scale applies later, on the way to the screen.
ViewSpace turn(const std::vector<double>& p, ui::Point pan, ui::Size size, double pitch, double yaw, double zoom) {
  ViewSpace v;
  const size_t n = p.size() / 3;
  v.x.resize(n), v.y.resize(n), v.z.resize(n);
  const double cyaw = std::cos(yaw), syaw = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  for (size_t i = 0; i < n; ++i) {
    const double x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
    const double x1 = x * cyaw + z * syaw, z1 = -x * syaw + z * cyaw;
    v.x[i] = x1;
    v.y[i] = y * cp - z1 * sp;
    v.z[i] = y * sp + z1 * cp;
  }
  // Mesh units to pixels: a view whose shorter side is 360 gives 151.2 at zoom 1, so a side of
  // length 2 seen square on covers about 302 pixels.
  v.s = std::min(size.width, size.height) * 0.42 * zoom;
  v.cx = size.width / 2 + pan.x;
  v.cy = size.height / 2 + pan.y;
  return v;
}

// A strict weak order on depths even with a NaN among them (it counts as the farthest).
bool farther(double a, double b) { return a < b || (std::isnan(a) && !std::isnan(b)); }

}  // namespace

std::vector<ProjTri> projectMesh(const Mesh& mesh, ui::Color base, ui::Point pan, ui::Size size, double pitch,
                                 double yaw, double zoom) {
  const ViewSpace v = turn(mesh.positions(), pan, size, pitch, yaw, zoom);
  const auto& idx = mesh.indices();
  std::vector<ProjTri> out;
  out.reserve(idx.size() / 3);
  auto screen = [&v](size_t i) { return ui::Point{v.cx + v.x[i] * v.s, v.cy - v.y[i] * v.s}; };
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    const size_t i0 = static_cast<size_t>(idx[t]), i1 = static_cast<size_t>(idx[t + 1]), i2 = static_cast<size_t>(idx[t + 2]);
    const double e1x = v.x[i1] - v.x[i0], e1y = v.y[i1] - v.y[i0], e1z = v.z[i1] - v.z[i0];
    const double e2x = v.x[i2] - v.x[i0], e2y = v.y[i2] - v.y[i0], e2z = v.z[i2] - v.z[i0];
    double nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negation so that a NaN length is skipped together with a zero one; both would
    // spoil the division below.
    if (!(len > 0)) continue;
    nx /= len, ny /= len, nz /= len;
    // The normal is turned towards the viewer, so the winding of a face does not change its shade.
    if (nz < 0) nx = -nx, ny = -ny, nz = -nz;
    // The light comes from the upper left, in front of the mesh. A triangle facing the viewer gets
    // l = 0.76 and k of about 0.84; one turned away from the light keeps 0.34 of the base colour.
    const double l = std::clamp(nx * -0.35 + ny * 0.55 + nz * 0.76, 0.0, 1.0);
    const double k = 0.34 + 0.66 * l;
    out.push_back({screen(i0), screen(i1), screen(i2),
                   {std::clamp(base.r() * k, 0.0, 1.0), std::clamp(base.g() * k, 0.0, 1.0), std::clamp(base.b() * k, 0.0, 1.0)},
                   (v.z[i0] + v.z[i1] + v.z[i2]) / 3});
  }
  // Being stable, the sort keeps triangles of equal depth in index order, so their order does not
  // depend on the sorting itself.
  std::stable_sort(out.begin(), out.end(), [](const ProjTri& a, const ProjTri& b) { return farther(a.depth, b.depth); });
  return out;
}

MeshFrame buildMeshFrame(const Mesh& mesh, ui::Point pan, ui::Size size, double textureSize, double pitch, double yaw,
                         double zoom) {
  const ViewSpace v = turn(mesh.positions(), pan, size, pitch, yaw, zoom);
  // Normals are directions, so they get no pan or size; just their turned x and y are used below.
  const ViewSpace nrm = turn(mesh.vnormals(), {}, {}, pitch, yaw, 1);
  const auto& idx = mesh.indices();
  const size_t count = idx.size() / 3;
  std::vector<double> depth(count);
  for (size_t t = 0; t < count; ++t) {
    depth[t] = (v.z[static_cast<size_t>(idx[3 * t])] + v.z[static_cast<size_t>(idx[3 * t + 1])] +
                v.z[static_cast<size_t>(idx[3 * t + 2])]) / 3;
  }
  std::vector<uint32_t> order(count);
  // Sorts triangle numbers instead of the triangles, which leaves the shared index list as it is.
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&depth](uint32_t a, uint32_t b) { return farther(depth[a], depth[b]); });
  MeshFrame f;
  // Corners are written out for each triangle, not shared: three corners of two values.
  f.positions.resize(6 * count);
  f.texCoords.resize(6 * count);
  size_t o = 0;
  for (uint32_t t : order) {
    for (int k = 0; k < 3; ++k, o += 2) {
      const size_t i = static_cast<size_t>(idx[3 * t + static_cast<size_t>(k)]);
      f.positions[o] = static_cast<float>(v.cx + v.x[i] * v.s);
      f.positions[o + 1] = static_cast<float>(v.cy - v.y[i] * v.s);
      // Maps a normal component from -1...1 to the image, with v turned over because rows run
      // downwards. At size 128 a normal facing the viewer lands on (64, 64) and one pointing
      // straight up on v = 0.
      f.texCoords[o] = static_cast<float>((0.5 * nrm.x[i] + 0.5) * textureSize);
      f.texCoords[o + 1] = static_cast<float>((1 - (0.5 * nrm.y[i] + 0.5)) * textureSize);
    }
  }
  return f;
}

Surface buildMatcap(ui::Color base) {
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kMatcapSize, kMatcapSize), SurfaceCloser{});
  // Cairo reports failure through a surface in an error state and not through a null pointer.
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("matcap image: ") + cairo_status_to_string(cairo_surface_status(image.get())));
  }
  auto scale = [&base](double k) {
    return Rgb{std::clamp(base.r() * k, 0.0, 1.0), std::clamp(base.g() * k, 0.0, 1.0), std::clamp(base.b() * k, 0.0, 1.0)};
  };
  cairo_t* cr = cairo_create(image.get());
  Rgb dark = scale(0.22);
  cairo_set_source_rgb(cr, dark.r, dark.g, dark.b);
  cairo_paint(cr);
  const double side = kMatcapSize, c = side / 2;
  // With c = 64 the bright spot is at (41.6, 38.4) and the radius is 147.2. The disc's far rim is
  // about 98 away, roughly 0.67 of the gradient, so the last two stops shape the falloff without
  // being reached inside the disc.
  cairo_pattern_t* g = cairo_pattern_create_radial(c - 0.35 * c, c - 0.4 * c, 0, c - 0.35 * c, c - 0.4 * c, 1.15 * side);
  auto toWhite = [](double v) { return v + (1 - v) * 0.75; };
  cairo_pattern_add_color_stop_rgba(g, 0.0, toWhite(base.r()), toWhite(base.g()), toWhite(base.b()), toWhite(base.a()));
  cairo_pattern_add_color_stop_rgba(g, 0.42, base.r(), base.g(), base.b(), base.a());
  for (auto [at, k] : {std::pair{0.82, 0.5}, std::pair{1.0, 0.28}}) {
    Rgb s = scale(k);
    cairo_pattern_add_color_stop_rgb(g, at, s.r, s.g, s.b);
  }
  cairo_pattern_set_extend(g, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, g);
  cairo_arc(cr, c, c, c, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // A Cairo context keeps its first error, so one check after the drawing is enough. It is read
  // before the context is destroyed, and the throw comes after, so the context is freed either
  // way.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("matcap image: ") + cairo_status_to_string(status));
  cairo_surface_flush(image.get());
  return image;
}

namespace {

// The image's colour at (u, v), clamped into it.
void setSampledSource(cairo_t* cr, cairo_surface_t* image, double u, double v) {
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int x = std::clamp(static_cast<int>(std::isfinite(u) ? u : 0), 0, w - 1);
  const int y = std::clamp(static_cast<int>(std::isfinite(v) ? v : 0), 0, h - 1);
  const auto* row = cairo_image_surface_get_data(image) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(image);
  uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
  const double a = ((p >> 24) & 255) / 255.0;
  // ARGB32 stores colours multiplied by alpha, while the source call expects them plain: alpha 128
  // with red 64 gives red 0.5.
  auto un = [a](uint32_t c) { return a > 0 ? std::min(1.0, c / 255.0 / a) : 0.0; };  // premultiplied
  cairo_set_source_rgba(cr, un((p >> 16) & 255), un((p >> 8) & 255), un(p & 255), a);
}

}  // namespace

void paintMeshFrame(cairo_t* cr, const MeshFrame& frame, cairo_surface_t* image) {
  if (!image || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return;
  // Drawing still pending on the image has to reach its memory, because setSampledSource reads the
  // pixels directly.
  cairo_surface_flush(image);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_save(cr);
  // One fill a triangle with a transformed image source: the fast rasteriser saves a fifth of it.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
  const auto& p = frame.positions;
  const auto& t = frame.texCoords;
  const size_t n = std::min(p.size(), t.size()) / 6;
  for (size_t k = 0; k < n; ++k) {
    const float* xy = &p[6 * k];
    const float* uv = &t[6 * k];
    const double dx1 = xy[2] - xy[0], dy1 = xy[3] - xy[1], dx2 = xy[4] - xy[0], dy2 = xy[5] - xy[1];
    const double du1 = uv[2] - uv[0], dv1 = uv[3] - uv[1], du2 = uv[4] - uv[0], dv2 = uv[5] - uv[1];
    // Each determinant is twice the signed area of its triangle; either sign is accepted.
    const double screenDet = dx1 * dy2 - dx2 * dy1, texDet = du1 * dv2 - du2 * dv1;
    // A triangle of no screen area covers nothing; a non-finite corner would put Cairo in an
    // error state for good.
    if (!(std::fabs(screenDet) > 1e-12) || !std::isfinite(screenDet) || !std::isfinite(texDet)) continue;
    cairo_move_to(cr, xy[0], xy[1]);
    cairo_line_to(cr, xy[2], xy[3]);
    cairo_line_to(cr, xy[4], xy[5]);
    cairo_close_path(cr);
    // Collinear texture corners would give a matrix without an inverse, which Cairo refuses. This
    // happens on a flat face whose three normals are equal, where one colour is right anyway.
    if (std::fabs(texDet) > 1e-12) {
      // The pattern matrix maps the screen into the image: (u, v) = T D⁻¹ ((x, y) − p₀) + uv₀.
      const double ia = dy2 / screenDet, ib = -dx2 / screenDet, ic = -dy1 / screenDet, id = dx1 / screenDet;
      cairo_matrix_t m;
      // Example: screen corners (0, 0), (10, 0), (0, 10) with texture corners (20, 20), (40, 20),
      // (20, 40) give xx = yy = 2 and x0 = y0 = 20, so the screen point (5, 5) reads the image at
      // (30, 30).
      m.xx = du1 * ia + du2 * ic;
      m.xy = du1 * ib + du2 * id;
      m.yx = dv1 * ia + dv2 * ic;
      m.yy = dv1 * ib + dv2 * id;
      m.x0 = uv[0] - (m.xx * xy[0] + m.xy * xy[1]);
      m.y0 = uv[1] - (m.yx * xy[0] + m.yy * xy[1]);
      cairo_pattern_set_matrix(pattern, &m);
      cairo_set_source(cr, pattern);
    } else {
      setSampledSource(cr, image, (uv[0] + uv[2] + uv[4]) / 3, (uv[1] + uv[3] + uv[5]) / 3);
    }
    cairo_fill(cr);
  }
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
}

}  // namespace plumo::experiments
