// The notebook screen's chrome on a model of plain lists: keys, the gesture flash, the snap hint,
// the window drag area, page tints and shadows, the overlay note, the confirmation dialogs,
// following and adding flags, and the page image.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>

#include "base/async/fake_scheduler.h"
#include "app/platform/method_channels.h"
#include "canvas/page/notebook_view.h"
#include "canvas/page/page_flags.h"
#include "tests/canvas/drag.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using app::FlagKind;
using app::PageFlag;

// Stands in for the state hub. The model's functions read and write these fields directly, so a
// test sets a field and the next call sees it, and the calls the screen makes are left behind as
// counters and lists to check.
struct Book {
  std::vector<app::StrokeList> pages = std::vector<app::StrokeList>(3);
  int current = 0;
  int undos = 0, redos = 0, reverts = 0;
  std::vector<int> loads, deleted;
  std::vector<nlohmann::json> sessionsDeleted;
  std::vector<PageFlag> flags, added;
  std::vector<bool> overlay;
  double inset = 0;
  bool whiteboard = false;
  bool typing = false;
  std::shared_ptr<NotebookModel> model() {
    auto m = std::make_shared<NotebookModel>();
    m->pageCount = [this] { return static_cast<int>(pages.size()); };
    m->pageIndex = [this] { return current; };
    // The spelled-out return type keeps this a reference into pages. A deduced one would drop the
    // reference and copy the list.
    m->strokes = [this](int p) -> const app::StrokeList& { return pages[p]; };
    m->brush = [] { return app::BrushConfig{}; };
    m->commit = [this](int p, app::CommittedStroke s) -> async::Task<void> {
      pages[p].push_back(app::makeStroke(std::move(s)));
      co_return;
    };
    m->undo = [this] {
      ++undos;
      return async::ready();
    };
    m->redo = [this] {
      ++redos;
      return async::ready();
    };
    m->typingInTextField = [this] { return typing; };
    // Changes the current page at once, without any loading delay, and logs the request, so both
    // the order of page turns and the final page can be checked.
    m->loadPage = [this](int p) {
      loads.push_back(p);
      current = p;
    };
    m->revertSnap = [this] { ++reverts; };
    // Only records the request and keeps the page, so a test can ask about the same page several
    // times.
    m->deletePage = [this](int p) { deleted.push_back(p); };
    m->deleteStoredSession = [this](const nlohmann::json& s) { sessionsDeleted.push_back(s); };
    m->currentPageFlags = [this] { return flags; };
    m->addPageFlag = [this](PageFlag f) { added.push_back(std::move(f)); };
    m->whiteboardVisible = [this] { return whiteboard; };
    m->whiteboardInset = [this](bool, double) { return inset; };
    // Logs each report rather than keeping the latest, so a needless repeat shows up as an extra
    // entry.
    m->setCanvasOverlayActive = [this](bool on) { overlay.push_back(on); };
    return m;
  }
};

// Replaces the stroke engine: one point comes out for each raw sample, at the same place and with
// the greatest radius, so strokes do not depend on any smoothing.
std::vector<app::SP> echo(const std::vector<RawSample>& raw, double maxR, double) {
  std::vector<app::SP> out;
  for (const auto& s : raw) out.push_back({s.x, s.y, maxR});
  return out;
}

// The order of the members matters: the clock must exist before the scoped scheduler that installs
// it and the root that runs on it.
struct PageLayoutTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  Book book;
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
  int64_t now = 0;

  // May be called again within a test. It builds a new model on the same book, so changed pages or
  // a changed inset show in the screen it mounts.
  void show(ui::Size size = {768, 800}) {
    root.resize(size);
    NotebookViewProps p{book.model(), echo, [this] { return now; }};
    p.controls = controls;
    root.setContent(notebookView(std::move(p)));
    root.flush();
  }
  void SetUp() override { show(); }
  // The channel registry is shared by the whole process, and a handler set by a test captures that
  // test's local variables by reference. Left in place, it would be called after they are gone.
  void TearDown() override { app::MethodChannels::instance().setHandler("plumo/url_launcher", nullptr); }

  std::optional<ui::SemanticNode> find(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label) return n;
    return std::nullopt;
  }
  void tap(ui::Point at) {
    ui::PointerEvent e;
    e.position = at;
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    root.flush();
  }
  void tapLabel(const std::string& label) {
    auto n = find(label);
    ASSERT_TRUE(n) << label;
    tap(n->rect.center());
  }
  // Returns whether the screen took the key, which is how the tests tell a handled key with no
  // effect from one that is passed on.
  bool key(uint32_t keyval, uint32_t modifiers = 0) {
    ui::KeyEvent e;
    e.keyval = keyval;
    e.modifiers = modifiers;
    return root.dispatchKey(e);
  }
};

