// A camera's calibration: its JSON form, the stored preference and the identity.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/platform/preferences.h"
#include "capture/warp/camera_warp.h"

namespace plumo::capture {
namespace {

// The first two tests cover CameraWarp as a value: parsing, writing, the identity check and
// scaling to pixels. The fixture then gives CameraWarpStore a preferences file of its own in a
// temporary directory. There a warp is saved as its JSON text under a key holding the camera's
// name, and malformed text put under that key must load as no warp.
TEST(CameraWarp, JsonRoundTripAndTurns) {
  const std::string text = R"({"c":[[0.05,0.1],[0.95,0.08],[0.97,0.92],[0.03,0.9]],"r":1})";
  const CameraWarp warp = CameraWarp::fromJson(nlohmann::json::parse(text));
  EXPECT_EQ(warp.corners[1], (WarpPoint{0.95, 0.08}));
  EXPECT_EQ(warp.quarterTurns, 1);
  // The exact text can be compared because nlohmann::json writes object keys in sorted order, "c"
  // before "r".
  EXPECT_EQ(warp.toJson().dump(), text);
  EXPECT_EQ(CameraWarp::fromJson(warp.toJson()), warp);

  const std::string corners = R"("c":[[0,0],[1,0],[1,1],[0,1]])";
  struct Case {
    std::string r;
    int turns;
  };
  // Turns are cut to a whole number and wrapped into 0..3: 7 gives 3, -1 gives 3, 5.9 becomes 5
  // and then 1. A missing "r" means 0.
  for (const auto& c : {Case{R"(,"r":7)", 3}, Case{R"(,"r":-1)", 3}, Case{"", 0}, Case{R"(,"r":5.9)", 1}})
    EXPECT_EQ(CameraWarp::fromJson(nlohmann::json::parse("{" + corners + c.r + "}")).quarterTurns, c.turns) << c.r;
}

TEST(CameraWarp, IdentityAndPixelCorners) {
  EXPECT_TRUE(CameraWarp::identity().isIdentity());
  CameraWarp turned;
  turned.quarterTurns = 1;
  EXPECT_FALSE(turned.isIdentity()) << "identity corners with a turn";
  CameraWarp moved;
  moved.corners[2] = {0.99, 1};
  EXPECT_FALSE(moved.isIdentity());
  // Each x is multiplied by the width and each y by the height, in corner order: (0.95, 0.08)
  // becomes 950, 40.
  EXPECT_EQ(CameraWarp::fromJson(nlohmann::json::parse(R"({"c":[[0.05,0.1],[0.95,0.08],[0.97,0.92],[0.03,0.9]]})"))
                .toPixelCorners(1000, 500),
            (std::vector<float>{50, 50, 950, 40, 970, 460, 30, 450}));
}

class WarpStoreTest : public ::testing::Test {
 protected:
  WarpStoreTest() {
    char tmpl[] = "/tmp/plumo_warp_XXXXXX";
    dir = ::mkdtemp(tmpl);
    app::Preferences::resetForTests();
    app::Preferences::setPrefix("plumo_test.");
    app::Preferences::setFilePath(dir + "/preferences.json");
  }
  ~WarpStoreTest() override {
    // Preferences are process-wide, so they are reset here to keep this directory's path from
    // reaching the next test.
    app::Preferences::resetForTests();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(WarpStoreTest, UnreadableValuesLoadAsNone) {
  auto& prefs = app::Preferences::instance();
  CameraWarpStore store(prefs);
  EXPECT_FALSE(store.load("Desk cam"));
  CameraWarp warp;
  warp.corners[0] = {0.1, 0.2};
  warp.quarterTurns = 2;
  store.save("Desk cam", warp);
  EXPECT_EQ(prefs.getString("cam.warp.Desk cam"), warp.toJson().dump());
  EXPECT_EQ(store.load("Desk cam"), warp);
  EXPECT_FALSE(store.load("Other cam"));

  // In turn: three corners, text that is not JSON, an array at the top, a coordinate that is a
  // string, turns given as a string, and five corners.
  for (const char* bad : {R"({"c":[[0,0],[1,0],[1,1]],"r":0})", "not json", R"([1,2])", R"({"c":[[0,0],[1,0],[1,1],["a",1]]})",
                          R"({"c":[[0,0],[1,0],[1,1],[0,1]],"r":"1"})", R"({"c":[[0,0],[1,0],[1,1],[0,1],[0,0]]})"}) {
    prefs.setString("cam.warp.Desk cam", bad);
    EXPECT_FALSE(store.load("Desk cam")) << bad;
  }
  store.clear("Desk cam");
  EXPECT_FALSE(prefs.getString("cam.warp.Desk cam"));
}

}  // namespace
}  // namespace plumo::capture
