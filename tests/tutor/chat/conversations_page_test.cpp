// The conversations page on a headless root, with the hub on the real engine and the thread store
// on real files: the error line's silent-microphone warning and the file picker's failure.
#include "tutor/chat/conversations_page.h"

#include <gtest/gtest.h>

#include "tutor/chat/chat_threads.h"
#include "tutor/chat/board_card.h"
#include "tutor/chat/chat_composer.h"
#include "tutor/panel/closing_countdown.h"
#include "tutor/client/ruvo_audio.h"
#include "tests/app/state/state_fixture.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/root.h"

namespace plumo::app::test {
namespace {

// Mounts the conversations page, or a single board piece, on a UiRoot and works it as a user
// would: nodes are found by label and role in the semantics, and pointer events go to their
// centres. A test sets fields of `state` or fills `threads`, mounts the content, lets due work
// run, and checks what is then shown. The order matters, since semantics describe the last flush.
// Holds and animations run on the fake clock that the root shares, so no test waits in real time.
constexpr const char* kDeafMic =
    "The microphone is on but no sound is reaching it \xE2\x80\x94 check which input your system is using";

class Page : public StateTest {
 protected:
  Page() : threads(state) { run(threads.load()); }
  // Members are destroyed in reverse order, so `threads` goes before `root`. Mounting an empty box
  // first makes the page, which holds pointers to the store and the state, go while both still
  // exist.
  ~Page() override {
    root.setContent(ui::box({}));
    root.flush();
  }
  void show(ConversationsPageProps p = {}, ui::Size window = {1280, 800}) {
    // These two are set here whatever the caller passed, so a test fills in only the props it is
    // about, such as pickImageFile.
    p.state = &state;
    p.threads = &threads;
    root.resize(window);
    root.setContent(conversationsPage(std::move(p)));
    settle();
  }
  // Due callbacks run first because they may change what is shown; the flush then brings the tree
  // up to date.
  void settle() {
    clock.runDue();
    root.flush();
  }
  bool shows(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label) return true;
    return false;
  }
  // Presses and releases at the centre of the first node whose role and label both match exactly.
  // A missing node is recorded as a failure with the whole tree, and the test goes on.
  void tap(const std::string& label, const std::string& role = "button") {
    root.flush();
    for (const auto& n : root.semantics()) {
      if (n.role != role || n.label != label) continue;
      ui::PointerEvent e;
      e.kind = ui::PointerKind::mouse;
      e.position = n.rect.center();
      root.dispatchPointer(e);
      e.phase = ui::PointerPhase::up;
      root.dispatchPointer(e);
      settle();
      // The tap may have rebuilt the tree, so the loop must not go on to nodes from before it.
      return;
    }
    ADD_FAILURE() << "no " << role << " " << label << "\n" << root.semanticDump();
  }
  // A mouse press held on the row of `label`, released after `held`.
  void press(const std::string& label, async::Millis held) {
    root.flush();
    for (const auto& n : root.semantics()) {
      if (n.role != "thread" || n.label != label) continue;
      ui::PointerEvent e;
      e.kind = ui::PointerKind::mouse;
      e.position = n.rect.center();
      root.dispatchPointer(e);
      // Time passes between press and release, so a long-press timer fires while the button is
      // still down.
      clock.advance(held);
      e.phase = ui::PointerPhase::up;
      root.dispatchPointer(e);
      settle();
      return;
    }
    ADD_FAILURE() << "no thread " << label << "\n" << root.semanticDump();
  }
  void twoThreads() {
    for (const char* title : {"Fractions", "Angles"}) {
      ChatThread t;
      // Comparing with a std::string compares the text; two char pointers would compare addresses.
      t.id = title == std::string("Fractions") ? "a1" : "b2";
      t.title = title;
      t.updatedAt = title == std::string("Fractions") ? 2000 : 1000;
      ChatMessage m;
      m.text = title;
      m.isUser = true;
      t.messages.push_back(std::move(m));
      threads.threads.push_back(std::move(t));
    }
    // Fractions becomes the active thread, so a later tap on Angles causes a visible change.
    threads.open("a1");
  }

