// Local language model: a 64-token prompt and 32 generated tokens through gemma_complete on a
// generated model (8 layers, hidden 512, 8 heads of 64 over 2, vocabulary 16,384, F32), beside the
// NumPy reference on the same passes. One run each; the counters carry the figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/bridge/ops.h"

namespace {

constexpr int kPromptWords = 63;  // and "<bos>": 64 tokens
constexpr int kTokens = 32;
constexpr int kFirstWord = 3;  // after "<pad>", "<bos>", "<unk>"

// No line-feed and no end token, so every completion runs to max_tokens.
const std::string& modelDir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "plumo_lm_bench_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    nlohmann::json words = nlohmann::json::array();
    for (int i = 0; i < 16384 - kFirstWord; ++i) words.push_back("\u2581w" + std::to_string(i));
    nlohmann::json spec = {{"config",
                            {{"num_hidden_layers", 8}, {"hidden_size", 512}, {"intermediate_size", 2048},
                             {"num_attention_heads", 8}, {"num_key_value_heads", 2}, {"head_dim", 64},
                             {"query_pre_attn_scalar", 64}, {"sliding_window", 512}, {"sliding_window_pattern", 6},
                             {"vocab_size", 16384}, {"max_position_embeddings", 2048}}},
                           {"specials", {"<pad>", "<bos>", "<unk>"}},
                           {"words", words}};
    std::ofstream(tmpl + "/spec.json") << spec.dump();
    std::string cmd = "/usr/bin/python3 '" PLUMO_SOURCE_DIR "/tests/engine/services/make_gemma.py' '" + tmpl + "' '" +
                      tmpl + "/spec.json' >&2";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_gemma.py failed");
    auto loaded = plumo::bridge::ops::gemma_load(tmpl);
    if (!loaded.ok()) throw std::runtime_error(loaded.error());
    return tmpl;
  }();
  return dir;
}

std::string prompt() {
  std::string p;
  for (int i = 0; i < kPromptWords; ++i) p += (i ? " w" : "w") + std::to_string(i);
  return p;
}

double secondsOf(uint32_t maxTokens, std::string* text = nullptr) {
  auto start = std::chrono::steady_clock::now();
  auto r = plumo::bridge::ops::gemma_complete(prompt(), maxTokens);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r.ok()) throw std::runtime_error(r.error());
  if (text) *text = r.value();
  return s;
}

// The prompt pass is a completion of one token; decoding is the rest of a 32-token completion.
void BM_GemmaComplete(benchmark::State& state) {
  modelDir();
  for (auto _ : state) {
    double prompt = secondsOf(1);
    double all = secondsOf(kTokens);
    state.counters["prompt_ms"] = prompt * 1e3;
    state.counters["decode_tok/s"] = (kTokens - 1) / (all - prompt);
  }
}
BENCHMARK(BM_GemmaComplete)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference on one OpenBLAS thread, as the engine runs it; its greedy ids must be ours.
void BM_NumpyReference(benchmark::State& state) {
  std::string ids = "1";
  for (int i = 0; i < kPromptWords; ++i) ids += " " + std::to_string(kFirstWord + i);
  std::string ours;
  secondsOf(kTokens, &ours);
  for (auto _ : state) {
    std::string cmd = "OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" PLUMO_SOURCE_DIR "/bench/services/lm_numpy.py' '" +
                      modelDir() + "' " + std::to_string(kTokens) + " " + ids;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) throw std::runtime_error("lm_numpy.py failed");
    std::istringstream in(out);
    double promptSeconds = 0, rate = 0;
    in >> promptSeconds >> rate;
    std::string theirs;
    for (int id; in >> id;) theirs += " w" + std::to_string(id - kFirstWord);
    state.counters["prompt_ms"] = promptSeconds * 1e3;
    state.counters["decode_tok/s"] = rate;
    state.counters["same_text"] = theirs == ours;
  }
}
BENCHMARK(BM_NumpyReference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
