// The study windows headless on a real state (real engine, fake learning service on 127.0.0.1,
// the fake clock): what each shows, what it sends, and the hub's newest-answer rule.
#include "desk/study/study_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desk/study/declared_coverage.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/native_field.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

using Reply = plumo::test::FakeDrema::Reply;
namespace fs = std::filesystem;

// Copies the nodes of one role in tree order, so tests can count them and pick by index.
std::vector<ui::SemanticNode> all(ui::UiRoot& r, const std::string& role) {
  std::vector<ui::SemanticNode> out;
  for (const auto& n : r.semantics())
    if (n.role == role) out.push_back(n);
  return out;
}

// Matches a piece of a label in any role, for texts that stand inside a longer sentence.
bool showsPart(ui::UiRoot& r, const std::string& part) {
  for (const auto& n : r.semantics())
    if (n.label.find(part) != std::string::npos) return true;
  return false;
}

app::DremaGoal goal(int64_t id, bool primary = false) {
  app::DremaGoal g;
  g.id = id;
  g.isPrimary = primary;
  return g;
}
app::DremaPublicCourse publicCourse(int64_t id, std::string title, std::string lang, std::string subject) {
  app::DremaPublicCourse c;
  c.id = id;
  c.title = std::move(title);
  c.language = std::move(lang);
  c.subject = std::move(subject);
  return c;
}
app::DremaRevision revisionWith(int64_t id, std::vector<app::DremaRevisionRow> rows = {}) {
  app::DremaRevision r;
  r.id = id;
  r.lever = "none";
  r.rows = std::move(rows);
  return r;
}
// The op and the tag both end up in the row's semantic role: "+" with "cost" is found as "change +
// cost".
app::DremaRevisionRow costRow(std::string op, std::string label) {
  app::DremaRevisionRow r;
  r.op = std::move(op);
  r.label = std::move(label);
  r.tag = "cost";
  return r;
}

// Base of the window tests. It holds one window on the fixture's state, fake service and fake
// clock, and gives each test its own data home, so declarations saved by one test cannot show up
// in another.
struct WindowTest : app::test::DeskTest {
  WindowTest() {
    // mkdtemp writes the chosen suffix into its argument, so this has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/plumo_study_home_XXXXXX";
    home = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  ~WindowTest() override {
    // The window goes first, while its data directory and the base fixture's state and clock still
    // exist.
    root.reset();
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
  }
  // Builds a fresh window around the overlay and brings it to rest. The previous window is
  // destroyed, so a reference from an earlier call must not be used after this one.
  ui::UiRoot& show(ui::El el, ui::Size size = {1280, 1400}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(std::move(el));
    root->flush();
    clock.runDue();  // after the first frame
    // The tasks run just above may have changed the content; a second flush brings those changes
    // into the tree.
    root->flush();
    return *root;
  }
  // Waits for a condition while also running due clock tasks and flushing in each round, so the
  // condition sees the current tree. Time on the fake clock still has to be advanced by the test.
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root->flush();
      return f();
    });
  }
  // Gives the controller of the i-th placed text field, or null when there are fewer, so callers
  // can assert on it.
  std::shared_ptr<ui::TextFieldController> field(size_t i = 0) {
    auto& placed = root->nativeFields().placed();
    return i < placed.size() ? placed[i].props->controller : nullptr;
  }
  // Taps the index-th node among those with the same role and label, as with the "Solid" buttons
  // that repeat for each topic. A miss is recorded as a failure but does not stop the test.
  void tapLabel(const std::string& role, const std::string& label, size_t index = 0) {
    size_t seen = 0;
    for (const auto& n : root->semantics()) {
      // The counter stands last in the condition, so only nodes that match both role and label are
      // counted.
      if (n.role == role && n.label == label && seen++ == index) {
        test::tap(*root, n);
        return;
      }
    }
    ADD_FAILURE() << "no " << role << " '" << label << "'";
  }

  std::string home;
  std::unique_ptr<ui::UiRoot> root;
};

// ---- syllabus ----

