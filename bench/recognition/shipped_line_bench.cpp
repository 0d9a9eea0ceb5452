// One line of handwriting through the shipped text recogniser in the real engine: features, the
// CTC model, best path and (with the language model) the beam. The line is the first six (or twelve)
// held-out words written side by side, as a line of notes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/engine/recognition/heldout_ink.h"
#include "tests/support/engine_host.h"

namespace {

using plumo::bridge::Fn;
using plumo::bridge::InkPoint;
using plumo::test::EngineHost;

const std::string kModels = std::string(PLUMO_SOURCE_DIR) + "/assets/models/";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool load(bool withLm) {
  std::string model = readText(kModels + "tessary-text-ctc-v0.1.0.onnx");
  auto env = EngineHost::instance().call<Fn::inkwrite_load>(
      plumo::wire::Bytes(model.begin(), model.end()), readText(kModels + "tessary-text-ctc-v0.1.0.charset.txt"),
      withLm ? readText(kModels + "tessary-charlm-order6-v0.1.0.json") : std::string());
  return !env.empty() && env[0] == 0;
}

struct Line {
  std::string text;
  plumo::test::HeldOutInk ink;
};

// The held-out words come in many sizes: each is scaled to the first word's width per letter (one
// hand writes its letters about as wide), and moved right past the one before with a gap of a letter's
// width; t, the path length, runs on.
Line line(size_t count) {
  auto words = plumo::test::readHeldOutInk(std::string(PLUMO_SOURCE_DIR) + "/tests/engine/recognition/data/heldout-words.txt");
  Line out;
  float right = 0, letter = 0;
  double t = 0;
  for (size_t i = 0; i < count && i < words.size(); ++i) {
    const auto& w = words[i];
    float lo = w.points.front().x, hi = lo;
    for (const InkPoint& p : w.points) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
    const float perLetter = (hi - lo) / static_cast<float>(std::max<size_t>(w.label.size(), 1));
    if (i == 0) letter = perLetter;
    const float k = letter / std::max(perLetter, 1e-3f);
    const float dx = i == 0 ? 0 : right + letter;
    // The held-out writer put each word's middle line (the font's y = 0) at page y 200.
    for (const InkPoint& p : w.points) out.ink.points.push_back({(p.x - lo) * k + dx, (p.y + 200) * k - 200, t + p.t * k});
    out.ink.lens.insert(out.ink.lens.end(), w.lens.begin(), w.lens.end());
    t += w.points.back().t * k;
    right = (hi - lo) * k + dx;
    out.text += (i ? " " : "") + w.label;
  }
  return out;
}

size_t wordsRight(const std::string& written, const std::string& read) {
  std::istringstream a(written), b(read);
  std::string x, y;
  size_t right = 0;
  while (a >> x && b >> y) right += x == y;
  return right;
}

void ReadOneLine(benchmark::State& state) {
  if (!load(state.range(0) != 0)) {
    state.SkipWithError("the shipped models did not load");
    return;
  }
  const Line l = line(static_cast<size_t>(state.range(1)));
  uint32_t frames = 0;
  std::string read;
  for (auto _ : state) {
    auto env = EngineHost::instance().call<Fn::inkwrite_recognize>(l.ink.points, l.ink.lens);
    if (env.empty() || env[0] != 0) {
      state.SkipWithError("recognition failed");
      break;
    }
    auto r = plumo::test::valueOf<plumo::bridge::Recognition>(env);
    frames = r.frames;
    read = r.text;
  }
  state.counters["frames"] = frames;
  state.counters["chars"] = static_cast<double>(l.text.size());
  state.counters["words right"] = static_cast<double>(wordsRight(l.text, read));
  state.SetLabel((state.range(0) ? "with the language model: " : "best path only: ") + read);
}
BENCHMARK(ReadOneLine)->Args({1, 6})->Args({0, 6})->Args({1, 12})->Args({0, 12})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
