// The exam page and its slip rendered headless on the real engine and a real state hub against the
// fake learning service: choosing, underlining prompt words with the pen, moving on and closing.
#include <gtest/gtest.h>

#include "desk/exam/exam_overlay.h"
#include "desk/exam/question_ink_layer.h"
#include "desk/exam/question_annot.h"
#include "desk/exam/question_slip.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/layout.h"
#include "ui/scroll.h"
#include "ui/surface.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using app::test::await;
using nlohmann::json;
using ui::El;

TEST(QuestionSlip, TagsMarksAndOptionLooks) {
  // Neither the empty part after the separator nor a mark of zero produces a tag.
  EXPECT_EQ(metaTags("Physics · ", 0), std::vector<std::string>{"Physics"});
  EXPECT_EQ(metaTags("Physics · Motion", 1.0), (std::vector<std::string>{"Physics", "Motion", "+1"}));
  EXPECT_EQ(metaTags("Physics", 2.34).back(), "+2.3");
  // A bare formula is wrapped in dollar signs. Text that already holds a dollar sign is left
  // alone, even when another command stands outside the pair, as in the next case.
  EXPECT_EQ(optionMarkup("\\frac{1}{2}"), "$\\frac{1}{2}$");
  EXPECT_EQ(optionMarkup("$\\pi$ and \\pi"), "$\\pi$ and \\pi");
  EXPECT_EQ(optionId(7, 2), "q7/opt2");
  // The ink layer finds the prompt by this id, so the document's first block and promptBlockId
  // must agree.
  EXPECT_EQ(promptDoc(7, "x")["blocks"][0]["id"], promptBlockId(7));
  EXPECT_EQ(promptBlockId(7), "q7/prompt");
  const auto& pal = app::lightPalette;
  // Key 2, picked 0: C green with a check, A red with a cancel mark, B plain.
  OptionLook c = optionLook(pal, false, true, true, true);
  EXPECT_EQ(c.accent, ui::Color(kOptionRight));
  EXPECT_EQ(c.end, OptionEnd::check);
  OptionLook a = optionLook(pal, true, true, true, false);
  EXPECT_EQ(a.accent, ui::Color(kOptionWrong));
  EXPECT_EQ(a.end, OptionEnd::cancel);
  // B is neither the pick nor the key, so it gets no emphasis although the answers are revealed.
  EXPECT_FALSE(optionLook(pal, false, true, true, false).emphasised);
  // No key: the chosen row keeps the accent and nothing is revealed.
  OptionLook k = optionLook(pal, true, true, false, false);
  EXPECT_EQ(k.accent, pal.accent);
  EXPECT_EQ(k.end, OptionEnd::none);
}

TEST(QuestionSlip, WithoutAKeyTheGradedSlipSaysSo) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({700, 900});
  // The slip fills this map through the pointer it is given. The test keeps the map alive longer
  // than the content, so it can still ask a key about a node that has gone.
  ui::NodeKeyMap keys;
  QuestionVM vm{.number = 3, .meta = "Physics", .text = "Which is it?", .options = {"one", "two"}};
  root.setContent(questionSlip({.vm = vm, .questionId = 9, .blockKeys = &keys, .selected = 0, .graded = true}));
  root.flush();
  EXPECT_TRUE(test::shows(root, kNoAnswerKeyText));
  EXPECT_TRUE(test::shows(root, "Q3"));
  ASSERT_EQ(keys.count("q9/prompt"), 1u);
  EXPECT_TRUE(keys["q9/prompt"].attached());
  auto para = keys["q9/prompt"].firstTextParagraph();
  ASSERT_TRUE(para);
  EXPECT_EQ(para->text.text, "Which is it?");
  auto png = keys["q9/prompt"].png(2);
  ASSERT_TRUE(png);
  // A PNG begins with byte 0x89 followed by the letters PNG, so index 1 holds the P.
  EXPECT_EQ((*png)[1], 'P');
  root.setContent(ui::box({}));
  root.flush();
  // Replacing the content leaves the key in the map but detaches it, and from then on it has no
  // rectangle to report. Code that keeps keys has to expect that.
  EXPECT_FALSE(keys["q9/prompt"].attached());
  EXPECT_FALSE(keys["q9/prompt"].rectInRoot());
}

const char* kPromptText = "Find the speed of the car on the bridge";