app::DremaSyllabus syllabus(std::vector<int> topicsPerSubject, bool progress) {
  // Makes a syllabus for course 5 in which the first topic of each subject is done. Ids run on
  // from 100 across subjects: {7, 5} gives 100 to 106 and 107 to 111, with 100 and 107 done, so 2
  // of 12.
  app::DremaSyllabus s;
  s.courseId = 5;
  s.examType = "JEE";
  s.hasProgress = progress;
  int64_t id = 100;
  for (size_t i = 0; i < topicsPerSubject.size(); ++i) {
    app::DremaSubject sub;
    sub.title = "Subject " + std::to_string(i);
    for (int t = 0; t < topicsPerSubject[i]; ++t, ++id) {
      sub.topics.push_back({.id = id, .title = "Topic " + std::to_string(id), .completed = t == 0});
      // The comparison adds 1 for the first topic only, which keeps the count in step with the
      // flags; a subject without topics stays at 0.
      sub.completed += t == 0;
    }
    s.subjects.push_back(sub);
  }
  return s;
}

// Opens the syllabus and records what its callbacks report. The store is borrowed from the overlay
// and null until the overlay hands it over. Tests fill state.syllabus before calling open().
struct SyllabusTest : WindowTest {
  ui::UiRoot& open(double width = 1280) {
    return show(syllabusOverlay({.state = &state,
                                 .onOpenTopic = [this](int64_t id) { opened.push_back(id); },
                                 .onPractise = [this](std::string s) { practised.push_back(s); },
                                 .onStore = [this](DeclaredCoverage& s) { store = &s; }}),
                {width, 1400});
  }
  // at() throws when there is no "cards" node, so a missing layout fails the test instead of
  // reading past the end.
  std::string layout() { return all(*root, "cards").at(0).label; }
  std::vector<int64_t> opened;
  std::vector<std::string> practised;
  DeclaredCoverage* store = nullptr;
};

TEST_F(SyllabusTest, ColumnsOrStack) {
  // The banner and the cards are glass panes: the banner spans the body, so a full-width card
  // is as wide as the banner.
  auto paneWidths = [&] {
    std::vector<double> w;
    for (const auto& n : all(*root, "pane")) w.push_back(n.rect.width);
    return w;
  };
  state.syllabus = syllabus({3, 3, 3, 3}, false);
  // 938 is exactly the least width for four columns; the 937 further down is one short and has to
  // stack.
  open(938);
  EXPECT_EQ(layout(), "row");
  auto row = paneWidths();
  // The banner and four cards. Side by side, a card must be narrower than a third of the banner.
  ASSERT_EQ(row.size(), 5u);
  EXPECT_LT(row[1] * 3, row[0]);
  open(937);
  EXPECT_EQ(layout(), "stacked");
  // One subject is stacked however wide the window is, and its card fills the body.
  state.syllabus = syllabus({3}, false);
  open(1280);
  EXPECT_EQ(layout(), "stacked");
  auto one = paneWidths();
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1], one[0]);
}

TEST_F(SyllabusTest, HeaderRowsAndRest) {
  state.syllabus = syllabus({7, 5}, false);
  auto& r = open();
  EXPECT_TRUE(test::shows(r, "Your syllabus"));
  EXPECT_TRUE(test::shows(r, "12 topics across 2 subjects."));
  EXPECT_TRUE(test::shows(r, "+ 1 more topics"));
  // The subject with seven topics shows six rows and leaves the seventh to the "+ 1 more" line;
  // the one with five shows them all.
  EXPECT_EQ(all(r, "chapter").size(), 6u + 5u);
  EXPECT_TRUE(test::shows(r, "Practise Subject 0"));
  tapLabel("button", "Practise Subject 1");
  EXPECT_EQ(practised, (std::vector<std::string>{"Subject 1"}));
  tapLabel("chapter", "Topic 101");
  EXPECT_EQ(opened, (std::vector<int64_t>{101}));

  // The same topics with progress switched on: the title, subtitle and nouns change, and the rings
  // appear.
  state.syllabus = syllabus({7, 5}, true);
  auto& p = open();
  EXPECT_TRUE(test::shows(p, "Where you stand"));
  EXPECT_TRUE(test::shows(p, "2 of 12 topics done \u00b7 2 subjects."));
  EXPECT_TRUE(test::shows(p, "+ 1 more chapters"));
  EXPECT_TRUE(test::find(p, "ring", "17%").has_value());  // 2 of 12
  EXPECT_TRUE(test::find(p, "ring", "14%").has_value());  // 1 of 7
}

