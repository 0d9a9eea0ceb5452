/*
 * Answers questions about a fixed table of model sets: which files a set has, which of them a
 * directory lacks, its approximate size and its base address, and it deletes a set's files. The
 * operations taking a model id go through the same lookup first, so an unknown id ends in an error
 * before a path or address is built from it. Downloading is not done here.
 */
#include "engine/services/catalogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/services/settings.h"

namespace plumo::services {
namespace {

// Built once on first use and constant afterwards, which lets lookups hand out pointers into it.
// Several sets use the same file names, so they need separate directories: clearing one would
// otherwise delete another's files.
const std::vector<ModelSet>& catalogue() {
  static const std::vector<ModelSet> sets = {
      {"tessary-latin-v0.2.1", {{"vision.onnx"}, {"step.onnx"}, {"vocab.json"}}, 28311552},
      {"tessary-tamil-v0.2.1", {{"vision.onnx"}, {"step.onnx"}, {"vocab.json"}}, 22020096},
      {"tessary-hindi-v0.2.1", {{"vision.onnx"}, {"step.onnx"}, {"vocab.json"}}, 23068672},
      {"tessary-router-v0.2.1", {{"router.onnx"}}, 7340032},
      {kMathSet, {{"math_encoder.onnx"}, {"math_step.onnx"}, {"math_vocab.json"}, {"math_tokenizer.json"}}, 166723584},
      {"tessary-mathdigits-v0.1.0", {{"vision.onnx"}, {"step.onnx"}, {"vocab.json"}}, 46137344},
  };
  return sets;
}

std::string pathIn(const std::string& directory, const std::string& name) {
  // An empty directory gives the bare name, which resolves against the working directory; "m" and
  // "m/" both give "m/vocab.json".
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

std::vector<std::string> ModelSet::fileNames() const {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

const ModelFile* ModelSet::file(const std::string& name) const {
  for (const auto& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

// On success the pointer refers to the static table; the caller must not free it.
bridge::Outcome<const ModelSet*> model_manifest(const std::string& model_id) {
  for (const auto& s : catalogue())
    if (s.id == model_id) return &s;
  return bridge::fail(model_id + " is not a known model set");
}

std::string modelsRoot() {
  // Trailing slashes are removed, however many, so that the joined address has exactly one before
  // "models".
  std::string origin = setting("PLUMO_MODELS_ROOT", "https://models.plumo.app");
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/models";
}

bridge::Outcome<void> clear_model_files(const std::string& directory, const std::string& model_id) {
  auto set = model_manifest(model_id);
  if (!set.ok()) return bridge::fail(set.error());
  for (const auto& f : set.value()->files) {
    std::string path = pathIn(directory, f.name);
    // A file already gone, or a path whose parent is not a directory, counts as cleared, so the
    // call can be repeated. Another error stops the loop: earlier files are deleted, later ones
    // stay.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return bridge::fail(std::strerror(errno));
  }
  return {};
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

Outcome<std::vector<Text>> models_files(Text model_id) {
  auto set = model_manifest(model_id);
  if (!set.ok()) return fail(set.error());
  return set.value()->fileNames();
}

Outcome<std::vector<Text>> models_missing(Text model_dir, Text model_id) {
  auto set = model_manifest(model_id);
  if (!set.ok()) return fail(set.error());
  std::vector<Text> missing;
  for (const auto& f : set.value()->files) {
    struct stat st {};
    std::string path = pathIn(model_dir, f.name);
    // An empty file counts as missing, as does one that stat cannot reach for whatever reason.
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) missing.push_back(f.name);
  }
  return missing;
}

Outcome<std::vector<Text>> models_math_missing(Text model_dir) {
  // kMathSet is an entry of the table, so the lookup succeeds and an empty list means that nothing
  // is missing.
  auto missing = models_missing(std::move(model_dir), kMathSet);
  return missing.ok() ? std::move(missing.value()) : std::vector<Text>{};
}

Outcome<void> models_clear(Text model_dir, Text model_id) { return clear_model_files(model_dir, model_id); }
Outcome<void> models_clear_math(Text model_dir) { return clear_model_files(model_dir, kMathSet); }

Outcome<uint64_t> models_approx_bytes(Text model_id) {
  auto set = model_manifest(model_id);
  if (!set.ok()) return fail(set.error());
  return set.value()->approx_bytes;
}

Outcome<Text> models_base_url(Text model_id) {
  auto set = model_manifest(model_id);
  if (!set.ok()) return fail(set.error());
  return modelsRoot() + "/" + model_id;
}

}  // namespace plumo::bridge::ops