// Sixty minutes is what the page's clock shows as 1:00:00. The first question's text equals
// kPromptText, and nodes are looked up by that label.
const char* kPaper = R"({"id": 3, "exam": "JEE", "year": 2023, "subject": "Physics", "durationMins": 60,
  "questions": [{"id": 31, "subject": "Physics", "questionText": "Find the speed of the car on the bridge",
                 "options": [{"text": "ten"}, {"text": "twenty"}]},
                {"id": 32, "subject": "Physics", "questionText": "second", "options": [{"text": "a"}, {"text": "b"}]}]})";

// Scripts paper 3, its attempt 70 and the save route, then drives a UiRoot that it owns. The root
// is null until show() runs or a test builds its own, and tap, until and penLine all dereference
// it.
struct ExamPage : app::test::DeskTest {
  ExamPage() {
    fake.on("GET /api/v1/papers/3", 200, kPaper);
    fake.on("POST /api/v1/papers/3/attempts", 200, R"({"id": 70, "paperId": 3})");
    fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  }
  // The tree points at the state and runs on the clock, so it is torn down while both still exist.
  ~ExamPage() override { root.reset(); }
  // Open a paper before calling this if the page should show one. It returns whether or not Q1 has
  // appeared, so the caller's own checks have to cover a load that fails.
  ui::UiRoot& show(ui::Size size = {1280, 900}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(examOverlay({.state = &state, .onClose = [] {},
                                  .onSignIn = [this](std::optional<std::string> subject) { signIns.push_back(subject); }}));
    root->flush();
    clock.runDue();
    until([&] { return test::shows(*root, "Q1"); });
    return *root;
  }
  // A missing node gives false instead of ending the test, which is why callers wrap the call in
  // ASSERT_TRUE.
  bool tap(const std::string& role, const std::string& label) {
    auto n = test::find(*root, role, label);
    if (n) test::tap(*root, *n);
    return n.has_value();
  }
  std::vector<std::optional<std::string>> signIns;
  // Each pass runs the timers that are due, then flushes, so f reads a tree that already reflects
  // them. Fake time does not advance here; a test that needs a later timer must advance the clock
  // itself.
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root->flush();
      return f();
    });
  }
  // Bodies come in the order the fake logged them, so index 1 is the second save.
  std::vector<json> puts() {
    std::vector<json> out;
    for (const auto& r : fake.log())
      if (r.method == "PUT") out.push_back(json::parse(r.body));
    return out;
  }
  void penLine(ui::Rect r, double fromX, double toX) {
    double y = r.y + r.height - 2;
    ui::PointerEvent e;
    e.kind = ui::PointerKind::pen;
    e.phase = ui::PointerPhase::down;
    e.position = {r.x + fromX, y};
    root->dispatchPointer(e);
    for (int i = 1; i <= 20; ++i) {
      // Advancing the clock between samples gives the stroke a duration, 160 ms over the 20 moves.
      clock.advance(async::Millis(8));
      e.phase = ui::PointerPhase::move;
      e.position = {r.x + fromX + (toX - fromX) * i / 20.0, y};
      root->dispatchPointer(e);
    }
    // The event still carries the last move's position, so the pen lifts exactly where the line
    // ended.
    e.phase = ui::PointerPhase::up;
    root->dispatchPointer(e);
    root->flush();
  }
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(ExamPage, ChooseUnderlineMoveOnAndClose) {
  ASSERT_TRUE(await(state.openPaper(3, "mock")));
  auto& r = show();
  EXPECT_TRUE(test::shows(r, "1:00:00"));
  // The page opens with the pan tool, so the test has to press Underline before the pen can leave
  // ink.
  EXPECT_EQ(state.brush.tool, app::BrushTool::pan);
  auto b = test::find(r, "button", "B. twenty");
  ASSERT_TRUE(b);
  test::tap(r, *b);
  // Choosing an option saves at once. Waiting for that PUT here means the second one can only come
  // from a later step.
  ASSERT_TRUE(until([&] { return puts().size() == 1; }));
  test::tap(r, *test::find(r, "button", "Underline"));
  ASSERT_TRUE(test::find(r, "button", "Done marking"));
  auto prompt = test::find(r, "text", "Find the speed of the car on the bridge");
  ASSERT_TRUE(prompt);
  penLine(prompt->rect, 45, 130);
  test::tap(r, *test::find(r, "button", "Next"));
  // The underline alone sent nothing that the test waits for; moving to the next question is what
  // carries it to the service.
  ASSERT_TRUE(until([&] { return puts().size() == 2; }));
  json body = puts()[1];
  // Choices count from 0, so B is 1. The JSON library writes object keys in alphabetical order and
  // without spaces, which makes this exact substring dependable.
  EXPECT_NE(body["answers"].dump().find(R"({"choice":1,"questionId":31})"), std::string::npos) << body.dump();
  // Underlines are grouped under the question id written as a string, since JSON object keys
  // cannot be numbers.
  const json& ink = body["annotations"]["underlines"]["31"];
  ASSERT_EQ(ink.size(), 1u) << body.dump();
  EXPECT_EQ(ink[0]["blockId"], "q31/prompt");
  EXPECT_TRUE(ink[0].contains("span"));
  // A range that is not empty shows the stroke was tied to characters of the prompt and not kept
  // as loose ink.
  EXPECT_GT(ink[0]["charEnd"].get<int>(), ink[0]["charStart"].get<int>());
  EXPECT_EQ(ink[0]["color"], kUnderlineBandColor);
  EXPECT_TRUE(test::shows(r, "Q2"));
  // Dropping the overlay from the tree is how the page closes here, as onClose does nothing in
  // this fixture. The drain then lets any late save arrive before the count is checked.
  root->setContent(ui::box({}));
  root->flush();
  drain(state);
  EXPECT_EQ(puts().size(), 2u);  // nothing changed since the move
}