TEST_F(SyllabusTest, MarkingDeclaresAndHidesTheStatusMark) {
  state.syllabus = syllabus({3}, true);
  auto& r = open();
  // The store loads in the background, and marking starts only once it is ready. The null check
  // covers the time before the overlay has handed it over.
  ASSERT_TRUE(until([&] { return store && store->loaded(); }));
  // This mark comes from the syllabus itself, where the first topic is done; the declaration made
  // below has to take its place.
  EXPECT_EQ(test::find(r, "chapter", "Topic 100")->value, "done");
  tapLabel("button", "Mark them");
  EXPECT_TRUE(showsPart(r, "0 of 3 marked."));
  // In marking mode each topic has its own set of dots, so index 0 is the one for topic 100.
  tapLabel("button", "Solid", 0);
  EXPECT_TRUE(showsPart(r, "1 of 3 marked."));
  // Tapping the selected dot clears it.
  tapLabel("button", "Solid", 0);
  EXPECT_TRUE(showsPart(r, "0 of 3 marked."));
  tapLabel("button", "Studied once", 0);
  EXPECT_TRUE(showsPart(r, "1 of 3 marked."));
  tapLabel("button", "Done");
  // The declared mark hides "done" on topic 100, while topic 101, which was not marked, keeps the
  // status from the syllabus.
  EXPECT_EQ(test::find(r, "chapter", "Topic 100")->value, "Studied once \u2014 you said so; not checked yet");
  EXPECT_EQ(test::find(r, "chapter", "Topic 101")->value, "not done");
  std::string path = home + "/app.plumo.Shell/declared_coverage.json";
  // The file is written in the background, so the test waits for it before reading.
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(path); }));
  std::ifstream in(path);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Course 5, topic 100, level 1 for "Studied once". The "Solid" that was set and cleared before
  // leaves no trace.
  EXPECT_EQ(text, R"({"5":{"100":1}})");
}

TEST_F(SyllabusTest, MapAsksForThePrimaryGoal) {
  state.syllabus = syllabus({2, 2}, false);
  // The primary goal stands second, so a window that simply took the first goal would ask for 3
  // and fail the counts below.
  state.goals = {goal(3), goal(9, true)};
  fake.on("GET /api/v1/goals/9/mastery", 200,
          R"([{"topicId":100,"coverage":1,"retention":0.2,"source":"tested"},
              {"topicId":102,"coverage":1,"retention":0.9,"source":"declared"}])");
  auto& r = open();
  tapLabel("button", "Map");
  ASSERT_TRUE(until([&] { return !state.masteryByTopic.empty(); }));
  EXPECT_EQ(fake.count("GET /api/v1/goals/9/mastery"), 1u);
  EXPECT_EQ(fake.count("GET /api/v1/goals/3/mastery"), 0u);
  // Topic 100 is covered with retention 0.2, below 0.4, so it is the one stale topic. Topic 102 is
  // solid at 0.9 but only declared, which its tooltip has to say.
  EXPECT_TRUE(test::shows(r, debtText(1)));
  EXPECT_TRUE(test::find(r, "cell", "Topic 102 \u2014 Solid (you said so; not tested)").has_value());
  EXPECT_TRUE(test::find(r, "weak", "Topic 100").has_value());
  // The cell's menu: "Practise it" goes to the topic's own subject.
  tapLabel("cell", "Topic 102 \u2014 Solid (you said so; not tested)");
  tapLabel("menuItem", "Practise it");
  // With two topics a subject, 102 is the first topic of the second subject.
  EXPECT_EQ(practised, (std::vector<std::string>{"Subject 1"}));
}

TEST_F(SyllabusTest, NoGoalNoRequest) {
  state.syllabus = syllabus({2}, false);
  auto& r = open();
  tapLabel("button", "Map");
  // Lets pending work finish before looking at the log; without this a request still on its way
  // would go unnoticed.
  drain(state);
  EXPECT_EQ(fake.log().size(), 0u);
  // Without a goal there is no mastery to ask for, yet the map is drawn with its topics as not
  // started.
  EXPECT_TRUE(test::find(r, "cell", "Topic 100 \u2014 Not started").has_value());
}

TEST_F(SyllabusTest, FailureShowsItsStatus) {
  // The failure is set on the state before opening, so the window meets it as something that has
  // already happened.
  state.syllabusError = "Something broke";
  auto& r = open();
  EXPECT_TRUE(test::shows(r, "Syllabus"));
  EXPECT_TRUE(test::shows(r, "Something went wrong"));
  EXPECT_EQ(fake.log().size(), 0u);  // a recorded failure is not retried by itself
}

// ---- coverage map alone ----

