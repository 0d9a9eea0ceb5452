// A tall board in chat mode, from the fake tutor: each of three turns writes a band lower down, in
// its own colour. The third turn's card shows its own band, and "Show the whole board" opens there.
#include "tests/journeys/chat_journey.h"

namespace plumo::journey {
namespace {

using ChatBoard = ChatJourney;

// The fake tutor's bands: the first turn red, the second green, the third blue.
constexpr uint32_t kRed = 0xFFDC2626, kBlue = 0xFF2563EB;

TEST_F(ChatBoard, TheThirdCardShowsItsOwnTurnAndTheWholeBoardOpensThere) {
  openChat();
  const char* questions[] = {"Show me a band", "Another one lower", "And a third"};
  for (size_t i = 0; i < 3; ++i) {
    ask(questions[i]);
    ASSERT_EQ(nodesNamed("Show the whole board", i + 1).size(), i + 1) << "no board card for turn " << i + 1;
  }
  auto cards = nodesNamed("Show the whole board", 3);
  auto plays = nodesNamed("Play again", 3);
  ASSERT_EQ(plays.size(), 3u);
  const Node& whole = cards.back();
  const Node& play = plays.back();

  // The card's board lies just above its control row, from its play button to its whole-board one.
  Shot s = settledShot("third card");
  const Point at = origin();
  const int left = play.x - at.x, right = whole.x + whole.width - at.x, bottom = play.y - at.y;
  const int blue = pixelsNear(s, left, bottom - 160, right - left, 160, kBlue);
  EXPECT_GT(blue, 50) << "the third card does not show the third turn's band";

  hands->tap(whole.centreX(), whole.centreY());
  need(anyNamed("THE WHOLE BOARD"), "the whole board");
  Shot sheet = settledShot("whole board");
  EXPECT_GT(pixelsNear(sheet, 0, 60, sheet.width, sheet.height - 60, kBlue), 200)
      << "the whole board did not open at the third card's band";
  EXPECT_EQ(pixelsNear(sheet, 0, 60, sheet.width, sheet.height - 60, kRed), 0) << "the whole board opened at its top";
  tap(named("push button", "Close"), "the whole board's Close");
  EXPECT_TRUE(gone(anyNamed("THE WHOLE BOARD"), 5s));
}

}  // namespace
}  // namespace plumo::journey