// The coach's form: a bare slip whose option rows are no-ink zones, with an eraser.
TEST_F(ExamPage, OptionRowsRefuseInkAndTheEraserTakesAnnotationsApart) {
  ui::NodeKeyMap blocks, options;
  std::vector<QuestionAnnot> got;
  std::optional<std::vector<QuestionAnnot>> erased;
  app::BrushConfig brush{.tool = app::BrushTool::pen};
  auto link = std::make_shared<QuestionInkLink>();
  // Every call passes the current got and brush to a new layer, so the test has to build again
  // after changing the tool or the annotations.
  auto build = [&] {
    QuestionVM vm{.number = 1, .meta = "Physics", .text = kPromptText, .options = {"ten", "twenty"}};
    El slip = questionSlip({.vm = vm, .questionId = 5, .blockKeys = &blocks, .optionKeys = &options, .bare = true});
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::align(ui::Alignment::topLeft(), slip),
                     questionInkLayer({.annotations = got, .blockKeys = &blocks, .regionKeys = options,
                                       .onAnnot = [&](QuestionAnnot a) { got.push_back(std::move(a)); },
                                       .onErase = [&](std::vector<QuestionAnnot> l) { erased = std::move(l); },
                                       .brush = brush, .underlineOnly = true, .link = link})}});
  };
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({768, 700});
  root->setContent(build());
  root->flush();
  root->flush();
  auto row = test::find(*root, "button", "B. twenty");
  ASSERT_TRUE(row);
  // The option rows reach the layer as regionKeys, and a stroke that begins inside one of them
  // must produce no annotation.
  penLine(row->rect, 20, 200);  // starts in the row
  EXPECT_TRUE(got.empty());
  auto prompt = test::find(*root, "text", kPromptText);
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(link->pageRectOf);
  auto rect = link->pageRectOf(promptBlockId(5));
  ASSERT_TRUE(rect);
  EXPECT_NEAR(rect->left, prompt->rect.x, 0.5);  // 768 wide: page units are pixels
  penLine(prompt->rect, 10, 160);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].baseSpan);
  EXPECT_EQ(got[0].blockId, promptBlockId(5));
  // The eraser across the band: the band goes, nothing else is reported.
  brush.tool = app::BrushTool::eraser;
  root->setContent(build());
  root->flush();
  const auto& band = got[0].stroke->points;
  // The eraser starts 12 pixels above the band, 40 pixels in from its first point. It drops 2.4
  // pixels per sample and so ends 24 lower, 12 pixels below the band, having crossed it
  // completely.
  ui::Rect across{band.front().x + 40, band.front().y - 12, 20, 12};
  ui::PointerEvent e;
  e.kind = ui::PointerKind::pen;
  for (int i = 0; i <= 10; ++i) {
    e.phase = i == 0 ? ui::PointerPhase::down : ui::PointerPhase::move;
    e.position = {across.x + i, across.y + i * 2.4};
    clock.advance(async::Millis(8));
    root->dispatchPointer(e);
  }
  e.phase = ui::PointerPhase::up;
  root->dispatchPointer(e);
  root->flush();
  ASSERT_TRUE(erased);
  // The reported list may be empty or hold leftover pieces, but no piece may still claim a block.
  for (const auto& piece : *erased) EXPECT_FALSE(piece.blockId);
  // onErase only stores its list in erased, so got would grow only if the eraser had also been
  // reported as a new annotation.
  EXPECT_EQ(got.size(), 1u);
}