TEST(CoverageMapLook, DeclaredCellHasTheFaintEdge) {
  std::vector<MapSubject> subjects{{"Physics", {{1, "Optics"}, {2, "Waves"}}}};
  // The two rows agree in coverage and retention and differ only in source, so a difference at the
  // edge can come from nothing else.
  MasteryMap m{{1, {.topicId = 1, .coverage = 1, .retention = 0.9, .source = "declared"}},
               {2, {.topicId = 2, .coverage = 1, .retention = 0.9, .source = "tested"}}};
  async::FakeScheduler clock;
  ui::UiRoot r(clock);
  r.resize({400, 300});
  r.setContent(coverageMap({.subjects = subjects, .mastery = m}));
  auto image = r.render(1);
  auto cells = all(r, "cell");
  ASSERT_EQ(cells.size(), 2u);
  // Sample the middle of each cell's left edge: the tested edge is the stronger one.
  auto edgeAlpha = [&](const ui::SemanticNode& n) {
    // The top byte of a pixel is its alpha. The point lies half way down the edge, away from the
    // corners.
    return (image->pixel(static_cast<int>(n.rect.x), static_cast<int>(n.rect.y + n.rect.height / 2)) >> 24) & 0xFF;
  };
  EXPECT_LT(edgeAlpha(cells[0]), edgeAlpha(cells[1]));
}

// ---- catalogue ----

struct CatalogTest : WindowTest {
  ui::UiRoot& open() {
    return show(catalogOverlay({.state = &state, .onOpenTopic = [this](int64_t c, int64_t i) { opened.emplace_back(c, i); }}));
  }
  // Pairs of course id and item id, in the order of the callback's arguments.
  std::vector<std::pair<int64_t, int64_t>> opened;
};

TEST_F(CatalogTest, EmptyCatalogue) {
  fake.on("GET /api/v1/encyclopedia/courses", 200, "[]");
  auto& r = open();
  // Not loading is also true before the request goes out, so the count has to show that it was
  // really sent.
  ASSERT_TRUE(until([&] { return !state.catalogLoading && fake.count("GET /api/v1/encyclopedia/courses") == 1; }));
  EXPECT_TRUE(test::shows(r, "Nothing to browse yet"));
  EXPECT_TRUE(test::shows(r, "Public courses will appear here as they\u2019re published."));
  EXPECT_TRUE(all(r, "facets").empty());
}

TEST_F(CatalogTest, FacetsCardsAndTopics) {
  // The languages arrive out of order, and Grammar and Words have neither class nor subject.
  fake.on("GET /api/v1/encyclopedia/courses", 200,
          R"([{"id":1,"title":"Optics","examType":"JEE","language":"hi","classLevel":"Class 11","subject":"Physics","topicCount":0},
              {"id":2,"title":"Algebra","language":"en","classLevel":"Class 9","subject":"Maths","topicCount":1},
              {"id":3,"title":"Cells","language":"ta","classLevel":"KG","subject":"Biology","topicCount":4},
              {"id":4,"title":"Grammar","language":"fr","topicCount":2},
              {"id":5,"title":"Words","language":"de","topicCount":2}])");
  // The title contains a closing bracket followed by a quote, which would end a plain raw string,
  // so this one uses the delimiter J. The detail's title differs from the card's so that the test
  // can tell which of the two is on screen.
  fake.on("GET /api/v1/encyclopedia/courses/1", 200,
          R"J({"id":1,"title":"Optics (full)","chapters":[{"title":"","topics":[{"itemId":71,"title":"Lenses"}]},{"title":"Empty","topics":[]}]})J");
  auto& r = open();
  ASSERT_TRUE(until([&] { return test::shows(r, "Optics"); }));
  std::vector<std::string> chips;
  for (const auto& n : all(r, "chip")) chips.push_back(n.label);
  // All, the languages in their order, then the classes and subjects of every course.
  std::vector<std::string> langs(chips.begin(), chips.begin() + 6);
  EXPECT_EQ(langs, (std::vector<std::string>{"All", "English", "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd", "\u0939\u093f\u0928\u094d\u0926\u0940", "de", "fr"}));
  EXPECT_TRUE(test::shows(r, "Physics \u00b7 Class 11 \u00b7 0 topics"));
  EXPECT_TRUE(test::shows(r, "Maths \u00b7 Class 9 \u00b7 1 topic"));
  EXPECT_TRUE(test::shows(r, "JEE"));

  // A class, then a language: the language clears the class.
  tapLabel("chip", "Class 9");
  EXPECT_FALSE(test::shows(r, "Optics"));
  tapLabel("chip", "\u0939\u093f\u0928\u094d\u0926\u0940");
  // Optics is in Class 11, so it could not be listed if the earlier choice of Class 9 still
  // applied.
  EXPECT_TRUE(test::shows(r, "Optics"));
  // Class 11 is the only class left for Hindi, but it is offered and not chosen by itself.
  EXPECT_EQ(test::find(r, "chip", "Class 11")->states & ui::kSemanticSelected, 0u);
  EXPECT_FALSE(test::shows(r, "Class 9"));  // no Hindi course has it

  tapLabel("text", "Optics");
  EXPECT_TRUE(test::shows(r, "Optics"));  // the card's title while the detail loads
  ASSERT_TRUE(until([&] { return test::shows(r, "Lenses"); }));
  EXPECT_TRUE(test::shows(r, "Optics (full)"));
  // A chapter without a title is headed "Topics", and one without topics still shows its heading.
  EXPECT_TRUE(test::shows(r, "Topics"));
  EXPECT_TRUE(test::shows(r, "Empty"));
  tapLabel("text", "Lenses");
  EXPECT_EQ(opened, (std::vector<std::pair<int64_t, int64_t>>{{1, 71}}));

  // Back keeps the choices; a loaded course opens again with no request.
  tapLabel("button", "Back");
  EXPECT_NE(test::find(r, "chip", "\u0939\u093f\u0928\u094d\u0926\u0940")->states & ui::kSemanticSelected, 0u);
  tapLabel("text", "Optics");
  EXPECT_TRUE(test::shows(r, "Lenses"));
  drain(state);
  EXPECT_EQ(fake.count("GET /api/v1/encyclopedia/courses/1"), 1u);
}

