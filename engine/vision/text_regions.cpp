#include "engine/vision/text_regions.h"

#include <algorithm>
#include <cmath>

#include "engine/onnx/onnx_model.h"

namespace plumo::vision {

namespace {

constexpr const char* kLoadFailed = "load PaddleOCR detection model";
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

// Longer side at most `limit` (never enlarged), each side a multiple of 32.
void detectionSize(uint32_t w, uint32_t h, uint32_t limit, uint32_t& rw, uint32_t& rh) {
  const double ratio = std::max(w, h) > limit ? double(limit) / double(std::max(w, h)) : 1.0;
  auto side = [&](uint32_t v) {
    const double scaled = std::round(double(v) * ratio);
    return uint32_t(std::max(32.0, std::round(scaled / 32.0) * 32.0));
  };
  rw = side(w);
  rh = side(h);
}

// Bilinear (half-pixel centres) straight into the normalised planar input.
onnx::Tensor inputOf(const RgbImage& p, uint32_t rw, uint32_t rh) {
  onnx::Tensor t(onnx::ElementType::f32, {1, 3, int64_t(rh), int64_t(rw)});
  float* out = t.f32().data();
  const size_t plane = size_t(rw) * rh;
  const float sx = float(p.width) / float(rw), sy = float(p.height) / float(rh);
  std::vector<int32_t> xa(rw), xb(rw);
  std::vector<float> fx(rw);
  for (uint32_t x = 0; x < rw; ++x) {
    const float s = std::max(0.0f, (float(x) + 0.5f) * sx - 0.5f);
    xa[x] = std::min<int32_t>(int32_t(s), int32_t(p.width) - 1);
    xb[x] = std::min<int32_t>(xa[x] + 1, int32_t(p.width) - 1);
    fx[x] = s - float(int32_t(s));
  }
  for (uint32_t y = 0; y < rh; ++y) {
    const float s = std::max(0.0f, (float(y) + 0.5f) * sy - 0.5f);
    const uint32_t ya = std::min<uint32_t>(uint32_t(s), p.height - 1), yb = std::min<uint32_t>(ya + 1, p.height - 1);
    const float fy = s - float(uint32_t(s));
    for (uint32_t x = 0; x < rw; ++x) {
      const uint8_t *a = p.pixel(uint32_t(xa[x]), ya), *b = p.pixel(uint32_t(xb[x]), ya);
      const uint8_t *c = p.pixel(uint32_t(xa[x]), yb), *d = p.pixel(uint32_t(xb[x]), yb);
      for (int k = 0; k < 3; ++k) {
        const float top = a[k] + (b[k] - a[k]) * fx[x], bottom = c[k] + (d[k] - c[k]) * fx[x];
        const float v = top + (bottom - top) * fy;
        out[size_t(k) * plane + size_t(y) * rw + x] = (v / 255.0f - kMean[k]) / kStd[k];
      }
    }
  }
  return t;
}

// The model's probability plane for an h × w input, or a description of what came back instead.
std::vector<float> probabilities(const onnx::Plan& plan, const onnx::Tensor& input, uint32_t w, uint32_t h) {
  std::vector<onnx::Tensor> outs = plan.run({input});
  if (outs.empty()) throw onnx::Error("the model gave no output");
  const onnx::Tensor& o = outs[0];
  const auto& s = o.shape();
  if (o.type() != onnx::ElementType::f32 || s.size() < 2 || s[s.size() - 2] != int64_t(h) || s[s.size() - 1] != int64_t(w))
    throw onnx::Error("output " + onnx::formatDims(s) + " does not end in " + std::to_string(h) + " x " + std::to_string(w));
  auto v = o.f32();
  return std::vector<float>(v.begin(), v.begin() + std::ptrdiff_t(size_t(w) * h));
}

}  // namespace

TextDetector::TextDetector(std::shared_ptr<const onnx::Plan> plan, DetectorSettings settings)
    : plan_(std::move(plan)), settings_(settings) {}

std::shared_ptr<const TextDetector> TextDetector::load(const std::string& path, DetectorSettings settings) {
  try {
    onnx::Model model = onnx::Model::fromFile(path);
    const auto& in = model.inputs();
    if (in.size() != 1 || in[0].type != onnx::ElementType::f32 || !in[0].hasShape || in[0].shape.size() != 4 ||
        (in[0].shape[1].isFixed() && in[0].shape[1].value != 3))
      throw VisionError(kLoadFailed, "the model does not take one f32 [1, 3, H, W] input");
    std::shared_ptr<const onnx::Plan> plan = model.prepare();
    // A trial on a small, non-square input: the output must be a probability plane of that size.
    probabilities(*plan, onnx::Tensor(onnx::ElementType::f32, {1, 3, 64, 32}), 32, 64);
    return std::make_shared<const TextDetector>(std::move(plan), settings);
  } catch (const VisionError&) {
    throw;
  } catch (const std::exception& e) {
    throw VisionError(kLoadFailed, e.what());
  }
}

std::vector<TextBox> TextDetector::components(const std::vector<float>& prob, uint32_t w, uint32_t h,
                                              const DetectorSettings& s) {
  std::vector<TextBox> boxes;
  std::vector<uint8_t> seen(size_t(w) * h, 0);
  std::vector<uint32_t> stack;
  for (size_t start = 0; start < seen.size(); ++start) {
    if (seen[start] || !(prob[start] > s.box_threshold)) continue;
    seen[start] = 1;
    stack.assign(1, uint32_t(start));
    uint32_t minX = w, minY = h, maxX = 0, maxY = 0;
    double sum = 0;
    size_t count = 0;
    while (!stack.empty()) {  // iterative: a page-sized component must not recurse
      const uint32_t i = stack.back();
      stack.pop_back();
      const uint32_t x = i % w, y = i / w;
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      sum += prob[i];
      ++count;
      auto visit = [&](uint32_t j) {
        if (!seen[j] && prob[j] > s.box_threshold) {
          seen[j] = 1;
          stack.push_back(j);
        }
      };
      if (x > 0) visit(i - 1);
      if (x + 1 < w) visit(i + 1);
      if (y > 0) visit(i - w);
      if (y + 1 < h) visit(i + w);
    }
    const int32_t bw = int32_t(maxX - minX + 1), bh = int32_t(maxY - minY + 1);
    if (sum / double(count) < s.score_threshold || std::min(bw, bh) < s.min_side) continue;
    boxes.push_back({int32_t(minX), int32_t(minY), bw, bh});
  }
  return boxes;
}

std::vector<TextBox> TextDetector::detect(const RgbImage& picture) const {
  if (picture.width == 0 || picture.height == 0) return {};
  uint32_t rw = 0, rh = 0;
  detectionSize(picture.width, picture.height, settings_.limit_side, rw, rh);
  std::vector<float> prob;
  try {
    prob = probabilities(*plan_, inputOf(picture, rw, rh), rw, rh);
  } catch (const std::exception& e) {
    throw VisionError(std::string("detect: ") + e.what());
  }
  const double kx = double(picture.width) / rw, ky = double(picture.height) / rh;
  std::vector<TextBox> out;
  for (const TextBox& b : components(prob, rw, rh, settings_)) {
    const double d = double(b.width) * b.height * settings_.unclip_ratio / (2.0 * (b.width + b.height));
    const double l = std::clamp((b.left - d) * kx, 0.0, double(picture.width));
    const double t = std::clamp((b.top - d) * ky, 0.0, double(picture.height));
    const double r = std::clamp((b.left + b.width + d) * kx, 0.0, double(picture.width));
    const double bt = std::clamp((b.top + b.height + d) * ky, 0.0, double(picture.height));
    const int32_t left = int32_t(std::floor(l)), top = int32_t(std::floor(t));
    const int32_t width = int32_t(std::ceil(r)) - left, height = int32_t(std::ceil(bt)) - top;
    if (width > 0 && height > 0) out.push_back({left, top, width, height});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TextBox& a, const TextBox& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
  return out;
}

std::vector<TextBox> detect_text_regions(const TextDetector& detector, const RgbImage& picture) {
  return detector.detect(picture);
}

}  // namespace plumo::vision