TEST_F(PageLayoutTest, TheKeyTableUndoesRedoesAndTurnsPages) {
  EXPECT_TRUE(key('z', ui::kCtrl));
  EXPECT_TRUE(key('Z', ui::kCtrl | ui::kShift));  // redo, not undo
  EXPECT_TRUE(key('y', ui::kCtrl));
  EXPECT_EQ(book.undos, 1);
  EXPECT_EQ(book.redos, 2);

  // From page 0 the first two keys lead to pages 1 and 2, the third stays on 2, the refused arrow
  // changes nothing and the last key goes back to 1, the value checked at the end.
  EXPECT_TRUE(key(0xff56));              // Page Down
  EXPECT_TRUE(key(0xff54));              // Arrow Down
  EXPECT_TRUE(key(0xff56));              // on the last page: handled, nothing happens
  EXPECT_FALSE(key(0xff52, ui::kCtrl));  // Control + Arrow Up is not ours
  EXPECT_TRUE(key(0xff55, ui::kCtrl));   // Page Up turns pages whatever is held
  EXPECT_EQ(book.loads.front(), 1);
  EXPECT_EQ(book.current, 1);
  ui::KeyEvent up;
  up.down = false;
  up.keyval = 'z';
  up.modifiers = ui::kCtrl;
  // Only presses act: a release of the same combination is passed on and must not undo a second
  // time.
  EXPECT_FALSE(root.dispatchKey(up));
  EXPECT_EQ(book.undos, 1);
}

TEST_F(PageLayoutTest, KeysStandBackWhileTypingInATextField) {
  book.typing = true;
  EXPECT_FALSE(key('z', ui::kCtrl));
  EXPECT_FALSE(key(0xff56));
  EXPECT_EQ(book.undos, 0);
  EXPECT_TRUE(book.loads.empty());
  book.typing = false;
  EXPECT_TRUE(key('z', ui::kCtrl));
  EXPECT_EQ(book.undos, 1);
}

TEST_F(PageLayoutTest, TheGestureFlashShowsFor900MsAndANewOneRestartsIt) {
  controls->flashGesture("Pen");
  auto pill = find("Pen");
  ASSERT_TRUE(pill);
  // The pill sits 20 below the title band of 56 and is centred in the width of 768.
  EXPECT_DOUBLE_EQ(pill->rect.y, 76);
  EXPECT_NEAR(pill->rect.center().x, 384, 1);
  clock.advance(async::Millis(600));
  controls->flashGesture("Eraser");
  // 1200 ms have passed since the first flash but only 600 since the second. If the first timer
  // were still running, it would have removed the second text at 900. The last 300 ms complete the
  // second one's own 900.
  clock.advance(async::Millis(600));
  EXPECT_FALSE(find("Pen"));
  EXPECT_TRUE(find("Eraser"));
  clock.advance(async::Millis(300));
  EXPECT_FALSE(find("Eraser"));
}