TEST_F(CatalogTest, NoCourseMatches) {
  state.catalog = {publicCourse(1, "A", "en", "Maths")};
  auto& r = open();
  EXPECT_EQ(fake.count("GET /api/v1/encyclopedia/courses"), 0u);  // held already: no request
  // Changing the list directly tells nobody; the window learns of the second course through
  // notifyListeners().
  state.catalog.push_back(publicCourse(2, "B", "hi", "Physics"));
  state.notifyListeners();
  tapLabel("chip", "Physics");
  // Course A is Maths, so it appears only because choosing a language also drops the Physics
  // chosen before.
  tapLabel("chip", "English");
  EXPECT_TRUE(test::shows(r, "A"));
  tapLabel("chip", "Maths");
  // The choice of Maths stays in force although no course has it any more, which leads to the
  // notice for no matches and not to the one for an empty catalogue.
  state.catalog[0].subject = "Art";  // the chosen subject disappears from the list
  state.notifyListeners();
  root->flush();
  EXPECT_TRUE(test::shows(r, "No courses match"));
  EXPECT_TRUE(test::shows(r, "Try a different language, class or subject."));
}

TEST_F(CatalogTest, ChipLookMovesOver120ms) {
  state.catalog = {publicCourse(1, "A", "en", "Maths")};
  auto& r = open();
  auto chip = *test::find(r, "chip", "English");
  // Reads the colour at one fixed point inside the chip, so the samples differ only by the state
  // of the fill.
  auto fillAt = [&] {
    auto image = r.render(1);
    return image->pixel(static_cast<int>(chip.rect.x + 10), static_cast<int>(chip.rect.y + 4));
  };
  uint32_t before = fillAt();
  tapLabel("chip", "English");
  clock.advance(async::Millis(60));
  // At 60 of 120 ms the colour must differ from both ends, which rules out a jump. The sample at
  // 120 ms must then equal the one 200 ms later, which shows that the change was over in time.
  uint32_t halfway = fillAt();
  clock.advance(async::Millis(60));
  uint32_t after = fillAt();
  clock.advance(async::Millis(200));
  EXPECT_NE(halfway, before);
  EXPECT_NE(halfway, after);
  EXPECT_EQ(fillAt(), after);
}

