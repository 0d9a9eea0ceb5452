// The shipped language model and text reader read exactly as recorded in data/: probabilities and
// prefix scores on held-out lines, and the decoder's text and word boxes on held-out ink, single
// words and lines of five words. Any change to how the model is held or searched must keep these.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/recognition/char_lm.h"
#include "engine/recognition/text_util.h"
#include "tests/engine/recognition/heldout_ink.h"
#include "tests/engine/recognition/shipped_assets.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;
using namespace plumo::test::shipped;

namespace {

const std::string kData = std::string(PLUMO_SOURCE_DIR) + "/tests/engine/recognition/data/";

std::vector<std::string> lines(const std::string& path) {
  std::istringstream in(readText(path));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string exact(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

const std::vector<test::HeldOutInk>& heldOut() {
  static const auto samples = test::readHeldOutInk(kData + "heldout-words.txt");
  return samples;
}

constexpr size_t kWordsPerLine = 5;
constexpr size_t kLines = 20;

// Held-out words side by side on one line, a gap of a word's height between them.
test::HeldOutInk lineOf(size_t first) {
  test::HeldOutInk line;
  float right = 0;
  double t = 0;
  for (size_t w = first; w < first + kWordsPerLine; ++w) {
    const test::HeldOutInk& word = heldOut()[w];
    float minX = word.points.front().x, maxX = minX, minY = word.points.front().y, maxY = minY;
    for (const auto& p : word.points) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const float dx = w == first ? 0 : right + (maxY - minY) - minX;
    for (const auto& p : word.points) line.points.push_back({p.x + dx, p.y, p.t + t});
    line.lens.insert(line.lens.end(), word.lens.begin(), word.lens.end());
    line.label += (w == first ? "" : " ") + word.label;
    right = maxX + dx;
    t = line.points.back().t + 1;
  }
  return line;
}

// "text<TAB>x y w h<TAB>..." with the boxes as exact floats.
std::string reading(const test::HeldOutInk& ink) {
  Bytes env = EngineHost::instance().call<Fn::inkwrite_recognize>(ink.points, ink.lens);
  if (test::statusOf(env) != 0) return "error: " + test::textOf(env);
  Recognition r = test::valueOf<Recognition>(env);
  std::string out = r.text + "\t" + std::to_string(r.frames);
  for (const WordBox& b : r.words) {
    out += "\t" + b.text + " " + exact(b.x) + " " + exact(b.y) + " " + exact(b.width) + " " + exact(b.height);
  }
  return out;
}

// For every position of the line: the probability of its own next character and of one the
// model never saw, then the line's score through the prefix cache.
std::string lmReadings(const recognition::CharLm& lm, const std::string& line) {
  const std::u32string text = recognition::decodeUtf8(line);
  std::string out = line;
  recognition::LmCache cache;
  recognition::LmCache::Prefix scored = recognition::LmCache::kEmpty;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::u32string prefix = text.substr(0, i);
    out += "\t" + exact(lm.probability(prefix, text[i])) + " " + exact(lm.probability(prefix, U'~'));
    scored = cache.extend(lm, scored, text[i]);
  }
  return out + "\t" + exact(cache.score(scored));
}

void compare(const std::string& file, const std::vector<std::string>& got) {
  const std::vector<std::string> want = lines(kData + file);
  ASSERT_EQ(got.size(), want.size()) << file;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << file << " line " << i + 1;
}

}  // namespace

TEST(ShippedReadings, LanguageModelReadsHeldOutLinesAsRecorded) {
  const recognition::CharLm lm = recognition::CharLm::parse(readText(kLm));
  ASSERT_EQ(heldOut().size(), 300u);
  const size_t fileBytes = readText(kLm).size();
  std::printf("language model: %zu bytes held for a %zu-byte file\n", lm.heldBytes(), fileBytes);
  EXPECT_LE(lm.heldBytes(), 3 * fileBytes);
  std::vector<std::string> got;
  for (size_t l = 0; l < kLines; ++l) got.push_back(lmReadings(lm, lineOf(l * kWordsPerLine).label));
  compare("charlm-readings.txt", got);
}

TEST(ShippedReadings, TextReaderReadsHeldOutInkAsRecorded) {
  Bytes env = EngineHost::instance().call<Fn::inkwrite_load>(readBytes(kModel), readText(kCharset), readText(kLm));
  ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
  ASSERT_EQ(heldOut().size(), 300u);
  std::vector<std::string> got;
  for (const auto& word : heldOut()) got.push_back(reading(word));
  for (size_t l = 0; l < kLines; ++l) got.push_back(reading(lineOf(l * kWordsPerLine)));
  compare("text-readings.txt", got);
}
