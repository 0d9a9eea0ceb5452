// Our Gemma 3 decoder against a NumPy forward pass written from the same decisions, and the
// model slot's load and completion rules, in-process.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/bridge/ops.h"
#include "engine/services/gemma.h"
#include "tests/engine/services/gemma_fixture.h"
#include "tests/engine/services/temp_dir.h"

namespace plumo::services {
namespace {

using nlohmann::json;
using test::makeGemma;
using test::TempDir;

// Thirteen token ids, each below the 32 rows of the default test model: nine for the prompt pass
// and four for the single steps.
const std::vector<uint32_t> kRun = {2, 5, 9, 13, 4, 17, 30, 1, 8, 21, 3, 12, 6};

GemmaModel loadModel(const std::string& dir) { return gemmaRead(dir).model; }

// The tolerance is 1e-4 for values up to 1 and grows with the size beyond that: a wanted 20 may be
// off by 0.002. The caller makes sure that want points to n floats.
void expectClose(const std::vector<float>& got, const float* want, size_t n, const std::string& what) {
  ASSERT_EQ(got.size(), n) << what;
  for (size_t i = 0; i < n; ++i) {
    float tol = 1e-4f * std::max(1.f, std::fabs(want[i]));
    ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
  }
}

// A 9-token pass and 4 cached steps against NumPy's logits of the same positions.
void expectMatchesNumpy(const std::string& dir) {
  GemmaModel m = loadModel(dir);
  const size_t vocab = m.config().vocabSize;
  std::vector<float> ref = test::readFloats(dir + "/ref_0.f32");
  // The reference holds one row of vocab scores for each token of the run.
  ASSERT_EQ(ref.size(), kRun.size() * vocab);
  // forward returns scores for the last position it was given, so nine tokens are compared with
  // row 8.
  expectClose(m.forward(std::span(kRun).first(9), 0), &ref[8 * vocab], vocab, "prompt pass");
  // Each step passes one token and its position, and relies on the cache for the p tokens before
  // it. A wrong cache entry or a wrong position shows up as a mismatch in row p.
  for (size_t p = 9; p < kRun.size(); ++p)
    expectClose(m.forward(std::span(kRun).subspan(p, 1), p), &ref[p * vocab], vocab, "step " + std::to_string(p));
}

TEST(GemmaModel, LogitsMatchNumpy) {
  TempDir plain, capped;
  makeGemma(plain.path(), {{"runs", {kRun}}});
  // The second model turns on several options together: attention bias, both soft caps, the "gelu"
  // activation, BF16 weights and a separate lm_head. If it fails while the plain model passes, the
  // cause lies among these.
  makeGemma(capped.path(), {{"config",
                             {{"attention_bias", true}, {"final_logit_softcapping", 3.0}, {"attn_logit_softcapping", 0.5},
                              {"hidden_activation", "gelu"}}},
                            {"dtype", "BF16"}, {"lm_head", true}, {"seed", 7}, {"runs", {kRun}}});
  expectMatchesNumpy(plain.path());
  expectMatchesNumpy(capped.path());
}

TEST(GemmaModel, CachedStepsEqualRecomputation) {
  TempDir d;
  // The braces give a null JSON value, which makeGemma writes as an empty object, so the script's
  // defaults apply.
  makeGemma(d.path(), {});
  // Two separate models from the same files: one keeps its cache growing, the other starts over
  // for each position.
  GemmaModel cached = loadModel(d.path()), fresh = loadModel(d.path());
  cached.forward(std::span(kRun).first(9), 0);
  for (size_t p = 9; p < kRun.size(); ++p) {
    std::vector<float> step = cached.forward(std::span(kRun).subspan(p, 1), p);
    // Without this, the pass from position 0 would meet a cache that is already filled. At p = 9
    // it computes ten tokens anew and compares the last with the one cached step.
    fresh.clear();
    expectClose(step, fresh.forward(std::span(kRun).first(p + 1), 0).data(), step.size(), "position " + std::to_string(p));
  }
  // Clearing forgets the context: the same pass twice gives the same scores.
  cached.clear();
  std::vector<float> again = cached.forward(std::span(kRun).first(9), 0);
  fresh.clear();
  // Compared exactly rather than with a tolerance: both models run the same pass from an empty
  // cache, so a difference points to something that clear() left behind.
  EXPECT_EQ(again, fresh.forward(std::span(kRun).first(9), 0));
}

TEST(GemmaModel, SlidingLayerSeesOnlyItsWindow) {
  // One layer: pattern 2 makes it sliding (window 3), pattern 1 global.
  for (size_t pattern : {2, 1}) {
    TempDir d;
    // A single layer is essential. With a second one, the changed token could still reach the last
    // position through the positions in between.
    makeGemma(d.path(), {{"config", {{"num_hidden_layers", 1}, {"sliding_window_pattern", pattern}}}});
    GemmaModel m = loadModel(d.path());
    // The returned scores belong to index 5. A window of 3 covers indexes 3, 4 and 5, so index 2
    // is the nearest one outside and index 3 the oldest one inside.
    std::vector<uint32_t> a = {5, 6, 7, 8, 9, 10}, b = a;
    b[2] = 20;  // four positions before the last: outside a window of 3
    std::vector<float> la = m.forward(a, 0);
    m.clear();
    std::vector<float> lb = m.forward(b, 0);
    // The sliding layer must give identical scores, bit for bit; the global one must notice the
    // change.
    if (pattern == 2) EXPECT_EQ(la, lb);
    else EXPECT_NE(la, lb);
    b = a;
    b[3] = 20;  // inside the window
    m.clear();
    // Shows that the equality above comes from the window, not from a model that ignores its
    // context: a change inside it alters the scores under both patterns.
    EXPECT_NE(la, m.forward(b, 0)) << pattern;
  }
}

TEST(GemmaModel, RefusesIdsAndPositionsOutOfRange) {
  TempDir d;
  makeGemma(d.path(), {{"config", {{"max_position_embeddings", 8}}}});
  GemmaModel m = loadModel(d.path());
  // The model has 32 rows, ids 0 to 31, so 32 is the first id out of range.
  std::vector<uint32_t> ids = {1, 32};
  EXPECT_THROW(m.forward(ids, 0), GemmaError);
  std::vector<uint32_t> nine(9, 1);
  EXPECT_THROW(m.forward(nine, 0), GemmaError);
  // Exactly eight tokens fill the limit. No clear() comes before this call, so the two refused
  // passes must not have used up any positions.
  EXPECT_EQ(m.forward(std::span(nine).first(8), 0).size(), 32u);
}

// A weight file by hand: the header, then `data`.
std::string weightFile(const TempDir& d, const std::string& header, const std::vector<uint8_t>& data) {
  std::string path = d / "w.safetensors";
  std::ofstream out(path, std::ios::binary);
  // The format starts with the header's length as eight little-endian bytes. They are written here
  // straight from memory, which needs a little-endian machine. The file name is fixed, so each
  // call overwrites the file of the one before.
  uint64_t n = header.size();
  out.write(reinterpret_cast<const char*>(&n), 8);
  out << header;
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

TEST(Safetensors, ConvertsAndRefuses) {
  TempDir d;
  // F16 1.0, -2.0, the smallest subnormal and infinity; BF16 1.5; an F32 at an odd offset.
  Safetensors f = Safetensors::open(weightFile(
      d,
      R"({"h": {"dtype": "F16", "shape": [4], "data_offsets": [0, 8]},
          "b": {"dtype": "BF16", "shape": [1], "data_offsets": [8, 10]},
          "f": {"dtype": "F32", "shape": [1], "data_offsets": [11, 15]}, "__metadata__": {"x": "y"}})",
      {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x7C, 0xC0, 0x3F, 0, 0x00, 0x00, 0x80, 0x3F}));
  // The bytes are little endian: 00 3C is 0x3C00, or 1.0, and 00 C0 is -2.0. 01 00 is the smallest
  // subnormal, 2^-24, and 00 7C is infinity.
  const float* h = f.f32("h").data;
  EXPECT_EQ(h[0], 1.f);
  EXPECT_EQ(h[1], -2.f);
  EXPECT_EQ(h[2], std::ldexp(1.f, -24));
  EXPECT_TRUE(std::isinf(h[3]));
  // BF16 is the upper half of a 32-bit float: C0 3F is 0x3FC0, which widens to 0x3FC00000, or 1.5.
  EXPECT_EQ(f.f32("b").data[0], 1.5f);
  // Byte 10 is a filler, so this value starts at offset 11 and is not aligned for a float.
  EXPECT_EQ(f.f32("f").data[0], 1.f);
  EXPECT_EQ(f.f32("h").data, h);  // converted once
  EXPECT_THROW(f.f32("missing"), SafetensorsError);