TEST_F(CatalogTest, WheelScrollsTheChipsSideways) {
  // Thirty languages make the row wider than the window, so there is something to scroll.
  for (int i = 0; i < 30; ++i) state.catalog.push_back(publicCourse(i + 1, "C", "l" + std::to_string(10 + i), "S"));
  auto& r = open();
  auto all0 = test::find(r, "chip", "All");
  ASSERT_TRUE(all0.has_value());
  ui::Point over = test::centreOf(*all0) + ui::Point{100, 0};  // on the strip, wherever it has scrolled
  auto wheel = [&](double dx, double dy) {
    ui::PointerEvent e;
    e.phase = ui::PointerPhase::scroll;
    e.position = over;
    e.scrollDelta = {dx, dy};
    r.dispatchPointer(e);
    r.flush();
    // The chip's x moves against the scroll offset: scrolling on by 40 lowers it by 40.
    return test::find(r, "chip", "All")->rect.x;
  };
  EXPECT_EQ(wheel(0, -40), all0->rect.x);      // at the start an upward turn moves nothing
  EXPECT_EQ(wheel(0, 40), all0->rect.x - 40);  // down 40 moves the chips 40 to the left
  // 5000 is far more than the row can scroll, so this stops at the end and gives the chip's
  // position there.
  double far = wheel(0, 5000);
  EXPECT_EQ(wheel(0, 40), far);  // the far end holds
  double middle = wheel(0, -200);
  EXPECT_EQ(middle, far + 200);
  // Only the sideways 7 takes effect; the 40 downwards must not be added to it.
  EXPECT_EQ(wheel(7, 40), middle - 7);  // a turn with a sideways part is the strip's own
}

// ---- learn and encyclopedia ----

struct SearchTest : WindowTest {
  size_t searches() { return fake.count("GET /api/v1/encyclopedia"); }
  // Walks the log from the newest entry back. "(none)" tells a search that was not sent from one
  // sent with no text.
  std::string lastQuery() {
    auto log = fake.log();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->path == "/api/v1/encyclopedia") return it->query;
    return "(none)";
  }
};

TEST_F(SearchTest, LearnDebouncesTyping) {
  fake.on("GET /api/v1/encyclopedia", 200, "[]");
  std::vector<std::string> asked;
  auto& r = show(learnOverlay({.state = &state, .onAsk = [&](std::string t) { asked.push_back(t); }}));
  EXPECT_EQ(searches(), 0u);  // an empty last query is not searched on opening
  auto f = field();
  ASSERT_TRUE(f);
  // The pauses of 100 ms are shorter than the debounce of 250 ms, so each text restarts the wait
  // and the earlier ones are not searched.
  for (const char* t : {"c", "ce", "cel"}) {
    f->setText(t);
    clock.advance(async::Millis(100));
  }
  // 100 ms have passed since "cel", so this makes 249; the single millisecond further down
  // completes the 250.
  clock.advance(async::Millis(149));
  drain(state);
  EXPECT_EQ(searches(), 0u);
  clock.advance(async::Millis(1));
  ASSERT_TRUE(until([&] { return searches() == 1 && !state.encyclopediaSearching; }));
  EXPECT_EQ(lastQuery(), "q=cel&limit=20");
  EXPECT_TRUE(test::shows(r, "Nothing in the library"));

  // Blank text can still be cleared but gives nothing to explain, so the row for Ruvo goes. The
  // search is sent all the same, and its empty answer brings the invitation to type, not "Nothing
  // in the library".
  f->setText("   ");
  root->flush();
  EXPECT_TRUE(test::find(r, "button", "Clear").has_value());
  EXPECT_FALSE(showsPart(r, "Let Ruvo explain"));
  ASSERT_TRUE(until([&] { clock.advance(async::Millis(250)); return searches() == 2 && !state.encyclopediaSearching; }));
  EXPECT_TRUE(test::shows(r, "Search a topic"));
  EXPECT_TRUE(test::shows(r, "Type what you want to learn."));

  // The spaces are trimmed both in the button's text and in what the callback receives, and the
  // button works without waiting for the search.
  f->setText(" photosynthesis ");
  root->flush();
  tapLabel("button", "Let Ruvo explain \u201cphotosynthesis\u201d live");
  EXPECT_EQ(asked, (std::vector<std::string>{"photosynthesis"}));
}

TEST_F(SearchTest, EncyclopediaSearchesOnSubmit) {
  fake.on("GET /api/v1/encyclopedia", 200, "[]");
  auto& r = show(encyclopediaOverlay({.state = &state}));
  // Unlike the learn window, this one searches as soon as it opens, even with an empty query.
  ASSERT_TRUE(until([&] { return searches() == 1 && !state.encyclopediaSearching; }));
  EXPECT_EQ(lastQuery(), "q=&limit=20");
  EXPECT_TRUE(test::shows(r, "No topics found"));
  EXPECT_TRUE(test::shows(r, "The encyclopedia is still filling up."));
  auto f = field();
  ASSERT_TRUE(f);
  f->setText("kinematics");
  // A full second would be enough for a debounced search; here typing alone must send nothing.
  clock.advance(async::Millis(1000));
  drain(state);
  EXPECT_EQ(searches(), 1u);
  fake.on("GET /api/v1/encyclopedia", 200,
          R"([{"itemId":4,"courseId":2,"title":"Kinematics","courseTitle":"Physics","chapter":"Motion"}])");
  f->onSubmitted(f->text());
  ASSERT_TRUE(until([&] { return test::shows(r, "Kinematics"); }));
  EXPECT_TRUE(test::shows(r, "Motion \u00b7 Physics"));
  EXPECT_EQ(lastQuery(), "q=kinematics&limit=20");

  // The learn window opens on the same query and searches it again.
  show(learnOverlay({.state = &state}));
  // The query is kept in the shared state, so it carries over from one window to the other.
  EXPECT_EQ(field()->text(), "kinematics");
  ASSERT_TRUE(until([&] { return searches() == 3; }));
}