// The top row of band-yellow pixels in a column, or −1.
int bandRow(ui::UiRoot& root, int x) {
  // At scale 1 a pixel row equals a layout unit, so rows can be compared directly with scroll
  // offsets.
  auto img = root.render(1);
  for (int y = 0; y < 700; ++y) {
    uint32_t p = img->pixel(x, y);
    int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // White paper fails on green and blue, and dark text fails on red, which leaves the yellow of
    // the band.
    if (r > 200 && g > 150 && g < 225 && b < 150) return y;
  }
  return -1;
}

TEST_F(ExamPage, InkFollowsTheTextWhenTheQuestionScrolls) {
  ui::NodeKeyMap blocks;
  std::vector<QuestionAnnot> got;
  auto scroll = std::make_shared<ui::ScrollController>(clock);
  std::string longText;
  // Sixty phrases make the prompt taller than the 300 pixel window, so there is something to
  // scroll.
  for (int i = 0; i < 60; ++i) longText += (i ? " line of the question " : "line of the question ") + std::to_string(i);
  auto build = [&] {
    QuestionVM vm{.number = 1, .meta = "Physics", .text = longText, .options = {"ten"}};
    El slip = questionSlip({.vm = vm, .questionId = 5, .blockKeys = &blocks, .bare = true});
    // The ink layer lies over the scroll view and gets the same controller, which lets it shift
    // its ink with the text and scroll on behalf of the view beneath.
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::scrollView({.controller = scroll, .child = slip, .ownerScrolls = true}),
                     questionInkLayer({.annotations = got, .blockKeys = &blocks,
                                       .onAnnot = [&](QuestionAnnot a) { got.push_back(std::move(a)); },
                                       .scrollController = scroll})}});
  };
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({768, 300});
  root->setContent(build());
  root->flush();
  auto prompt = test::find(*root, "text", longText);
  ASSERT_TRUE(prompt);
  // penLine draws near the bottom of the rectangle it gets. The whole paragraph would put the
  // stroke under its last line, far below the window, so a strip 24 high is passed and the pen
  // runs at 22.
  ui::Rect firstLine{prompt->rect.x, prompt->rect.y, prompt->rect.width, 24};
  penLine(firstLine, 20, 200);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].baseSpan);
  // The layer draws the annotations it was built with, so the new underline has to be passed back
  // in before its pixels are looked for.
  root->setContent(build());
  root->flush();
  // The stroke ran from 20 to 200, so a column 100 pixels into the prompt crosses the band.
  int x = static_cast<int>(prompt->rect.x + 100);
  int before = bandRow(*root, x);
  ASSERT_GT(before, 0);
  scroll->jumpTo(20);
  root->flush();
  EXPECT_EQ(bandRow(*root, x), before - 20);
  // Two fingers scroll the question from the layer, no further than its start.
  ui::PointerEvent f;
  f.kind = ui::PointerKind::touch;
  // Both fingers are down before either moves, so the layer sees a two-finger gesture from the
  // first move.
  for (int id : {1, 2}) {
    f.pointer = id;
    f.phase = ui::PointerPhase::down;
    f.position = {300.0 + id * 40, 200};
    root->dispatchPointer(f);
  }
  for (int step = 1; step <= 5; ++step) {
    for (int id : {1, 2}) {
      f.pointer = id;
      f.phase = ui::PointerPhase::move;
      f.position = {300.0 + id * 40, 200.0 + step * 10};
      root->dispatchPointer(f);
    }
  }
  root->flush();
  // The fingers travel 50 pixels down while the offset is only 20. Unclamped, that would give -30;
  // it has to stop at 0.
  EXPECT_EQ(scroll->offset(), 0);
  EXPECT_EQ(got.size(), 1u);
}

