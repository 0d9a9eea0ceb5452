// The ink generator as the writing lab calls it: the app's wrappers, the real engine, a scripted
// model under "<support>/models/tarvish".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "base/async/main_context.h"
#include "tests/app/bridge/engine_fixture.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;

struct Support {
  fs::path dir;
  Support() {
    std::string tmpl = (fs::temp_directory_path() / "plumo-support-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "models");
    fs::copy(fs::path(PLUMO_TARVISH_MODELS) / "scripted", dir / "models" / "tarvish");
  }
  ~Support() { fs::remove_all(dir); }
};

// The scripted path M100,200Q150,250,200,300 in the unit square.
std::vector<bridge::GhostPoint> reference() {
  std::vector<bridge::GhostPoint> out{{100.0f / 999, 200.0f / 999}};
  for (int j = 1; j <= 20; ++j) {
    double t = j / 20.0, u = 1 - t;
    out.push_back({static_cast<float>((u * u * 100 + 2 * u * t * 150 + t * t * 200) / 999),
                   static_cast<float>((u * u * 200 + 2 * u * t * 250 + t * t * 300) / 999)});
  }
  return out;
}

// First in the file: nothing is loaded yet.
TEST(PelmorClient, BeforeAnyLoad) {
  try {
    async::runUntilDone(pelmorStrokes("hello"));
    ADD_FAILURE() << "no error";
  } catch (const EngineCallError& e) {
    EXPECT_STREQ(e.what(), "tarvish model not loaded");
  }
}

TEST(PelmorClient, GhostStrokesOfAWord) {
  Support support;
  const fs::path models = support.dir / "models" / "tarvish";
  ASSERT_TRUE(fs::is_directory(models));
  async::runUntilDone(pelmorLoad(models.string()));
  std::vector<bridge::GhostStroke> strokes = async::runUntilDone(pelmorStrokes("hello"));
  ASSERT_EQ(strokes.size(), 1u);
  const std::vector<bridge::GhostPoint> want = reference();
  ASSERT_EQ(strokes[0].points.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const bridge::GhostPoint& p = strokes[0].points[i];
    EXPECT_FLOAT_EQ(p.x, want[i].x) << i;
    EXPECT_FLOAT_EQ(p.y, want[i].y) << i;
    EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1) << i;
  }
  // y grows downward: the curve ends lower on the page than it starts.
  EXPECT_GT(strokes[0].points.back().y, strokes[0].points.front().y);

  EXPECT_THROW(async::runUntilDone(pelmorLoad((support.dir / "models" / "missing").string())), EngineCallError);
  EXPECT_EQ(async::runUntilDone(pelmorStrokes("hello")).size(), 1u);  // the earlier model stays
}

}  // namespace
}  // namespace plumo::app::test
