#include "engine/vision/ink_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plumo::vision {
namespace {

// The supersampled channels, drawn with the same spans (only their values differ), and the
// columns each row's ink covers: a row's pixels outside them are 0, so the reduction skips them.
struct Canvas {
  int32_t w, h;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<int32_t> inkFrom, inkTo;  // inkTo < inkFrom: the row is empty
  Canvas(int32_t w_, int32_t h_, size_t channels)
      : w(w_),
        h(h_),
        planes(channels, std::vector<uint8_t>(static_cast<size_t>(w_) * static_cast<size_t>(h_), 0)),
        inkFrom(static_cast<size_t>(h_), w_),
        inkTo(static_cast<size_t>(h_), -1) {}
  // One span in every channel, channel c with values[c]; clipped to the canvas.
  void span(int32_t y, int32_t a, int32_t b, const uint8_t* values) {
    if (y < 0 || y >= h) return;
    if (a < 0) {
      if (b < 0) return;
      a = 0;
    }
    if (a >= w) return;
    b = std::min(b, w - 1);
    if (b < a) return;
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (size_t c = 0; c < planes.size(); ++c)
      std::fill(planes[c].begin() + row + a, planes[c].begin() + row + b + 1, values[c]);
    inkFrom[y] = std::min(inkFrom[y], a);
    inkTo[y] = std::max(inkTo[y], b);
  }
};

// Float to i32, toward zero, saturating; NaN is 0.
int32_t toI32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t roundUp(double v) { return v >= 0 ? toI32(std::floor(v + 0.5)) : toI32(-std::floor(std::fabs(v) + 0.5)); }
int32_t roundDown(double v) { return v >= 0 ? toI32(std::ceil(v - 0.5)) : toI32(-std::ceil(std::fabs(v) - 0.5)); }

uint8_t roundHalfEven(double v) {
  double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

struct Edge {
  int32_t xmin, xmax, ymin, ymax, xa, ya;
  float dx;
  float at(int32_t y) const { return static_cast<float>(y - ya) * dx + static_cast<float>(xa); }
};

float fmaxIgnoringNan(float a, float b) { return std::fmax(a, b); }
float fminIgnoringNan(float a, float b) { return std::fmin(a, b); }

// Buffers a polygon's fill reuses from one segment to the next.
struct PolygonScratch {
  std::vector<Edge> kept;
  std::vector<float> xs;
};

void fillPolygon(Canvas& c, const int32_t (*v)[2], int count, const uint8_t* values, PolygonScratch& scratch) {
  std::vector<Edge>& kept = scratch.kept;
  kept.clear();
  int32_t lo = c.h - 1, hi = 0;
  for (int i = 0; i < count; ++i) {
    int32_t xa = v[i][0], ya = v[i][1], xb = v[(i + 1) % count][0], yb = v[(i + 1) % count][1];
    Edge e{std::min(xa, xb), std::max(xa, xb), std::min(ya, yb), std::max(ya, yb), xa, ya, 0.0f};
    if (yb != ya) e.dx = static_cast<float>(xb - xa) / static_cast<float>(yb - ya);
    lo = std::min(lo, e.ymin);
    hi = std::max(hi, e.ymax);
    if (e.ymin == e.ymax) {
      c.span(e.ymin, e.xmin, e.xmax, values);
      continue;
    }
    kept.push_back(e);
  }
  lo = std::max(lo, 0);
  hi = std::min(hi, c.h);
  std::vector<float>& xs = scratch.xs;
  for (int32_t y = lo; y <= hi; ++y) {
    xs.clear();
    for (size_t i = 0; i < kept.size(); ++i) {
      const Edge& e = kept[i];
      if (y < e.ymin || y > e.ymax) continue;
      float x = e.at(y);
      xs.push_back(x);
      if (y == e.ymax && y < hi) {
        xs.push_back(x);
      } else if (e.dx != 0 && std::nearbyint(x) == x && i > 0) {
        for (size_t k = 0; k < i; ++k) {
          const Edge& o = kept[k];
          if (e.dx > 0 && o.dx <= 0) continue;
          if (e.dx < 0 && o.dx >= 0) continue;
          bool meets = (y == e.ymin && y == o.ymin) || (y == e.ymax && y == o.ymax);
          if (!meets || o.at(y) != x) continue;
          int32_t y2 = y == hi ? y - 1 : y + 1;
          float a = e.at(y2), b = o.at(y2);
          float r;
          if (y == e.ymax)
            r = e.dx > 0 ? fmaxIgnoringNan(a, b) + 1 : fminIgnoringNan(a, b) - 1;
          else
            r = e.dx > 0 ? fminIgnoringNan(a, b) : fmaxIgnoringNan(a, b) + 1;
          if (xs.size() > k) xs[k] = r;
          break;
        }
      }
    }
    std::sort(xs.begin(), xs.end(), [](float a, float b) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
      return a < b;
    });
    for (size_t p = 0; p + 1 < xs.size(); p += 2) c.span(y, roundUp(xs[p]), roundDown(xs[p + 1]), values);
  }
}

void drawThickSegment(Canvas& c, uint32_t pen, const uint8_t* values, double X0, double Y0, double X1, double Y1,
                      PolygonScratch& scratch) {
  int32_t x0 = toI32(X0), y0 = toI32(Y0), x1 = toI32(X1), y1 = toI32(Y1);
  if ((x0 == x1 && y0 == y1) || pen <= 1) {
    c.span(y0, x0, x0, values);
    return;
  }
  double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
  double len = std::sqrt(dx * dx + dy * dy);
  double h = (static_cast<double>(pen) - 1) / 2;
  double rmax = std::floor(h + 0.5) / len, rmin = std::ceil(h - 0.5) / len;
  int32_t dxmin = roundDown(rmin * dy), dxmax = roundDown(rmax * dy);
  int32_t dymin = roundDown(rmin * dx), dymax = roundDown(rmax * dx);
  const int32_t v[4][2] = {{x0 - dxmin, y0 + dymax}, {x1 - dxmin, y1 + dymax}, {x1 + dxmax, y1 - dymin}, {x0 + dxmax, y0 - dymin}};
  fillPolygon(c, v, 4, values, scratch);
}

// The triangle filter along one axis, worked out once per picture and shared by its channels:
// output o reads the `width` inputs from start[o] with weights[o * width ...]. Outputs with fewer
// taps (at the edges) are padded with zero weights, their window moved inside the input.
struct Filter {
  size_t width = 0;
  std::vector<size_t> start;
  std::vector<int32_t> weights;
  int64_t maxTotal = 0;  // the largest sum of one output's weights
};

Filter triangleFilter(size_t in, size_t out) {
  Filter f;
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  const double support = scale;
  auto center = [&](size_t o) { return (static_cast<double>(o) + 0.5) * scale; };
  std::vector<size_t> first(out), taps(out);
  for (size_t o = 0; o < out; ++o) {
    double firstD = std::trunc(center(o) - support + 0.5);
    first[o] = firstD > 0 ? static_cast<size_t>(firstD) : 0;
    double endD = std::trunc(center(o) + support + 0.5);
    size_t end = endD > 0 ? std::min(in, static_cast<size_t>(endD)) : 0;
    taps[o] = end > first[o] ? end - first[o] : 0;
    f.width = std::max(f.width, taps[o]);
  }
  f.start.resize(out);
  f.weights.assign(out * f.width, 0);
  std::vector<double> w;
  for (size_t o = 0; o < out; ++o) {
    w.assign(taps[o], 0);
    double sum = 0;
    for (size_t t = 0; t < taps[o]; ++t) {
      double d = std::fabs((static_cast<double>(first[o] + t) - center(o) + 0.5) / scale);
      w[t] = d < 1 ? 1 - d : 0;
      sum += w[t];
    }
    f.start[o] = std::min(first[o], in - f.width);  // no output has more taps than inputs
    int32_t* into = f.weights.data() + o * f.width + (first[o] - f.start[o]);
    int64_t total = 0;
    for (size_t t = 0; t < taps[o]; ++t) {
      into[t] = toI32(std::trunc((sum != 0 ? w[t] / sum : w[t]) * 4194304.0 + 0.5));
      total += into[t];
    }
    f.maxTotal = std::max(f.maxTotal, total);
  }
  return f;
}

template <class Acc>
uint8_t accumulate(Acc acc) {
  acc += 2097152;
  if (acc < 4194304) return 0;
  return static_cast<uint8_t>(std::min<Acc>(acc >> 22, 255));
}

// Outputs from..to-1 of one row. K is the filter's width when known here (the models' recipe has
// 4), else 0.
template <class Acc, size_t K>
void reduceRow(const uint8_t* row, const Filter& f, size_t from, size_t to, uint8_t* out) {
  const size_t width = K ? K : f.width;
  for (size_t o = from; o < to; ++o) {
    const uint8_t* in = row + f.start[o];
    const int32_t* w = f.weights.data() + o * width;
    Acc acc = 0;
    for (size_t t = 0; t < width; ++t) acc += Acc{in[t]} * w[t];
    out[o] = accumulate(acc);
  }
}

// Reduces every channel into `image` (zeroed, channels interleaved): across each row, then down
// each column. Outputs whose inputs hold no ink are 0 (an empty sum rounds to 0) and are skipped.
template <class Acc>
void reduceCanvas(const Canvas& c, const Filter& across, const Filter& down, size_t outW, size_t outH,
                  std::vector<uint8_t>& image) {
  const size_t C = c.planes.size(), inW = static_cast<size_t>(c.w), inH = static_cast<size_t>(c.h);
  std::vector<uint8_t> mid(C * outW * inH, 0);
  std::vector<size_t> midFrom(inH, outW), midTo(inH, 0);  // midTo <= midFrom: nothing to read
  const auto row = across.width == 4 ? reduceRow<Acc, 4> : reduceRow<Acc, 0>;
  for (size_t y = 0; y < inH && across.width > 0; ++y) {
    if (c.inkTo[y] < c.inkFrom[y]) continue;
    const auto inkFrom = static_cast<size_t>(c.inkFrom[y]), inkTo = static_cast<size_t>(c.inkTo[y]);
    // The outputs whose windows meet the ink (windows start in order).
    const auto begin = across.start.begin();
    const auto from = static_cast<size_t>(
        std::partition_point(begin, across.start.end(), [&](size_t s) { return s + across.width <= inkFrom; }) - begin);
    const auto to = static_cast<size_t>(
        std::partition_point(begin, across.start.end(), [&](size_t s) { return s <= inkTo; }) - begin);
    midFrom[y] = from;
    midTo[y] = to;
    for (size_t ch = 0; ch < C; ++ch)
      row(c.planes[ch].data() + y * inW, across, from, to, mid.data() + (ch * inH + y) * outW);
  }
  std::vector<Acc> sums(outW);
  for (size_t o = 0; o < outH; ++o) {
    const size_t first = down.start[o];
    size_t from = outW, to = 0;
    for (size_t r = first; r < first + down.width; ++r) {
      if (midTo[r] <= midFrom[r]) continue;
      from = std::min(from, midFrom[r]);
      to = std::max(to, midTo[r]);
    }
    if (to <= from) continue;
    for (size_t ch = 0; ch < C; ++ch) {
      Acc* __restrict sum = sums.data();  // apart from the bytes, so the loop below vectorises
      std::fill(sum + from, sum + to, Acc{0});
      for (size_t t = 0; t < down.width; ++t) {
        const uint8_t* __restrict in = mid.data() + (ch * inH + first + t) * outW;
        const Acc w = down.weights[o * down.width + t];
        for (size_t x = from; x < to; ++x) sum[x] += Acc{in[x]} * w;
      }
      for (size_t x = from; x < to; ++x) image[(o * outW + x) * C + ch] = accumulate(sum[x]);
    }
  }
}

// Weights sum to 2^22 and a half per tap at most, so with 255 per pixel and the rounding half a
// sum stays in 32 bits unless a filter has millions of taps.
void reduceInto(const Canvas& c, size_t outW, size_t outH, std::vector<uint8_t>& image) {
  const Filter across = triangleFilter(static_cast<size_t>(c.w), outW);
  const Filter down = triangleFilter(static_cast<size_t>(c.h), outH);
  const int64_t limit = (std::numeric_limits<int32_t>::max() - 2097152) / 255;
  if (across.maxTotal <= limit && down.maxTotal <= limit)
    reduceCanvas<int32_t>(c, across, down, outW, outH, image);
  else
    reduceCanvas<int64_t>(c, across, down, outW, outH, image);
}

}  // namespace