  // Each header is paired with 16 data bytes. 2^32 times 2^32 elements do not fit in 64 bits, so
  // the product has to be checked before it is used. A [2, 3] tensor of F32 needs 24 bytes, not
  // 16. The range 8 to 24 has the right length but ends past the data, and 16 to 0 runs backwards.
  struct Case {
    std::string header;
    std::string message;
  } cases[] = {
      {R"({"t": {"dtype": "F32", "shape": [4294967296, 4294967296], "data_offsets": [0, 16]}})", "overflows"},
      {R"({"t": {"dtype": "F32", "shape": [2, 3], "data_offsets": [0, 16]}})", "16 bytes for F32 [2, 3]"},
      {R"({"t": {"dtype": "F32", "shape": [4], "data_offsets": [8, 24]}})", "outside the 16 data bytes"},
      {R"({"t": {"dtype": "F32", "shape": [4], "data_offsets": [16, 0]}})", "outside"},
      {R"({"t": {"dtype": "Q4", "shape": [4], "data_offsets": [0, 16]}})", "dtype Q4 is unknown"},
      {R"({"t": {"dtype": "F32", "shape": [-4], "data_offsets": [0, 16]}})", "not a list of sizes"},
      {R"([1, 2])", "not a JSON object"},
      {R"({"t": )", "header: "},
  };
  for (const Case& c : cases) {
    try {
      Safetensors::open(weightFile(d, c.header, std::vector<uint8_t>(16)));
      // Reached only if open accepted the broken header.
      ADD_FAILURE() << c.header;
    } catch (const SafetensorsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Safetensors::open(d / "absent.safetensors"), SafetensorsError);
}

// Returns an empty string on success. It works on the shared model slot, so a load that succeeds
// also changes what complete() answers from then on.
std::string loadError(const std::string& dir) {
  bridge::Outcome<void> r = bridge::ops::gemma_load(dir);
  return r.ok() ? "" : r.error();
}

// Failures come back with "error: " in front, so one string comparison covers both outcomes.
std::string complete(const std::string& prompt, uint32_t maxTokens) {
  bridge::Outcome<std::string> r = bridge::ops::gemma_complete(prompt, maxTokens);
  return r.ok() ? r.value() : "error: " + r.error();
}

// The patch adds or replaces top-level keys, then the keys in drop are removed. The reading stream
// is a temporary that closes at the end of its statement, before the same file is opened for
// writing.
void editConfig(const std::string& dir, const json& patch, const std::vector<std::string>& drop = {}) {
  json c = json::parse(std::ifstream(dir + "/config.json"));
  c.update(patch);
  for (const std::string& k : drop) c.erase(k);
  std::ofstream(dir + "/config.json") << c.dump();
}

void cutFile(const std::string& path, size_t keep) { std::filesystem::resize_file(path, keep); }

TEST(GemmaSlot, LoadErrorsKeepTheEarlierModel) {
  TempDir good;
  makeGemma(good.path(), test::successorSpec({"<pad>", "<eos>", "<bos>", "<unk>", "<end_of_turn>"}, test::storySuccessors()));
  ASSERT_EQ(loadError(good.path()), "");
  // The reference answer of the good model, which must stay the same through the failed loads
  // below.
  ASSERT_EQ(complete("The cat", 8), " sat on");

  // Each spoil function damages one thing in a freshly made directory. Cutting the weights to 20
  // bytes leaves the 8-byte length and only 12 bytes of header. Asking for 8 heads makes the query
  // projection expect 64 rows, 8 for each head, while the file still has 32.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    std::string message;  // a part of the error text
  } cases[] = {
      {"no config", [](const std::string& d) { std::filesystem::remove(d + "/config.json"); }, "config.json"},
      {"bad JSON", [](const std::string& d) { std::ofstream(d + "/config.json") << "{"; }, "parse error"},
      {"no head_dim", [](const std::string& d) { editConfig(d, json::object(), {"head_dim"}); }, "\"head_dim\" is missing"},
      {"no tokenizer", [](const std::string& d) { std::filesystem::remove(d + "/tokenizer.json"); }, "tokenizer: "},
      {"cut header", [](const std::string& d) { cutFile(d + "/model.safetensors", 20); }, "runs past the end"},
      {"range past the end", [](const std::string& d) { cutFile(d + "/model.safetensors", std::filesystem::file_size(d + "/model.safetensors") - 4); },
       "outside the"},
      {"wrong shape", [](const std::string& d) { editConfig(d, {{"num_attention_heads", 8}}); },
       "model.layers.0.self_attn.q_proj.weight: shape [32, 32], expected [64, 32]"},
      {"pattern 0", [](const std::string& d) { editConfig(d, {{"sliding_window_pattern", 0}}); }, "sliding_window_pattern"},
      {"4 heads over 3", [](const std::string& d) { editConfig(d, {{"num_key_value_heads", 3}}); }, "not a multiple"},
      {"odd head_dim", [](const std::string& d) { editConfig(d, {{"head_dim", 7}}); }, "odd"},
      {"query scalar 0", [](const std::string& d) { editConfig(d, {{"query_pre_attn_scalar", 0}}); }, "query_pre_attn_scalar"},
      {"zero layers", [](const std::string& d) { editConfig(d, {{"num_hidden_layers", 0}}); }, "num_hidden_layers"},
      {"unknown activation", [](const std::string& d) { editConfig(d, {{"hidden_activation", "relu"}}); }, "relu"},
      {"negative size", [](const std::string& d) { editConfig(d, {{"hidden_size", -32}}); }, "hidden_size"},
  };
  for (const Case& c : cases) {
    TempDir bad;
    // This table sends "cat" to "ran", so if a spoilt model took over the slot, the completion
    // below would begin differently.
    makeGemma(bad.path(), test::successorSpec({"<pad>", "<eos>", "<bos>", "<unk>"}, {{"\u2581cat", "\u2581ran"}}));
    c.spoil(bad.path());
    EXPECT_NE(loadError(bad.path()).find(c.message), std::string::npos) << c.name << ": " << loadError(bad.path());
    EXPECT_EQ(complete("The cat", 8), " sat on") << c.name;
  }
  // A header length over 100 MB is refused before it is read.
  TempDir huge;
  makeGemma(huge.path(), test::successorSpec({"<pad>", "<eos>"}, json::object()));
  {
    // Opening for both reading and writing keeps the rest of the file; writing alone would empty
    // it. The enclosing block closes the stream before the load.
    std::fstream f(huge / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
    // 200 times 2^20 is 209715200 bytes, over the limit and far more than the file holds.
    uint64_t len = 200ull << 20;
    f.write(reinterpret_cast<const char*>(&len), 8);
  }
  EXPECT_NE(loadError(huge.path()).find("over 100 MB"), std::string::npos);
}

TEST(GemmaSlot, UnderscoredPatternKey) {
  TempDir alone, both;
  json config = {{"_sliding_window_pattern", 2}};
  // The plain key is dropped from the config, so the underscored one has to be enough for loading.
  makeGemma(alone.path(), {{"config", config}, {"drop", {"sliding_window_pattern"}}, {"runs", {kRun}}});
  EXPECT_NO_THROW(gemmaRead(alone.path()));
  // With both keys the underscored one holds: 1 would make every layer global.
  makeGemma(both.path(), {{"config", {{"_sliding_window_pattern", 2}, {"sliding_window_pattern", 1}}}, {"runs", {kRun}}});
  expectMatchesNumpy(both.path());
}

TEST(GemmaSlot, CompletionRules) {
  TempDir story, plain, turns;
  makeGemma(story.path(), test::successorSpec({"<pad>", "<eos>", "<bos>", "<unk>", "<end_of_turn>"}, test::storySuccessors()));
  ASSERT_EQ(loadError(story.path()), "");
  // The limit counts tokens, not words of text: "x" spends one of its three on "<end_of_turn>",
  // which adds nothing to the text, and the other two give " y a".
  struct Case {
    std::string prompt;
    uint32_t maxTokens;
    std::string text;
  } cases[] = {
      {"The cat", 0, ""},
      {"  \n\t", 8, ""},
      {"The cat", 8, " sat on"},      // the line feed after "on" ends it
      {"The cat \n ", 8, " sat on"},  // trailing blanks and line feeds are not part of the prompt
      {"the", 8, " mat"},             // then "<eos>", not kept
      {"the mat", 8, ""},             // "<eos>" first
      {"sat on", 8, ""},              // a line feed first
      {"a", 5, " b a b a b"},         // no end token met: max_tokens
      {"x", 3, " y a"},               // "<end_of_turn>" is not the end while "<eos>" exists
      {"The", 1, " cat"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.prompt, c.maxTokens), c.text) << c.prompt;
  // The same prompt twice in a row must give the same text, so a completion must not leave its
  // context behind for the next one.
  EXPECT_EQ(complete("The cat", 8), complete("The cat", 8));

  // Without "<eos>" the end token is "<end_of_turn>"; without either only max_tokens ends it.
  makeGemma(turns.path(), test::successorSpec({"<pad>", "<end_of_turn>", "<bos>", "<unk>"}, test::storySuccessors()));
  ASSERT_EQ(loadError(turns.path()), "");
  // "x" leads straight to "<end_of_turn>", which now ends the text before its first word. With
  // "<eos>" in the vocabulary the same prompt gave " y a".
  EXPECT_EQ(complete("x", 3), "");
  makeGemma(plain.path(), test::successorSpec({"<pad>", "<bos>", "<unk>"}, test::storySuccessors()));
  ASSERT_EQ(loadError(plain.path()), "");
  // Nothing can stop this one early, so four tokens give four words.
  EXPECT_EQ(complete("the", 4), " mat mat mat mat");
}

TEST(GemmaSlot, CompletionFailures) {
  TempDir small, tight;
  // Added tokens beyond vocab_size: the tokenizer knows ids the embedding has no row for.
  json spec = test::successorSpec({"<pad>", "<eos>", "<bos>", "<unk>"}, test::storySuccessors());
  // The four specials take ids 0 to 3, "The" is 4, "cat" is 5 and "sat" is 6. With six rows, "sat"
  // is the first word the tokenizer knows and the model does not, while "The" and its successor
  // "cat" still fit.
  spec["config"]["vocab_size"] = 6;
  makeGemma(small.path(), spec);
  ASSERT_EQ(loadError(small.path()), "");
  EXPECT_EQ(complete("The sat", 4), "error: token id 6 is beyond the embedding's 6 rows");
  EXPECT_EQ(complete("The", 1), " cat");  // still loaded, caches cleared

  spec = test::successorSpec({"<pad>", "<eos>", "<bos>", "<unk>"}, test::storySuccessors());
  spec["config"]["max_position_embeddings"] = 10;
  makeGemma(tight.path(), spec);
  ASSERT_EQ(loadError(tight.path()), "");
  // The prompt counts as 3 tokens, and 3 + 8 is 11, one over the limit. The check uses the
  // requested maximum up front, although this text would stop after two words.
  EXPECT_EQ(complete("The cat", 8), "error: prompt too long: 3 tokens, the model takes 10");
  // 3 + 7 is exactly 10, which is still allowed.
  EXPECT_EQ(complete("The cat", 7), " sat on");
}

}  // namespace
}  // namespace plumo::services
