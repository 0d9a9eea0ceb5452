// Functions 25 and 26 by number through Corvisk.so, arguments and envelopes encoded by hand.
#include <gtest/gtest.h>

#include "tests/engine/services/gemma_fixture.h"
#include "tests/engine/services/temp_dir.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

// Drives two engine functions with hand-built bytes: putU32, text and completeArgs encode the
// arguments, and envelope splits each reply into a status and a text for load and complete to
// return. The engine instance is shared by the whole process, so a loaded model carries over from
// one test to the next. That makes the order matter: the test that expects no model must run
// before the first load.
constexpr int32_t kComplete = 25, kLoad = 26;

EngineHost& host() { return EngineHost::instance(); }

void putU32(Bytes& b, uint32_t v) {
  // Lowest byte first: 0x0102 is written as 02 01 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes text(const std::string& s) {
  Bytes b;
  putU32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

Bytes completeArgs(const std::string& prompt, uint32_t maxTokens) {
  Bytes b = text(prompt);
  putU32(b, maxTokens);
  return b;
}

// Status byte, then a u32 length and the text (the result or the error).
std::pair<uint8_t, std::string> envelope(const Bytes& e) {
  // A lone status byte is a reply without payload; reading a length from it would run past the
  // end.
  if (e.size() == 1) return {e[0], ""};
  EXPECT_GE(e.size(), 5u);
  // The top byte is widened before its shift, because a uint8_t promotes to int and 0x80 or more
  // shifted by 24 would reach the sign bit.
  uint32_t n = e[1] | e[2] << 8 | e[3] << 16 | static_cast<uint32_t>(e[4]) << 24;
  EXPECT_EQ(e.size(), 5u + n);
  return {e[0], std::string(e.begin() + 5, e.end())};
}

std::pair<uint8_t, std::string> complete(const std::string& prompt, uint32_t maxTokens) {
  return envelope(host().call(kComplete, completeArgs(prompt, maxTokens)));
}

std::pair<uint8_t, std::string> load(const std::string& dir) { return envelope(host().call(kLoad, text(dir))); }

using Reply = std::pair<uint8_t, std::string>;

// The first test of the process: nothing has been loaded yet.
TEST(GemmaBridge, CompleteBeforeLoad) {
  EXPECT_EQ(complete("The cat", 8), Reply(1, "gemma model not loaded"));
  // A blank prompt gets the same error, so the check for a model comes before any shortcut for
  // blank input.
  EXPECT_EQ(complete("  ", 8), Reply(1, "gemma model not loaded"));
}

TEST(GemmaBridge, LoadCompleteAndReplace) {
  TempDir support, other;
  const std::string dir = support / "models/gemma-3-270m";
  makeGemma(dir, successorSpec({"<pad>", "<eos>", "<bos>", "<unk>", "<end_of_turn>"}, storySuccessors()));
  // Here "cat" leads straight to the end token, so "The cat" completes to nothing, while "The"
  // gives " ran". The two models can thus be told apart by their replies.
  makeGemma(other.path(), successorSpec({"<pad>", "<eos>", "<bos>", "<unk>"}, {{"\u2581cat", "<eos>"}, {"\u2581The", "\u2581ran"}}));
  EXPECT_EQ(load(dir), Reply(0, ""));
  EXPECT_EQ(complete("The cat", 8), Reply(0, " sat on"));
  EXPECT_EQ(complete("  ", 8), Reply(0, ""));
  EXPECT_EQ(load(other.path()), Reply(0, ""));
  EXPECT_EQ(complete("The cat", 8), Reply(0, ""));
  EXPECT_EQ(complete("The", 1), Reply(0, " ran"));
  auto failed = load(support / "missing");
  EXPECT_EQ(failed.first, 1);
  EXPECT_NE(failed.second.find("config.json"), std::string::npos);
  // The failed load left the previous model in place and usable.
  EXPECT_EQ(complete("The", 1), Reply(0, " ran"));
}

TEST(GemmaBridge, LoadDuringACompletionSwapsAfterIt) {
  TempDir slow, next;
  // A long completion: wide layers, a two-token cycle with no end, 1500 steps.
  nlohmann::json spec = successorSpec({"<pad>", "<eos>", "<bos>", "<unk>"}, {{"\u2581a", "\u2581b"}, {"\u2581b", "\u2581a"}});
  spec["config"] = {{"hidden_size", 256}, {"intermediate_size", 1024}, {"num_hidden_layers", 4},
                    {"num_attention_heads", 4}, {"head_dim", 64}, {"max_position_embeddings", 4096}};
  makeGemma(slow.path(), spec);
  makeGemma(next.path(), successorSpec({"<pad>", "<eos>", "<bos>", "<unk>"}, {{"\u2581a", "\u2581x"}}));
  ASSERT_EQ(load(slow.path()), Reply(0, ""));
  // callPrimary hands back a port without waiting for the reply, so the load below is posted while
  // the completion is still pending.
  int64_t running = host().callPrimary(kComplete, completeArgs("a", 1500));
  int64_t loading = host().callPrimary(kLoad, text(next.path()));
  auto loaded = host().wait(loading, std::chrono::seconds(120));
  auto completed = host().wait(running, std::chrono::seconds(120));
  ASSERT_TRUE(loaded && completed);
  EXPECT_EQ(envelope(*loaded), Reply(0, ""));
  // The running completion kept the model it started with.
  std::string want;
  // The prompt ends in "a", so step 0 yields " b", step 1 yields " a", and so on in turn.
  for (int i = 0; i < 1500; ++i) want += i % 2 ? " a" : " b";
  EXPECT_EQ(envelope(*completed), Reply(0, want));
  EXPECT_EQ(complete("a", 1), Reply(0, " x"));
}

}  // namespace
}  // namespace plumo::test