// The narrow page's answer sheet lives in a bottom sheet: it follows the submission as it runs.
TEST_F(ExamPage, TheNarrowSheetReadsScoringThenSubmittedWithTheCellsStates) {
  // The held reply keeps the submission in flight until release(), which gives the test time to
  // see the page while it is scoring.
  fake.on("POST /api/v1/paper-attempts/70/submit",
          {.status = 200,
           .body = R"({"id": 70, "paperId": 3, "status": "submitted", "answers": [{"questionId": 31, "choice": 1}],
                       "results": [{"questionId": 31, "correctIndex": 1, "isCorrect": true}]})",
           .hold = true,
           .stall = false,
           .location = ""});
  ASSERT_TRUE(await(state.openPaper(3, "mock")));
  // At 800 the page is below the 824 where isWideExamPage turns true, so the answer sheet sits
  // behind a button.
  show({800, 900});
  ASSERT_TRUE(tap("button", "B. twenty"));
  ASSERT_TRUE(tap("button", "Answer sheet, 1 of 2 answered"));
  ASSERT_TRUE(until([&] { return test::shows(*root, "Submit paper · 1 answered"); }));
  // Selected marks the question on show. The same check runs before and after the submission,
  // because grading must change neither the current cell nor the labels.
  auto cellsRead = [&] {
    auto first = test::find(*root, "button", "Question 1, answered");
    return first && (first->states & ui::kSemanticSelected) && test::find(*root, "button", "Question 2, not tried");
  };
  EXPECT_TRUE(cellsRead());
  ASSERT_TRUE(tap("button", "Submit paper · 1 answered"));
  // The request has to reach the fake first; releasing before that would leave nothing held to let
  // go.
  ASSERT_TRUE(until([&] { return fake.held() == 1; }));
  ASSERT_TRUE(until([&] { return test::shows(*root, "Scoring…"); }));
  fake.release();
  ASSERT_TRUE(until([&] { return test::shows(*root, "Submitted"); }));
  EXPECT_FALSE(test::shows(*root, "Scoring…"));
  EXPECT_TRUE(cellsRead());
}

// Questions of one subject: the sign-in and the retry of the empty page ask for that subject.
TEST_F(ExamPage, SignInAndRetryKeepTheChosenSubject) {
  // One question per subject gives the page its subject buttons. The ids come out as 1 to 4, since
  // each is the array's size before the push plus one.
  json bank = {{"questions", json::array()}};
  for (const char* subject : {"Physics", "Maths", "Biology", "Chemistry"})
    bank["questions"].push_back({{"id", bank["questions"].size() + 1}, {"subject", subject}, {"questionText", subject},
                                 {"options", {{{"text", "a"}}, {{"text", "b"}}}}});
  // Two replies on one route are served in turn: the first load gets the whole bank, and the
  // reload for Maths gets the empty list.
  fake.on("GET /api/v1/questions", 200, bank.dump());
  fake.on("GET /api/v1/questions", 200, R"({"questions": []})");
  show();
  ASSERT_TRUE(tap("button", "Maths"));
  ASSERT_TRUE(until([&] { return test::shows(*root, "No Maths questions yet."); }));
  // The account's session ends meanwhile.
  fake.on("GET /api/v1/questions", 401, R"({"error": "sign in to practise"})");
  // This reload is meant to fail, so its result is ignored and the page's message is checked
  // instead.
  await(state.reloadExamQuestions(std::string("Maths")));
  ASSERT_TRUE(until([&] { return test::shows(*root, "Sign in with Google"); }));
  ASSERT_TRUE(tap("button", "Sign in with Google"));
  EXPECT_EQ(signIns, std::vector<std::optional<std::string>>{std::string("Maths")});
  fake.on("GET /api/v1/questions", 500, R"({"error": "down"})");
  await(state.reloadExamQuestions(std::string("Maths")));
  ASSERT_TRUE(until([&] { return test::shows(*root, "Try again"); }));
  // Counting first lets the wait below demand exactly one more request, with none left in flight.
  size_t asked = fake.count("GET /api/v1/questions");
  ASSERT_TRUE(tap("button", "Try again"));
  ASSERT_TRUE(until([&] { return state.dremaRequestsInFlight() == 0 && fake.count("GET /api/v1/questions") == asked + 1; }));
  EXPECT_EQ(fake.log().back().query, "page=1&limit=30&subject=Maths");
}

}  // namespace
}  // namespace plumo::desk
