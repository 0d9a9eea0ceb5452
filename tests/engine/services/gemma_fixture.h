// Model directories written by make_gemma.py (NumPy) for the language-model tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace plumo::test {

// Writes config.json, tokenizer.json, model.safetensors (and ref_<i>.f32) into `dir`.
inline void makeGemma(const std::string& dir, const nlohmann::json& spec) {
  // Does nothing if the directory is already there, as with a TempDir.
  std::filesystem::create_directories(dir);
  { std::ofstream(dir + "/spec.json") << (spec.is_null() ? "{}" : spec.dump()); }
  // The spec travels in a file, already closed at this point, so its JSON needs no shell quoting.
  // The paths stand in single quotes and must not contain one themselves.
  std::string cmd = "/usr/bin/python3 " PLUMO_SOURCE_DIR "/tests/engine/services/make_gemma.py '" + dir + "' '" + dir +
                    "/spec.json'";
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Reads raw 32-bit floats in the machine's byte order. Leftover bytes are dropped, so 10 bytes
// give 2 floats, and a missing file gives an empty vector; callers should check the size.
inline std::vector<float> readFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// The successor model's words: every layer zero, lm_head picks the next token by table.
inline nlohmann::json successorSpec(std::vector<std::string> specials, nlohmann::json successor) {
  return {{"config", {{"hidden_size", 32}, {"intermediate_size", 8}}},
          {"specials", specials},
          {"words", {"\u2581The", "\u2581cat", "\u2581sat", "\u2581on", "\n", "\u2581the", "\u2581mat", "\u2581a",
                     "\u2581b", "\u2581x", "\u2581y", "\u2581ran"}},
          {"successor", successor}};
}

// Read it as chains. From "<bos>" it runs The, cat, sat, on, line feed, the, mat, "<eos>". "a" and
// "b" lead to each other without end, "x" goes through "<end_of_turn>" to "y" and then "a", and
// "ran" repeats itself.
inline nlohmann::json storySuccessors() {
  return {{"<bos>", "\u2581The"}, {"\u2581The", "\u2581cat"}, {"\u2581cat", "\u2581sat"}, {"\u2581sat", "\u2581on"},
          {"\u2581on", "\n"},     {"\n", "\u2581the"},       {"\u2581the", "\u2581mat"},  {"\u2581mat", "<eos>"},
          {"\u2581a", "\u2581b"}, {"\u2581b", "\u2581a"},     {"\u2581x", "<end_of_turn>"}, {"<end_of_turn>", "\u2581y"},
          {"\u2581y", "\u2581a"}, {"<unk>", "\u2581ran"},     {"\u2581ran", "\u2581ran"}};
}

}  // namespace plumo::test