TEST_F(PageLayoutTest, TheSnapHintFollowsTheViewAndATapRevertsTheSnap) {
  controls->showSnapHint({100, 200, 0});
  auto hint = find("Undo the shape snap");
  ASSERT_TRUE(hint);
  // The hint stands 6 to the right of the stroke's end and 36 above it. The vertical position also
  // includes the title band of 56, since the point is given in page coordinates below it.
  EXPECT_DOUBLE_EQ(hint->rect.x, 106);
  EXPECT_DOUBLE_EQ(hint->rect.y, 56 + 200 - 36);
  // The anchor belongs to the page, but the offsets of 6 and 36 are screen distances and do not
  // grow with the zoom. Page y 200 becomes 2 x 200 - 100 = 300.
  controls->setTransform(ui::Matrix::of(2, 0, 0, 2, 0, -100));  // zoomed: (200, 300) in the viewport
  hint = find("Undo the shape snap");
  ASSERT_TRUE(hint);
  EXPECT_DOUBLE_EQ(hint->rect.x, 206);
  EXPECT_DOUBLE_EQ(hint->rect.y, 56 + 300 - 36);
  // With the band included the anchor is at 200 - 287 + 56 = -31 and the hint is dropped. Two
  // pixels lower, at -29, it is still shown but held at a distance of 6 from the top edge.
  controls->setTransform(ui::Matrix::translation(0, -200 - 56 - 31));  // 31 above the screen
  EXPECT_FALSE(find("Undo the shape snap"));
  controls->setTransform(ui::Matrix::translation(0, -200 - 56 - 29));  // clamped to the top
  hint = find("Undo the shape snap");
  ASSERT_TRUE(hint);
  EXPECT_DOUBLE_EQ(hint->rect.y, 6);
  controls->setTransform(ui::Matrix::identity());  // out from under the window drag strip
  hint = find("Undo the shape snap");
  ASSERT_TRUE(hint);
  tap(hint->rect.center());
  EXPECT_EQ(book.reverts, 1);
  EXPECT_FALSE(find("Undo the shape snap"));
}

TEST_F(PageLayoutTest, TheSnapHintGoesAfterFourSecondsOrWithTheNextStroke) {
  controls->showSnapHint({100, 200, 0});
  // One millisecond short of the limit the hint must still be there, so the next single step
  // proves the exact length of four seconds.
  clock.advance(async::Millis(3999));
  EXPECT_TRUE(find("Undo the shape snap"));
  clock.advance(async::Millis(1));
  EXPECT_FALSE(find("Undo the shape snap"));
  controls->showSnapHint({100, 200, 0});
  // No clock time passes here, so it is the new stroke and not the timer that removes the second
  // hint.
  testing::dragAcross(root, {{300, 400}, {320, 420}}, now);
  EXPECT_FALSE(find("Undo the shape snap"));
}

TEST_F(PageLayoutTest, ClosingTheScreenLeavesNoTimerAndNoControls) {
  controls->showSnapHint({100, 200, 0});
  controls->flashGesture("Pen");
  root.setContent(ui::box({}));
  root.flush();
  // Both the hint and the flash had a timer running. Nothing may remain queued after the screen is
  // gone, since a late callback would reach a view that no longer exists.
  clock.runDue();
  EXPECT_EQ(clock.pendingCount(), 0u);
  // The controls object is shared with the test and outlives the screen, so its functions are
  // emptied on closing and a caller can test for that before using them.
  EXPECT_FALSE(controls->scrollToPage);
}

TEST_F(PageLayoutTest, DraggingTheTopStripMovesTheWindow) {
  std::vector<std::string> calls;
  app::MethodChannels::instance().setHandler("plumo/window_manager", [&](const std::string& m, const nlohmann::json&) {
    calls.push_back(m);
    return app::ChannelResult(nlohmann::json(true));
  });
  // The drag has several moves but may start the window drag only once. It also stays within the
  // strip, so the page below must not receive it as a stroke.
  testing::dragAcross(root, {{400, 10}, {420, 12}, {460, 14}}, now);
  app::MethodChannels::instance().setHandler("plumo/window_manager", nullptr);
  EXPECT_EQ(calls, std::vector<std::string>({"startDragging"}));
  EXPECT_TRUE(book.pages[0].empty());
}

