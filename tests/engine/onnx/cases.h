// Test cases written by make_cases.py: tiny models with inputs and NumPy expectations.
#pragma once

#include <string>
#include <vector>

#include "engine/onnx/onnx_model.h"

namespace plumo::onnx::test {

struct Case {
  enum Kind { run = 0, loadError = 1, runError = 2, prepareError = 3 } kind = run;
  std::string name;
  std::string error;      // expected part of the error text
  std::string modelPath;  // the .onnx file
  std::vector<Tensor> inputs;
  std::vector<Tensor> outputs;
  float tolerance = 1e-5f;
};

// Folder holding the generated files; generated once per process into a temporary folder.
const std::string& casesDir();
// Every case whose name starts with `prefix`, sorted by name.
std::vector<Case> casesWithPrefix(const std::string& prefix);
Case caseNamed(const std::string& name);

// Empty when equal within tolerance (relative for large values), else a description.
std::string compare(const Tensor& expected, const Tensor& actual, float tolerance);

}  // namespace plumo::onnx::test
