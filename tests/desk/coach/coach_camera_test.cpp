// The coach's tutor panel offers "Show Ruvo the page" when the shell gives it a camera page, and
// the photo goes down the hub's capture path. Real state, fake learning service, fake clock.
#include <gtest/gtest.h>

#include "tests/desk/coach/coach_fixture.h"

namespace plumo::desk::test {
namespace {

TEST_F(CoachTest, ShowRuvoThePageSendsThePhotoDownTheCapturePath) {
  std::vector<std::vector<uint8_t>> built;
  state.captureHooks.buildPhotoPayload = [&](std::vector<uint8_t> photo, std::optional<app::PhotoBaseline>)
      -> async::Task<std::optional<app::PhotoPayloadResult>> {
    built.push_back(std::move(photo));
    co_return std::nullopt;
  };
  serveQuestions(Json::array({mcqJson(5)}));
  state.ruvoConnected = true;
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({1280, 900});
  root->setContent(coachOverlay({.state = &state,
                                 .takePhoto = [](ui::UiRoot&) -> async::Task<std::optional<std::vector<uint8_t>>> {
                                   co_return std::vector<uint8_t>{0xFF, 0xD8, 0xFF};
                                 },
                                 .loadShader = shaderLoader}));
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  ASSERT_TRUE(tap("button", "Ruvo"));
  clock.advance(async::Millis(300));  // the panel has come in
  root->flush();
  ASSERT_TRUE(tap("button", "Show Ruvo the page")) << root->semanticDump();
  ASSERT_TRUE(until([&] { return !built.empty(); }));
  EXPECT_EQ(built[0], (std::vector<uint8_t>{0xFF, 0xD8, 0xFF}));
}

}  // namespace
}  // namespace plumo::desk::test
