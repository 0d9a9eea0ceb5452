/*
 * Generates the ONNX test cases with a Python script, reads them back and compares tensors. The
 * first call to casesDir creates a temporary folder and runs the script; later calls reuse the
 * folder until the process ends. Both lookup functions go through it and hand each file to
 * readCase, whose read order must match what the script writes. Problems with the folder, the
 * script or a file are thrown as runtime_error.
 */
#include "tests/engine/onnx/cases.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace plumo::onnx::test {

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real path
    // afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "plumo_onnx_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
    std::string cmd = "/usr/bin/python3 '" PLUMO_SOURCE_DIR "/tests/engine/onnx/make_cases.py' '" + path + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_cases.py failed");
  }
  ~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class Reader {
 public:
  explicit Reader(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(f), {});
  }
  template <class T>
  T get() {
    T v;
    take(&v, sizeof v);
    return v;
  }
  std::string str() {
    std::string s(get<uint32_t>(), '\0');
    take(s.data(), s.size());
    return s;
  }
  Tensor tensor() {
    // The position is the type code in the file: 0 is f32, 3 is boolean. Reordering the list would
    // misread every case.
    static const ElementType types[] = {ElementType::f32, ElementType::i64, ElementType::i32, ElementType::boolean};
    uint32_t code = get<uint32_t>(), rank = get<uint32_t>();
    std::vector<int64_t> shape;
    for (uint32_t i = 0; i < rank; ++i) shape.push_back(get<int64_t>());
    Tensor t(types[code], shape);
    take(t.mutableRaw(), t.byteSize());
    return t;
  }
  void take(void* dst, size_t n) {
    if (n == 0) return;
    if (at_ + n > bytes_.size()) throw std::runtime_error("truncated case file");
    std::memcpy(dst, bytes_.data() + at_, n);
    at_ += n;
  }

 private:
  std::vector<char> bytes_;
  size_t at_ = 0;
};

Case readCase(const std::filesystem::path& file) {
  Reader r(file.string());
  char magic[8];
  r.take(magic, 8);
  if (std::memcmp(magic, "PLCASE1\n", 8) != 0) throw std::runtime_error("bad case file " + file.string());
  Case c;
  c.name = file.stem().string();
  c.kind = static_cast<Case::Kind>(r.get<uint32_t>());
  c.error = r.str();
  // The file stores the model's name without folder or extension, so several cases can share one
  // model.
  c.modelPath = (file.parent_path() / (r.str() + ".onnx")).string();
  for (uint32_t n = r.get<uint32_t>(); n > 0; --n) c.inputs.push_back(r.tensor());
  for (uint32_t n = r.get<uint32_t>(); n > 0; --n) c.outputs.push_back(r.tensor());
  c.tolerance = r.get<float>();
  return c;
}

}  // namespace

const std::string& casesDir() {
  // Built on first use, once even if several threads arrive together, and removed at normal exit.
  static TempDir dir;
  return dir.path;
}

std::vector<Case> casesWithPrefix(const std::string& prefix) {
  std::vector<Case> out;
  for (const auto& e : std::filesystem::directory_iterator(casesDir())) {
    std::string name = e.path().filename().string();
    if (e.path().extension() == ".case" && name.rfind(prefix, 0) == 0) out.push_back(readCase(e.path()));
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return out;
}

Case caseNamed(const std::string& name) { return readCase(std::filesystem::path(casesDir()) / (name + ".case")); }

std::string compare(const Tensor& expected, const Tensor& actual, float tolerance) {
  if (expected.type() != actual.type())
    return "type " + std::string(typeName(actual.type())) + ", expected " + std::string(typeName(expected.type()));
  if (expected.shape() != actual.shape())
    return "shape " + formatDims(actual.shape()) + ", expected " + formatDims(expected.shape());
  if (expected.type() == ElementType::f32) {
    auto e = expected.f32(), a = actual.f32();
    for (size_t i = 0; i < e.size(); ++i) {
      // Relative above 1, absolute below: with a tolerance of 1e-5, expecting 200 allows 0.002 and
      // expecting 0.5 allows 1e-5.
      float limit = tolerance * std::max(1.0f, std::abs(e[i]));
      // Written as a negated <= so that a NaN counts as different. Equal infinities need the
      // second test, because their difference is NaN.
      if (!(std::abs(e[i] - a[i]) <= limit) && !(std::isinf(e[i]) && e[i] == a[i]))
        return "element " + std::to_string(i) + " is " + std::to_string(a[i]) + ", expected " + std::to_string(e[i]);
    }
    return {};
  }
  // Integers and booleans must match byte for byte; the tolerance plays no part.
  if (std::memcmp(expected.raw(), actual.raw(), expected.byteSize()) != 0) return "values differ";
  return {};
}

}  // namespace plumo::onnx::test