TEST_F(SearchTest, AnOvertakenAnswerIsDropped) {
  // The first answer is held back by the service and the second goes out at once, so the answers
  // come in the reverse order of the questions.
  fake.on("GET /api/v1/encyclopedia", Reply{200, R"([{"itemId":1,"title":"Old"}])", true, false, {}});
  fake.on("GET /api/v1/encyclopedia", Reply{200, R"([{"itemId":2,"title":"New"}])", false, false, {}});
  auto first = state.searchEncyclopedia("old");
  // Makes sure the first request has reached the service; otherwise the two could arrive in either
  // order and swap their answers.
  ASSERT_TRUE(fake.waitHeld(1));
  auto second = state.searchEncyclopedia("new");
  app::test::run(std::move(second));
  EXPECT_EQ(state.encyclopediaResults.at(0).title, "New");
  // The flag follows the newest search and is already down although the first one is still
  // waiting.
  EXPECT_FALSE(state.encyclopediaSearching);
  fake.release();
  // The late answer now arrives and must change neither the results nor the query.
  app::test::run(std::move(first));
  EXPECT_EQ(state.encyclopediaResults.at(0).title, "New");
  EXPECT_EQ(state.encyclopediaQuery, "new");
}

// ---- revise ----

struct ReviseTest : WindowTest {
  // Opens the window for goal 9, the goal whose path proposals() counts. A suggestion is sent on
  // opening without a tap.
  ui::UiRoot& open(std::optional<std::string> suggestion = std::nullopt) {
    return show(reviseOverlay({.state = &state, .goalId = 9, .suggestion = suggestion,
                               .onApplied = [this] { ++applied; }, .onClose = [this] { ++closed; }}));
  }
  size_t proposals() { return fake.count("POST /api/v1/goals/9/plan/revise"); }
  int applied = 0, closed = 0;
};

TEST_F(ReviseTest, BlankSendsNothingAndASuggestionIsSentTrimmed) {
  auto& r = open();
  field()->setText("   ");
  tapLabel("button", "Show me");
  // Submitting from the keyboard is a second way in and has to refuse blank text just as the
  // button does.
  field()->onSubmitted("  ");
  drain(state);
  EXPECT_EQ(proposals(), 0u);
  EXPECT_TRUE(test::find(r, "button", "I have fallen behind").has_value());

  fake.on("POST /api/v1/goals/9/plan/revise", 200, R"({"id":4,"rows":[{"op":"+","label":"Extra hour","tag":"cost"}]})");
  // This replaces the first window, so r is no longer valid from here on.
  auto& s = open(" I have fallen behind ");
  ASSERT_TRUE(until([&] { return test::shows(s, "Apply"); }));
  EXPECT_EQ(field()->text(), "I have fallen behind");
  ASSERT_EQ(proposals(), 1u);
  EXPECT_EQ(fake.log().back().body, R"({"instruction":"I have fallen behind"})");
  // No "feasible" key: the changes and "Apply"; the plus row is a tinted cost row.
  EXPECT_TRUE(test::find(s, "change + cost", "Extra hour").has_value());
  // The answer names no lever, and the window words that like the lever "none".
  EXPECT_TRUE(test::shows(s, "spends slack"));
  EXPECT_FALSE(test::find(s, "button", "I have fallen behind").has_value());  // no chips under a proposal
}