TEST_F(PageLayoutTest, OtherPagesAreTintedAndPagesLoseTheirShadowsBesideTheWhiteboard) {
  show({300, 1000});  // pages 400 tall, gaps of 23.4
  // The viewport is 1000 - 56 = 944 tall, so its middle is at 472. Page 1 spans 423.4 to 823.4 and
  // holds that point.
  EXPECT_EQ(book.current, 1);  // the page under the viewport's middle became current
  auto img = root.render(1);
  // Four pixels into page 1, the current page, which keeps the pure paper colour. The same depth
  // in pages 0 and 2 must be darker in the blue channel.
  EXPECT_EQ(img->pixel(150, 56 + 423 + 4), kPaperColor);
  for (int y : {56 + 4, 56 + 2 * 423 + 4}) EXPECT_LT(img->pixel(150, y) & 0xFF, kPaperColor & 0xFF) << y;  // tinted
  EXPECT_LT(img->pixel(150, 56 + 400 + 2) & 0xFF, kPaperColor & 0xFF);  // the shadow under page 0

  // The page scale now follows 300 - 100 = 200, so a page is 200 / 768 x 1024 = 266.7 tall, with a
  // gap of about 15.6. Row 267 + 2 is thus in the gap and row 267 + 20 already on page 1.
  book.inset = 100;  // pages 200 wide for their scale, 266.7 tall, the paper full width
  show({300, 1000});
  img = root.render(1);
  EXPECT_EQ(img->pixel(150, 56 + 267 + 2), kPaperColor);  // no shadow in the gap
  EXPECT_EQ(img->pixel(290, 56 + 267 + 20), kPaperColor);  // paper under the whiteboard's side
  testing::dragAcross(root, {{250, 120}, {280, 130}}, now);  // beside W: not the drawing layer's
  testing::dragAcross(root, {{150, 120}, {180, 130}}, now);
  // The first drag starts at x = 250, right of the 200 that can be written on, and leaves nothing.
  // Only the second one, from x = 150, becomes a stroke.
  EXPECT_EQ(book.pages[0].size() + book.pages[1].size(), 1u);
}

TEST_F(PageLayoutTest, TheHubHearsWhenSomethingLiesOverTheCanvas) {
  clock.runDue();
  // Only changes are reported: a screen that opens with nothing above the canvas stays silent.
  EXPECT_TRUE(book.overlay.empty());
  controls->setTutorOpen(true);
  root.flush();
  clock.runDue();
  EXPECT_EQ(book.overlay, std::vector<bool>({true}));
  // The whiteboard appears before the tutor closes, so the canvas is covered throughout. The
  // combined value stays true and no second report is due.
  book.whiteboard = true;
  controls->setTutorOpen(false);
  root.flush();
  clock.runDue();
  EXPECT_EQ(book.overlay.size(), 1u);  // still overlaid by the whiteboard
  book.whiteboard = false;
  // The tutor is closed already. Setting it again gives the screen an occasion to read the
  // whiteboard field anew, as the book does not announce its own changes.
  controls->setTutorOpen(false);
  root.flush();
  clock.runDue();
  EXPECT_EQ(book.overlay, std::vector<bool>({true, false}));
}

TEST_F(PageLayoutTest, OnlyAYesDeletesThePage) {
  for (const char* answer : {"Cancel", "", "Delete"}) {
    auto done = controls->confirmDeletePage(2);
    EXPECT_TRUE(find("Delete page?"));
    // The index given is 2, and the text shows it counted from one.
    EXPECT_TRUE(find("Page 3 will be permanently removed."));
    if (*answer) {
      tapLabel(answer);
    } else {
      // Closing the dialog without either button must also complete the task and count as a
      // refusal, or the caller would wait for ever.
      root.overlays().dismissTop();
      root.flush();
    }
    EXPECT_TRUE(done.done());
    EXPECT_FALSE(find("Delete page?"));
  }
  // Three dialogs were answered and one deletion was recorded, the one that was confirmed.
  EXPECT_EQ(book.deleted, std::vector<int>({2}));
}

