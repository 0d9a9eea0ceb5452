// The built-in catalogue of downloadable model sets and the files of a set in a directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bridge/ops.h"

namespace plumo::services {

// A file of a set; `size` 0 and an empty `sha256` (lower-case hex) mean "not pinned yet".
struct ModelFile {
  ModelFile(std::string n, uint64_t s = 0, std::string digest = {})
      : name(std::move(n)), size(s), sha256(std::move(digest)) {}
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};

struct ModelSet {
  std::string id;
  std::vector<ModelFile> files;
  uint64_t approx_bytes = 0;
  std::vector<std::string> fileNames() const;
  const ModelFile* file(const std::string& name) const;
};

inline constexpr const char* kMathSet = "tessary-math-bpe-v0.1.0";

// The record, or "{id} is not a known model set".
bridge::Outcome<const ModelSet*> model_manifest(const std::string& model_id);

// The model store's root: the PLUMO_MODELS_ROOT origin (scheme and host) followed by "/models".
std::string modelsRoot();

bridge::Outcome<void> clear_model_files(const std::string& directory, const std::string& model_id);

}  // namespace plumo::services