TEST_F(ReviseTest, CostRowIsDrawnInTheCostColour) {
  // With a proposal already in the state the window shows it without asking the service.
  state.revision = revisionWith(4, {costRow("+", "Extra hour")});
  auto& r = open();
  auto image = r.render(1);
  auto row = test::find(r, "change + cost", "Extra hour");
  ASSERT_TRUE(row.has_value());
  // The plus sits 12 in from the row's left; its bar crosses the row's middle.
  int y = static_cast<int>(row->rect.y + row->rect.height / 2);
  bool costInk = false;
  // Looks along 18 pixels for a single strongly red one, so the test does not depend on the exact
  // place or smoothing of the sign.
  for (int x = static_cast<int>(row->rect.x) + 12; x < static_cast<int>(row->rect.x) + 30; ++x) {
    uint32_t px = image->pixel(x, y);
    int red = (px >> 16) & 0xFF, green = (px >> 8) & 0xFF, blue = px & 0xFF;
    costInk |= red > 150 && green < 120 && blue < 100;
  }
  EXPECT_TRUE(costInk);
}

TEST_F(ReviseTest, TriageAndBusy) {
  std::string triage = "[";
  // Builds twelve rows, the first being {"title":"T0","pyqCount":3,"covered":true}. Only T0 has
  // past questions, and only T0 and T1 are covered.
  for (int i = 0; i < 12; ++i) {
    if (i) triage += ",";
    triage += R"({"title":"T)" + std::to_string(i) + R"(","pyqCount":)" + (i == 0 ? "3" : "0") +
              R"(,"covered":)" + (i < 2 ? "true" : "false") + "}";
  }
  triage += "]";
  fake.on("POST /api/v1/goals/9/plan/revise",
          Reply{200, R"({"id":5,"feasible":false,"triageNote":"Too tight","triage":)" + triage + "}", true, false, {}});
  auto& r = open();
  field()->setText("away for a month");
  tapLabel("button", "Show me");
  // While the answer is held the request stays open, which gives the test time to see the busy
  // text and the disabled field.
  ASSERT_TRUE(fake.waitHeld(1));
  ASSERT_TRUE(until([&] { return test::shows(r, "Thinking\u2026"); }));
  EXPECT_TRUE(test::find(r, "textField", "In your own words")->states & ui::kSemanticDisabled);
  fake.release();
  ASSERT_TRUE(until([&] { return test::shows(r, "I cannot schedule this"); }));
  EXPECT_TRUE(test::shows(r, "Too tight"));
  EXPECT_FALSE(test::shows(r, "Apply"));
  EXPECT_TRUE(test::shows(r, "Change something"));
  // Twelve were sent but the list stops at ten. T0 shows its past questions and T1, covered but
  // without any, shows "part done".
  EXPECT_EQ(all(r, "triage").size(), 10u);
  EXPECT_TRUE(test::shows(r, "asked 3\u00d7"));
  EXPECT_TRUE(test::shows(r, "part done"));
  // This drops the refused proposal and brings the suggestions back, but keeps the typed text for
  // editing.
  tapLabel("button", "Change something");
  EXPECT_TRUE(test::find(r, "button", "I have fallen behind").has_value());
  EXPECT_EQ(field()->text(), "away for a month");
}

TEST_F(ReviseTest, NotNowClosesWhenTheDeclineFails) {
  state.revision = revisionWith(6);
  fake.on("DELETE /api/v1/goals/9/plan/revisions/6", 500, R"({"error":"boom"})");
  auto& r = open();
  ::testing::internal::CaptureStdout();
  // The output is captured from before the tap, because the failure is logged while the decline
  // runs.
  tapLabel("button", "Not now");
  ASSERT_TRUE(until([&] { return closed == 1; }));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Drema] decline revision failed: "), std::string::npos);
  // The service refused, yet the proposal is gone from the state and the window has closed: a
  // failed decline must not hold the student there.
  EXPECT_FALSE(state.revision.has_value());
  EXPECT_FALSE(test::shows(r, "Not now"));
}

TEST_F(ReviseTest, TheNewestProposalWins) {
  fake.on("POST /api/v1/goals/9/plan/revise", Reply{200, R"({"id":1,"lever":"minutes"})", true, false, {}});
  fake.on("POST /api/v1/goals/9/plan/revise", Reply{200, R"({"id":2,"lever":"date"})", false, false, {}});
  auto first = state.proposeRevision(9, "one");
  // The first proposal must be waiting at the service before the second is sent, so that it gets
  // the held answer.
  ASSERT_TRUE(fake.waitHeld(1));
  app::test::run(state.proposeRevision(9, "two"));
  EXPECT_EQ(state.revision->id, 2);
  // The newest proposal is answered, so the window is no longer busy, even with the first still
  // open.
  EXPECT_FALSE(state.revisionBusy);
  fake.release();
  app::test::run(std::move(first));
  EXPECT_EQ(state.revision->id, 2);
}

}  // namespace
}  // namespace plumo::desk