TEST_F(PageLayoutTest, RemovingASessionNamesItOrAsksAboutThisSession) {
  auto untitled = controls->confirmDeleteSession({{"title", ""}});
  EXPECT_TRUE(find("Remove what Ruvo taught?"));
  EXPECT_TRUE(find("this session will be removed from this page for good."));
  tapLabel("Cancel");
  auto titled = controls->confirmDeleteSession({{"title", "Fractions"}});
  EXPECT_TRUE(find("\"Fractions\" will be removed from this page for good."));
  tapLabel("Remove");
  // The untitled session was cancelled, so the single entry is the titled one, handed over as the
  // stored record itself.
  ASSERT_EQ(book.sessionsDeleted.size(), 1u);
  EXPECT_EQ(book.sessionsDeleted[0]["title"], "Fractions");
}

TEST(FollowFlag, EachKindHasItsAction) {
  using A = FlagFollow::Action;
  struct Case {
    PageFlag flag;
    A action;
    std::string address;
    int page;
  };
  // The table is read with five pages. An address without a scheme gets https, and one with a
  // space or without a host is refused. Page targets count from one and are clamped: 12 gives
  // index 4, 2 gives 1, while 0 and -3 give 0. Digits too many for a 64-bit number still mean the
  // last page, but a word is no page at all.
  const Case cases[] = {
      {{FlagKind::link, "l", "example.org/a?b=1"}, A::openAddress, "https://example.org/a?b=1", 0},
      {{FlagKind::link, "l", "http://example.org"}, A::openAddress, "http://example.org", 0},
      {{FlagKind::link, "l", "exa mple.org"}, A::nothing, "", 0},
      {{FlagKind::link, "l", "https://"}, A::nothing, "", 0},
      {{FlagKind::link, "l", ""}, A::nothing, "", 0},
      {{FlagKind::link, "l", std::nullopt}, A::nothing, "", 0},
      {{FlagKind::chat, "c", "https://example.org"}, A::openTutor, "", 0},
      {{FlagKind::page, "p", "12"}, A::scrollToPage, "", 4},
      {{FlagKind::page, "p", "2"}, A::scrollToPage, "", 1},
      {{FlagKind::page, "p", "0"}, A::scrollToPage, "", 0},
      {{FlagKind::page, "p", "-3"}, A::scrollToPage, "", 0},
      {{FlagKind::page, "p", "99999999999999999999"}, A::scrollToPage, "", 4},
      {{FlagKind::page, "p", "two"}, A::nothing, "", 0},
      {{FlagKind::page, "p", std::nullopt}, A::nothing, "", 0},
      {{FlagKind::book, "NCERT p.212", std::nullopt}, A::bookNotice, "", 0},
  };
  for (const Case& c : cases) {
    FlagFollow f = followFlag({c.flag}, 0, 5);
    EXPECT_EQ(f.action, c.action) << c.flag.target.value_or("(none)");
    EXPECT_EQ(f.address, c.address);
    EXPECT_EQ(f.page, c.page) << c.flag.target.value_or("(none)");
  }
  // An index outside the list does nothing, whether the list is empty or the index negative, so a
  // caller need not check it first.
  EXPECT_EQ(followFlag({}, 0, 5).action, A::nothing);
  EXPECT_EQ(followFlag({{FlagKind::chat, "c", {}}}, -1, 5).action, A::nothing);
}

TEST_F(PageLayoutTest, FollowingFlagsOpensLinksTheTutorPagesAndTheBookNotice) {
  std::vector<nlohmann::json> launched;
  app::MethodChannels::instance().setHandler("plumo/url_launcher", [&](const std::string& m, const nlohmann::json& a) {
    // Only launches are kept, so another question the screen may put to this channel does not
    // disturb the count.
    if (m == "launch") launched.push_back(a);
    return app::ChannelResult(nlohmann::json(true));
  });
  book.flags = {{FlagKind::link, "Docs", "example.org"},
                {FlagKind::chat, "Ask", {}},
                {FlagKind::page, "Last", "12"},
                {FlagKind::book, "NCERT p.212", {}}};
  controls->openFlag(0);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0]["url"], "https://example.org");
  controls->openFlag(1);
  EXPECT_TRUE(controls->tutorOpen());
  controls->openFlag(2);
  EXPECT_EQ(book.loads.front(), 2);  // the last of 3 pages, at once
  controls->openFlag(3);
  EXPECT_TRUE(find(kBookFlagNotice));
  clock.advance(async::Millis(4000));
  EXPECT_FALSE(find(kBookFlagNotice));
  // There are four flags, so index 4 is just past the end. The launch count shows that nothing
  // further was opened.
  controls->openFlag(4);  // no such flag
  EXPECT_EQ(launched.size(), 1u);
}

