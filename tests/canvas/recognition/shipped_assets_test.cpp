// The app's text reader on the models it ships (assets/models/) and on damaged copies of them: the
// real files read a written word with the shipped label; a file that fails to load turns the reader
// off with one log line, and the app goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/canvas/recognition/recognition_fixture.h"

namespace plumo::canvas::test {
namespace {

namespace fs = std::filesystem;
using app::test::run;

const fs::path kShipped = fs::path(PLUMO_SOURCE_DIR) / "assets" / "models";
const char* const kModel = "tessary-text-ctc-v0.1.0.onnx";
const char* const kCharset = "tessary-text-ctc-v0.1.0.charset.txt";
const char* const kLm = "tessary-charlm-order6-v0.1.0.json";

// "hello" in a face and with an augmentation seed the recogniser never saw in training.
app::StrokeList hello() {
  std::ifstream in(fs::path(PLUMO_SOURCE_DIR) / "tests/canvas/recognition/data/hello-futural.txt");
  EXPECT_TRUE(in);
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
  }
  std::istringstream fields(line);
  std::string field;
  std::getline(fields, field, '\t');  // the word itself
  app::StrokeList out;
  int32_t id = 1;
  while (std::getline(fields, field, '\t')) {
    std::vector<app::SP> pts;
    std::istringstream ps(field);
    std::string p;
    double x = 0, y = 0;
    while (ps >> p)
      if (std::sscanf(p.c_str(), "%lf,%lf", &x, &y) == 2) pts.push_back({x, y, 1.0});
    auto s = app::test::penStroke(std::move(pts));
    s.id = id++;
    out.push_back(app::makeStroke(std::move(s)));
  }
  return out;
}

class ShippedAssets : public RecognitionTest {
 protected:
  void install(const std::string& damaged = {}, const std::string& content = {}) {
    for (const char* name : {kModel, kCharset, kLm})
      fs::copy_file(kShipped / name, assets / "models" / name, fs::copy_options::overwrite_existing);
    if (!damaged.empty()) std::ofstream(assets / "models" / damaged, std::ios::binary | std::ios::trunc) << content;
  }
  InkSegment segmentOf(const app::StrokeList& strokes) {
    auto segments = segmentPage(strokes);
    EXPECT_EQ(segments.size(), 1u);
    return segments.empty() ? InkSegment{} : segments[0];
  }
};

TEST_F(ShippedAssets, TheShippedModelsReadAWrittenWord) {
  install();
  CtcTextRecogniser ctc(ctcAssets());
  const app::StrokeList strokes = hello();
  auto r = run(ctc.recognise(segmentOf(strokes), strokes));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "hello");
  EXPECT_EQ(r->modelVersion, "tessary-text-ctc-v0.1.0+charlm6");
}

// Each shipped file damaged in turn: the reader reports once and stays off; nothing throws.
TEST_F(ShippedAssets, AShippedFileThatFailsToLoadLeavesTheReaderOffWithOneLine) {
  std::string model;
  {
    std::ifstream in(kShipped / kModel, std::ios::binary);
    model.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::vector<std::pair<std::string, std::string>> damage = {
      {kModel, model.substr(0, model.size() / 3)},  // cut short mid-download
      {kModel, "not a model"},
      {kLm, R"({"order": 6, "counts": [1, 2]})"},
      {kLm, "{\"order\": 6, \"counts\": {"},
  };
  const app::StrokeList strokes = hello();
  for (const auto& [file, content] : damage) {
    SCOPED_TRACE(file + ": " + content.substr(0, 30));
    install(file, content);
    CtcTextRecogniser ctc(ctcAssets());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(run(ctc.recognise(segmentOf(strokes), strokes)));
    EXPECT_FALSE(run(ctc.recognise(segmentOf(strokes), strokes)));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("[recognition] text model unavailable on this platform: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

}  // namespace
}  // namespace plumo::canvas::test