  // Declared before `root` and `threads`, so the scheduler is in place when they are built and
  // stays until both are destroyed.
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  ChatThreads threads;
};

TEST_F(Page, AMicrophoneThatHeardNothingIsReportedOnTheErrorLine) {
  show();
  EXPECT_FALSE(shows(kDeafMic));
  state.micHeardNothing = true;
  state.notifyListeners();
  settle();
  EXPECT_TRUE(shows(kDeafMic)) << root.semanticDump();
}

// The silent-microphone warning only fills an empty error line. An error from the user's own
// action stays, even when the flag is set after it.
TEST_F(Page, AnErrorAlreadyShownIsNotReplacedByTheSilentMicrophone) {
  show();
  tap("Voice note");  // the tutor cannot be reached here
  ASSERT_TRUE(shows("Couldn't reach Ruvo")) << root.semanticDump();
  state.micHeardNothing = true;
  state.notifyListeners();
  settle();
  EXPECT_TRUE(shows("Couldn't reach Ruvo"));
  EXPECT_FALSE(shows(kDeafMic));
}

TEST_F(Page, AnUnreachableTutorIsToldInPlainWordsAndTheTypedLineStaysUnsent) {
  state.transportError = "ERR:connect:transport error: could not connect to 127.0.0.1:9";
  show();
  auto placed = root.nativeFields().placed();
  ASSERT_FALSE(placed.empty());
  auto field = placed[0].props->controller;
  // The test plays the part of the native field: it sets the text and reports the change itself,
  // as typing would.
  field->setText("what is a ratio");
  field->onChanged(field->text());
  tap("Send");
  EXPECT_TRUE(shows(kCouldNotReachRuvo)) << root.semanticDump();
  // The whole tree is searched, so the raw transport text may not appear under another label
  // either.
  EXPECT_EQ(root.semanticDump().find("ERR:"), std::string::npos);
  EXPECT_EQ(field->text(), "what is a ratio");
  EXPECT_TRUE(state.chat.empty());
}

TEST_F(Page, AFailingFilePickerShowsItsErrorLine) {
  state.ruvoConnected = true;
  show({.pickImageFile = []() -> async::Task<std::optional<std::vector<uint8_t>>> {
    throw std::runtime_error("no display");
    // Not reached, yet its presence makes the lambda a coroutine, so the exception is kept in the
    // task and comes out where the page awaits it.
    co_return std::nullopt;
  }});
  ::testing::internal::CaptureStdout();
  tap("Picture of your working");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chat] file picker failed: no display\n");
  EXPECT_TRUE(shows("Couldn't open the file picker")) << root.semanticDump();
}

TEST_F(Page, TheTurnClosingCountdownLiesOverThePageAndATapRemovesIt) {
  show();
  ASSERT_TRUE(state.audio);
  EXPECT_FALSE(shows(tutor::kKeepTalking));
  state.audio->applyServerClosing(3000);
  settle();
  ASSERT_TRUE(shows(tutor::kKeepTalking)) << root.semanticDump();
  // The overlay has a role of its own and is not a button, hence the second argument. The tap must
  // also end the closing state in the audio object, not just hide the overlay.
  tap(tutor::kKeepTalking, "countdown");
  EXPECT_FALSE(shows(tutor::kKeepTalking));
  EXPECT_FALSE(state.audio->closing.value().active);
}

// The length of the press decides: 50 ms opens a thread and 800 ms deletes it. By the second press
// Angles is active, so the thread deleted is not the open one.
TEST_F(Page, AMouseTapOnAThreadRowOpensItAndALongPressDeletesIt) {
  twoThreads();
  show();
  press("Angles", async::Millis(50));
  EXPECT_EQ(threads.activeId, "b2");
  press("Fractions", async::Millis(800));
  EXPECT_FALSE(shows("Fractions"));
  for (const ChatThread& t : threads.threads) EXPECT_NE(t.id, "a1");
}

