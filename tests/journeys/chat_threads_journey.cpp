// The conversations list with the pointer: a click on a thread's row opens it, a long press
// deletes it, and with it its files in the data directory.
#include "tests/journeys/chat_journey.h"

namespace plumo::journey {
namespace {

using ChatThreadsList = ChatJourney;

std::function<bool(const Node&)> row(const std::string& title) {
  return [title](const Node& n) { return n.name == title && n.role != "label" && n.role != "push button"; };
}

TEST_F(ChatThreadsList, AClickOpensAThreadAndALongPressDeletesIt) {
  openChat();
  ask("Fractions please");
  ASSERT_EQ(nodesNamed("Show the whole board", 1).size(), 1u) << "the first thread's turn never ended";
  tap(named("push button", "New conversation"), "the rail's New conversation");
  ask("Angles please");
  ASSERT_EQ(nodesNamed("Show the whole board", 1).size(), 1u) << "the second thread's turn never ended";
  // Each thread's board is written beside the threads.
  std::vector<std::string> boards;
  for (auto end = std::chrono::steady_clock::now() + 10s; boards.size() < 2 && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(200ms))
    boards = filesStarting("chat_board_");
  ASSERT_EQ(boards.size(), 2u);

  // A click on the first thread's row opens it: its question is back in the transcript, right of
  // the rail (whose rows preview each thread too).
  const int railEnd = origin().x + 281;
  auto inTranscript = [railEnd](const std::string& words) {
    return [railEnd, words](const Node& n) { return n.role == "label" && n.name == words && n.x > railEnd; };
  };
  Node first = need(row("Fractions please"), "the first thread's row");
  hands->tap(first.centreX(), first.centreY());
  need(inTranscript("Fractions please"), "the first thread's question in the transcript");
  EXPECT_TRUE(gone(inTranscript("Angles please"), 5s)) << "the second thread is still open";

  // A long press on the second thread's row deletes it, and its board file goes with it.
  Node second = need(row("Angles please"), "the second thread's row");
  hands->draw(Path(100, {double(second.centreX()), double(second.centreY())}));
  EXPECT_TRUE(gone(row("Angles please"), 5s)) << "the long-pressed thread is still listed";
  std::vector<std::string> left;
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(200ms))
    if ((left = filesStarting("chat_board_")).size() == 1) break;
  EXPECT_EQ(left.size(), 1u) << "the deleted thread's board file stayed";
  need(row("Fractions please"), "the first thread, kept");
}

}  // namespace
}  // namespace plumo::journey
