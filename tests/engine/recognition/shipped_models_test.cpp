// The models the app ships under assets/models/, through the real engine: they load, the charset
// labels every class the model emits, the language model parses, and the held-out ink reads well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/onnx/onnx_model.h"
#include "engine/recognition/char_lm.h"
#include "tests/engine/recognition/heldout_ink.h"
#include "tests/engine/recognition/shipped_assets.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;
using namespace plumo::test::shipped;

namespace {

// The labels as the load counts them: trailing CR/LF dropped, one label per scalar value.
size_t labelCount(std::string charset) {
  while (!charset.empty() && (charset.back() == '\n' || charset.back() == '\r')) charset.pop_back();
  // UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts one lead byte per
  // character: a two-byte character such as 0xC3 0x97 adds 1, not 2.
  return static_cast<size_t>(std::count_if(charset.begin(), charset.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The engine host is shared, so a load sets up the reader for the readAll calls that follow it.
// The ASSERT returns only from this helper; the calling test carries on after a failed load.
void loadShipped(bool withLm) {
  Bytes env = EngineHost::instance().call<Fn::inkwrite_load>(readBytes(kModel), readText(kCharset),
                                                              withLm ? readText(kLm) : std::string());
  ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
}

using Sample = test::HeldOutInk;

std::vector<Sample> heldOut() {
  return test::readHeldOutInk(std::string(PLUMO_SOURCE_DIR) + "/tests/engine/recognition/data/heldout-words.txt");
}

// Levenshtein distance in a single row: after pass i, row[j] is the cost of turning the first i
// bytes of a into the first j bytes of b. "cat" against "cut" gives 1. It compares bytes, so one
// wrong non-ASCII character can cost more than 1.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Keep the previous row's value before it is overwritten; it becomes the diagonal for the
      // next column.
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Both are fractions, not percentages. cer can exceed 1, because extra characters in a reading
// count as errors against the label's length.
struct Score {
  double cer = 1, wordAccuracy = 0;
};

// Errors are pooled over all samples before dividing, so long words weigh more: 1 error over
// labels of 4 and 6 bytes gives a CER of 0.1. A failed call is scored as an empty reading, which
// costs the label's full length.
Score readAll(const std::vector<Sample>& samples) {
  size_t errors = 0, chars = 0, right = 0;
  for (const Sample& s : samples) {
    Bytes env = EngineHost::instance().call<Fn::inkwrite_recognize>(s.points, s.lens);
    EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env);
    std::string text = test::statusOf(env) == 0 ? test::valueOf<Recognition>(env).text : std::string();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    errors += editDistance(s.label, text);
    chars += s.label.size();
    right += text == s.label ? 1 : 0;
  }
  // The lower bound of 1 turns an empty sample list into 0 / 1 instead of a division by zero.
  return {double(errors) / double(std::max<size_t>(chars, 1)), double(right) / double(std::max<size_t>(samples.size(), 1))};
}

}  // namespace

TEST(ShippedModels, TextModelCharsetAndLanguageModelLoadThroughTheEngine) {
  loadShipped(true);
  // The other half of the contract: [1, S, 10] in, one row of classes per frame out.
  onnx::Model model = onnx::Model::fromFile(kModel);
  // Batch and feature sizes are pinned while S stays free, so the 7 frames fed below must come
  // back as 7 rows.
  model.fixInput(0, {onnx::Dim::fixed(1), onnx::Dim::named("S"), onnx::Dim::fixed(10)}, onnx::ElementType::f32);
  auto plan = model.prepare();
  std::vector<float> zeros(7 * 10, 0.0f);
  std::vector<onnx::Tensor> out = plan->run({onnx::Tensor::f32({1, 7, 10}, zeros)});
  ASSERT_FALSE(out.empty());
  const auto& shape = out[0].shape();
  ASSERT_EQ(shape.size(), 3u);
  EXPECT_EQ(shape[1], 7);
  EXPECT_EQ(static_cast<size_t>(shape[2]), labelCount(readText(kCharset)) + 1);  // + the blank
}

TEST(ShippedModels, LanguageModelIsOrderSixOverTheCharset) {
  const recognition::CharLm lm = recognition::CharLm::parse(readText(kLm));
  EXPECT_EQ(lm.order(), 6u);
  // The language model and the network have to agree on the number of characters; the network's
  // extra blank class is not part of the vocabulary.
  EXPECT_EQ(lm.vocabSize(), labelCount(readText(kCharset)));
  // Common English continuations beat unlikely ones.
  EXPECT_GT(lm.probability(U"the hous", U'e'), lm.probability(U"the hous", U'q'));
  EXPECT_GT(lm.probability(U"and", U' '), lm.probability(U"and", U'x'));
}

TEST(ShippedModels, HeldOutInkReadsWellAndTheLanguageModelHelps) {
  const std::vector<Sample> samples = heldOut();
  ASSERT_EQ(samples.size(), 300u);
  loadShipped(false);
  // Must run before the second load, since both passes go through the same engine and differ only
  // in what was loaded last.
  const Score bare = readAll(samples);
  loadShipped(true);
  const Score lm = readAll(samples);
  std::printf("held-out (%zu words): best path CER %.2f %%, word accuracy %.1f %%; with the LM beam CER %.2f %%, "
              "word accuracy %.1f %%\n",
              samples.size(), 100 * bare.cer, 100 * bare.wordAccuracy, 100 * lm.cer, 100 * lm.wordAccuracy);
  // The goal: CER at most 8 % and word accuracy at least 80 % (the shipped model: 0.11 % and 99.3 %).
  EXPECT_LE(lm.cer, 0.08);
  EXPECT_GE(lm.wordAccuracy, 0.80);
  // A tie fails too: over the same 300 samples the language model has to win at least one more
  // whole word.
  EXPECT_GT(lm.wordAccuracy, bare.wordAccuracy);
  EXPECT_LT(lm.cer, bare.cer);
}