TEST_F(Page, ABoardCardOpensTheWholeBoardFullScreenAndCloseReturns) {
  tutor::BoardSession board;
  std::vector<tutor::TimedCmd> cmds;
  for (int i = 0; i < 4; ++i)
    cmds.push_back({1000 * i, tutor::DrawCmd_Line{.x1 = 40, .y1 = 300.0 * i, .x2 = 900, .y2 = 300.0 * i + 40}});
  board.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(std::move(cmds));
  ChatMessage card;
  card.boardFromMs = 1000;
  card.boardToMs = 3000;
  root.resize({1280, 800});
  root.setContent(ui::center(boardCard({.board = board, .card = card, .state = &state, .threads = &threads})));
  settle();
  tap("Show the whole board");
  ASSERT_TRUE(shows("THE WHOLE BOARD")) << root.semanticDump();
  // The board fills the width: 1024 board units over 1280 pixels, at least 768 units high.
  std::optional<ui::Rect> sheet;
  for (const auto& n : root.semantics())
    if (n.role == "whole board") sheet = n.rect;
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width, 1280);
  tap("Close");
  EXPECT_FALSE(shows("THE WHOLE BOARD"));
  EXPECT_TRUE(shows("Play again"));
}

// Pixels of `rect` in the root's picture that are clearly of the hue `channel` picks (0 red, 1
// green, 2 blue): that channel well above both others.
int huePixels(ui::UiRoot& root, ui::Rect rect, int channel) {
  auto image = root.render();
  int n = 0;
  for (int y = int(rect.y); y < int(rect.y + rect.height) && y < image->height(); ++y)
    for (int x = int(rect.x); x < int(rect.x + rect.width) && x < image->width(); x += 2) {
      const uint32_t p = image->pixel(x, y);
      const int c[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
      // A margin of 90 leaves out greys and pale edges. The blue line (37, 99, 235) counts for
      // channel 2, as 235 is above both 37 + 90 and 99 + 90; white does not count for any channel.
      n += c[channel] > c[(channel + 1) % 3] + 90 && c[channel] > c[(channel + 2) % 3] + 90;
    }
  return n;
}

TEST_F(Page, ACardShowsItsOwnTurnsWritingAndTheWholeBoardOpensThere) {
  // Three turns down a tall board: red at 100 units, green at 900, blue at 1700.
  tutor::BoardSession board;
  std::vector<tutor::TimedCmd> cmds;
  const char* colours[] = {"rgba(220,38,38,1)", "rgba(22,163,74,1)", "rgba(37,99,235,1)"};
  for (int i = 0; i < 3; ++i)
    cmds.push_back({1000 * (i + 1), tutor::DrawCmd_Line{.x1 = 100, .y1 = 100.0 + 800 * i, .x2 = 900,
                                                        .y2 = 100.0 + 800 * i, .color = colours[i], .sw = 24}});
  board.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(std::move(cmds));
  ChatMessage card;
  // The span from 2000 to 3000 covers the third turn alone, the blue line; red and green were
  // written by its start.
  card.boardFromMs = 2000;
  card.boardToMs = 3000;
  root.resize({1280, 800});
  root.setContent(ui::center(boardCard({.board = board, .card = card, .state = &state, .threads = &threads})));
  settle();
  // Does not flush, unlike `shows`, so call it only after settle or tap.
  auto rectOf = [&](const std::string& role) {
    std::optional<ui::Rect> r;
    for (const auto& n : root.semantics())
      if (n.role == role) r = n.rect;
    return r;
  };
  auto shown = rectOf("board card");
  ASSERT_TRUE(shown) << root.semanticDump();
  EXPECT_GT(huePixels(root, *shown, 2), 0) << "the card does not show its own turn's writing";

  tap("Show the whole board");
  auto sheet = rectOf("whole board");
  ASSERT_TRUE(sheet) << root.semanticDump();
  settle();
  EXPECT_GT(huePixels(root, *sheet, 2), 0) << "the whole board did not open at the card's turn";
  // At 1280 pixels the scale is 1.25, which puts red at 125 and blue at 2125. They are 2000 pixels
  // apart in a window 800 high, so seeing blue and no red means that the sheet opened scrolled
  // down.
  EXPECT_EQ(huePixels(root, *sheet, 0), 0) << "the whole board opened at its top";
}

TEST_F(Page, TheLiveBoardIsAsTallAsItsBoardUpToTheCap) {
  root.resize({1280, 800});
  // One short line: the board's 768 units at 448 px wide are 336 px, the cap exactly; a window
  // twice as high lets the whole board show, not a fixed height.
  state.drawCmds = {tutor::DrawCmd_Line{.x1 = 100, .y1 = 100, .x2 = 900, .y2 = 100, .sw = 24}};
  for (double windowHeight : {800.0, 1600.0}) {
    root.resize({1280, windowHeight});
    // In a column, as the transcript lays it: as tall as it asks to be.
    root.setContent(ui::column({liveBoard({.state = &state, .window = root.viewSize()})}, 0, ui::MainAlign::start,
                               ui::CrossAlign::start));
    settle();
    clock.advance(async::Millis(180));  // a new height is moved to
    settle();
    std::optional<ui::Rect> live;
    for (const auto& n : root.semantics())
      if (n.role == "live board") live = n.rect;
    ASSERT_TRUE(live) << root.semanticDump();
    // For a window 800 high this gives 448, with a board of 336. For 1600 the sum is 896, limited
    // to 720, and the board is 540, which is under its cap of 672.
    const double width = std::min(windowHeight * 0.42 * 4 / 3, 720.0);
    EXPECT_NEAR(live->width, width, 0.5);
    // The paper holds the eyebrow row above the board.
    const double board = std::min(windowHeight * 0.42, 768 * width / 1024);
    EXPECT_GT(live->height, board) << "window " << windowHeight;
    EXPECT_LT(live->height, board + 60) << "window " << windowHeight;
  }
}

TEST_F(Page, TheLiveBoardGrowsToItsNewHeightOver180Milliseconds) {
  // 720 px wide under a 672 px cap: one line near the top keeps the board at its 768 units (540
  // px); a line far down lengthens it past the cap.
  root.resize({1280, 1600});
  // Mounts the board again so that the changed drawCmds are read, and returns its height at the
  // present clock time. That includes the row above the board, which is why the checks below
  // compare differences.
  auto live = [&] {
    root.setContent(ui::column({liveBoard({.state = &state, .window = root.viewSize()})}, 0, ui::MainAlign::start,
                               ui::CrossAlign::start));
    root.flush();
    for (const auto& n : root.semantics())
      if (n.role == "live board") return n.rect.height;
    ADD_FAILURE() << root.semanticDump();
    return 0.0;
  };
  state.drawCmds = {tutor::DrawCmd_Line{.x1 = 100, .y1 = 100, .x2 = 900, .y2 = 100, .sw = 24}};
  const double shortBoard = live();
  state.drawCmds.push_back(tutor::DrawCmd_Line{.x1 = 100, .y1 = 1400, .x2 = 900, .y2 = 1400, .sw = 24});
  EXPECT_EQ(live(), shortBoard) << "the board jumped to its new height";
  clock.advance(async::Millis(90));
  const double halfway = live();
  clock.advance(async::Millis(90));
  const double grown = live();
  // The line at 1400 asks for more than 1000 pixels at this width, so the board stops at the cap:
  // 672 - 540 = 132 pixels of growth.
  EXPECT_NEAR(grown - shortBoard, 672 - 540, 0.5);
  EXPECT_GT(halfway, shortBoard + (grown - shortBoard) / 2) << "an ease-out move is past its middle halfway";
  EXPECT_LT(halfway, grown);
  clock.advance(async::Millis(500));
  // Long after the move has ended the height must be unchanged, so it neither overshoots nor goes
  // on growing.
  EXPECT_EQ(live(), grown);
}

TEST_F(Page, TheEmptyPagesGreetingLiesClearOfThePapersMarginLine) {
  // The margin line runs 58 px into the paper, beside the rail when it shows.
  for (double width : {1280.0, 600.0}) {
    SCOPED_TRACE(width);
    show({}, {width, 800});
    // With the rail the line lies at 280 + 58 = 338; at a width of 600 the rail is hidden and it
    // lies at 58.
    const double margin = (width >= 720 ? 280 : 0) + 58;
    int seen = 0;
    for (const auto& n : root.semantics()) {
      if (n.label != "What are you working on?" && n.label != "Ask me anything, or pick up where you left off.") continue;
      ++seen;
      EXPECT_GT(n.rect.x, margin + 1) << n.label;
    }
    // Without this count the loop would pass when neither greeting line was found.
    EXPECT_EQ(seen, 2) << root.semanticDump();
  }
}

}  // namespace
}  // namespace plumo::app::test
