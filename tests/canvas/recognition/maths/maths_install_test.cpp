// Turning maths reading on with no model service: the download flow installs the maths reader the
// app ships into the support directory, the store and the engine then see it complete, and the
// real engine reads a held-out expression with it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "app/bridge/engine_calls.h"
#include "tests/canvas/recognition/recognition_fixture.h"
#include "tests/engine/recognition/heldout_ink.h"

namespace plumo::canvas::test {
namespace {

namespace fs = std::filesystem;
using app::test::run;

const fs::path kShipped = fs::path(PLUMO_SOURCE_DIR) / "assets/models/tessary-mathdigits-v0.1.0";
const std::vector<std::string> kFiles = {"vision.onnx", "step.onnx", "vocab.json"};

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback address nothing listens on: the model service does not answer.
std::string deadService() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

class MathsInstall : public RecognitionTest {
 protected:
  MathsInstall() {
    fs::copy(kShipped, assets / "models" / kShipped.filename(), fs::copy_options::recursive);
    ::setenv("PLUMO_MODELS_ROOT", deadService().c_str(), 1);
    state.mathVisionStore = store;
  }
  ~MathsInstall() override { ::unsetenv("PLUMO_MODELS_ROOT"); }

  ModelStorePtr store = mathVisionStore();

  std::vector<std::string> missing() {
    return run(app::modelsMissing((support / "tessary-mathdigits").string(), std::string("tessary-mathdigits-v0.1.0")));
  }

  // The held-out "2+3=5" as page strokes (the file's points, y down) and a maths segment over them.
  std::pair<app::StrokeList, InkSegment> heldOutSum() {
    const auto samples =
        plumo::test::readHeldOutInk(std::string(PLUMO_SOURCE_DIR) + "/tests/engine/recognition/data/heldout-maths.txt");
    EXPECT_FALSE(samples.empty());
    EXPECT_EQ(samples.empty() ? "" : samples[0].label, "2+3=5");
    app::StrokeList strokes;
    InkSegment segment{SegmentKind::math, {}, 0.9, {}, {}};
    size_t at = 0;
    for (uint32_t n : samples.at(0).lens) {
      std::vector<app::SP> pts;
      for (uint32_t k = 0; k < n; ++k, ++at) pts.push_back({samples[0].points[at].x, -samples[0].points[at].y, 1.0});
      app::CommittedStroke s = app::test::penStroke(pts);
      const int32_t id = static_cast<int32_t>(strokes.size()) + 1;
      s.id = id;
      segment.strokeIndices.push_back(static_cast<int>(strokes.size()));
      segment.strokeIds.push_back(id);
      if (auto box = strokeBox(s)) segment.box = segment.strokeIndices.size() == 1 ? *box : segment.box.expand(*box);
      strokes.push_back(app::makeStroke(std::move(s)));
    }
    return {strokes, segment};
  }
};

TEST_F(MathsInstall, TurningMathsOnInstallsTheShippedReaderAndItReads) {
  run(state.refreshMathReading());
  EXPECT_FALSE(state.mathReadingReady);
  EXPECT_EQ(missing(), kFiles);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(run(state.fetchMathReading()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(state.mathReadingReady);
  EXPECT_FALSE(state.mathReadingError);
  EXPECT_EQ(state.mathReadingReceived, 3);
  EXPECT_EQ(state.mathReadingTotal, 3);
  EXPECT_EQ(missing(), std::vector<std::string>{});
  for (const auto& f : kFiles) {
    EXPECT_EQ(bytesOf(support / "tessary-mathdigits" / f), bytesOf(kShipped / f)) << f;
    EXPECT_FALSE(fs::exists(support / "tessary-mathdigits" / (f + ".part"))) << f;
  }

  auto [strokes, segment] = heldOutSum();
  VisionMathRecogniser reader(store, std::make_shared<VisionSlot>());
  auto r = run(reader.recognise(segment, strokes));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SegmentKind::math);
  EXPECT_EQ(r->text, "2+3=5");

  // Turning it off removes what was installed; the shipped copy stays.
  run(state.clearMathReading());
  EXPECT_FALSE(state.mathReadingReady);
  EXPECT_EQ(missing(), kFiles);
  EXPECT_TRUE(fs::exists(assets / "models" / kShipped.filename() / "vision.onnx"));
}

TEST_F(MathsInstall, ACopyCutShortStopsTheInstallAndPassesForNoFile) {
  // step.onnx's temporary name is taken by a folder, so its copy cannot be written.
  fs::create_directories(support / "tessary-mathdigits" / "step.onnx.part" / "x");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(run(state.fetchMathReading()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[models] step.onnx failed: ", 0), 0u) << out;
  EXPECT_FALSE(state.mathReadingReady);
  EXPECT_FALSE(state.mathReadingBusy);
  EXPECT_EQ(state.mathReadingError, "Download failed — try again on a better connection");
  EXPECT_EQ(missing(), (std::vector<std::string>{"step.onnx", "vocab.json"}));

  // The next try installs what is still missing.
  fs::remove_all(support / "tessary-mathdigits" / "step.onnx.part");
  EXPECT_TRUE(run(state.fetchMathReading()));
  EXPECT_EQ(state.mathReadingReceived, 2);
  EXPECT_EQ(missing(), std::vector<std::string>{});
}

}  // namespace
}  // namespace plumo::canvas::test