std::vector<uint8_t> render_strokes_image(const std::vector<RasterStroke>& strokes, const InkRenderConfig& config) {
  const size_t C = config.channels();
  const size_t W = config.width, H = config.height;
  std::vector<uint8_t> image(W * H * C, 0);
  const uint64_t S = config.supersample;
  const int32_t Wc = static_cast<int32_t>(W * S), Hc = static_cast<int32_t>(H * S);

  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  size_t N = 0;
  for (const auto& s : strokes) {
    for (const auto& p : s) {
      ++N;
      if (!std::isnan(p.x)) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
      }
      if (!std::isnan(p.y)) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
      }
    }
  }
  if (N == 0 || Wc <= 0 || Hc <= 0) return image;

  double penD = std::round(static_cast<double>(config.line_width) * static_cast<double>(S));
  uint32_t pen = static_cast<uint32_t>(std::clamp(penD, 0.0, 4294967295.0));
  if (pen <= 1) pen = 1;

  double ex = std::max(maxX - minX, 0.000001), ey = std::max(maxY - minY, 0.000001);
  double m2 = 2.0 * config.margin * static_cast<double>(S);
  double sx = (Wc - m2) / ex, sy = (Hc - m2) / ey;
  double s = std::isnan(sy) ? sx : std::min(sx, sy);
  double ox = (Wc - ex * s) / 2, oy = (Hc - ey * s) / 2;

  Canvas canvas(Wc, Hc, C);
  PolygonScratch scratch;
  const size_t n = strokes.size();
  size_t g = 0;  // index of the current point across all strokes
  for (size_t k = 0; k < n; ++k) {
    const auto& stroke = strokes[k];
    uint8_t strokeValue = n == 1 ? 1 : roundHalfEven(1 + 254.0 * static_cast<double>(k) / static_cast<double>(n - 1));
    for (size_t i = 0; i + 1 < stroke.size(); ++i) {
      const auto& a = stroke[i];
      const auto& b = stroke[i + 1];
      double X0 = (a.x - minX) * s + ox, Y0 = (maxY - a.y) * s + oy;
      double X1 = (b.x - minX) * s + ox, Y1 = (maxY - b.y) * s + oy;
      uint8_t values[3] = {255, 0, strokeValue};
      if (C == 3) {
        double denom = static_cast<double>(std::max<size_t>(N - 1, 1));
        values[1] = roundHalfEven(1 + 254.0 * static_cast<double>(g + i) / denom);
      }
      drawThickSegment(canvas, pen, values, X0, Y0, X1, Y1, scratch);
    }
    g += stroke.size();
  }

  reduceInto(canvas, W, H, image);
  return image;
}

void image_to_tensor(const std::vector<uint8_t>& image, const InkRenderConfig& config, std::span<float> out) {
  const size_t C = config.channels();
  const size_t plane = config.width * config.height;
  if (out.size() < 3 * plane) return;
  if (image.size() < plane * C) {  // callers pass a render of the same config
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(3 * plane), 0.0f);
    return;
  }
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < plane; ++i) out[c * plane + i] = static_cast<float>(image[i * C + (C == 3 ? c : 0)]) / 255.0f;
}

std::vector<float> image_to_tensor(const std::vector<uint8_t>& image, const InkRenderConfig& config) {
  std::vector<float> t(3 * config.width * config.height, 0.0f);
  image_to_tensor(image, config, t);
  return t;
}

}  // namespace plumo::vision