struct AddFlagDialogTest : PageLayoutTest {
  // Reads the fields from the current layout, so it has to be called again after the kind changes,
  // because their number changes with it. The controllers are shared and stay usable in the
  // meantime.
  std::vector<std::shared_ptr<ui::TextFieldController>> fields() {
    root.flush();
    std::vector<std::shared_ptr<ui::TextFieldController>> out;
    for (const auto& f : root.nativeFields().placed()) out.push_back(f.props->controller);
    return out;
  }
};

TEST_F(AddFlagDialogTest, AddTakesTheTrimmedLabelTheKindAndTheSecondFieldsText) {
  auto done = controls->addFlag();
  EXPECT_TRUE(find("Link this page"));
  auto f = fields();
  ASSERT_EQ(f.size(), 2u);  // Label and URL while the kind is link
  EXPECT_TRUE(find("https://\u2026"));
  // Spaces alone count as no label, so Add leaves the dialog open and its task unfinished, and the
  // same fields can be filled in again.
  f[0]->setText("   ");
  f[1]->setText("example.org");
  tapLabel("Add");
  EXPECT_FALSE(done.done());  // a blank label does nothing
  f[0]->setText("  NCERT p.212 ");
  tapLabel("Ruvo chat");
  EXPECT_EQ(fields().size(), 1u);  // no second field for a chat flag
  tapLabel("Add");
  ASSERT_TRUE(done.done());
  ASSERT_EQ(book.added.size(), 1u);
  EXPECT_EQ(book.added[0].kind, FlagKind::chat);
  EXPECT_EQ(book.added[0].label, "NCERT p.212");
  EXPECT_EQ(book.added[0].target, std::optional<std::string>("example.org"));  // kept across kinds
}

TEST_F(AddFlagDialogTest, APageFlagAsksForAPageNumberAndCancelAddsNothing) {
  auto done = controls->addFlag();
  tapLabel("Notebook page");
  EXPECT_TRUE(find("Page number"));
  auto f = fields();
  ASSERT_EQ(f.size(), 2u);
  f[0]->setText("Exercise");
  // The second field is trimmed as well, so the stored target is plain digits that can be read as
  // a page number.
  f[1]->setText(" 7 ");
  tapLabel("Add");
  ASSERT_EQ(book.added.size(), 1u);
  EXPECT_EQ(book.added[0].kind, FlagKind::page);
  EXPECT_EQ(book.added[0].target, std::optional<std::string>("7"));

  auto cancelled = controls->addFlag();
  fields()[0]->setText("Other");
  tapLabel("Cancel");
  EXPECT_TRUE(cancelled.done());
  // Still the one flag from the first dialog: cancelling completes the task but drops the typed
  // label.
  EXPECT_EQ(book.added.size(), 1u);
}

TEST_F(PageLayoutTest, ThePageImageIsTheCurrentPageAtPixelRatioOne) {
  book.current = 1;
  // Brings page 1 to the top of the view: 1024 for page 0 and 60 for the gap.
  controls->setTransform(ui::Matrix::translation(0, -1084));
  root.flush();
  auto img = controls->capturePageImage();
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 768);
  // The image has the full page height although the window is only 800 tall, so the page is
  // captured whole and not as the visible part.
  EXPECT_EQ(img->height(), 1024);
  EXPECT_EQ(img->pixel(400, 5), kPaperColor);  // untinted: it is the current page

  // The current index is still 1 while the page count is 0, so the capture must give no image
  // instead of reaching for a page that is not there.
  book.pages.clear();  // no pages: the screen shows only paper, no page to capture
  show();
  EXPECT_FALSE(controls->capturePageImage());
}

}  // namespace
}  // namespace plumo::canvas
