// The goal windows headless on a real state (real engine, the fake learning service and a fake
// curriculum builder on 127.0.0.1, the fake clock): what each shows and what it sends.
#include "desk/goals/goal_windows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "desk/plan/date_picker.h"
#include "desk/study/declared_coverage.h"
#include "desk/tokens/desk_tokens.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/format/zone.h"
#include "tests/desk/icons.h"
#include "tests/desk/semantics.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using Reply = plumo::test::FakeDrema::Reply;
using nlohmann::json;
namespace fs = std::filesystem;

// Opens a goal window in a headless root on the fake clock and uses it as a student would, by
// tapping nodes, filling fields and reading labels. Requests go from the real state to the fake
// learning service, whose replies are set before the window opens. Because replies arrive
// asynchronously, a test waits with `until`, which runs due work and flushes before each look, and
// then compares the logged bodies. The derived fixtures each open one window and record its
// callbacks.
struct GoalWindow : app::test::DeskTest {
  GoalWindow() {
    char tmpl[] = "/tmp/plumo_goals_home_XXXXXX";
    // mkdtemp replaces the X's in place, which is why the name is a writable array. A data
    // directory of its own keeps what one test saves away from the next test and from the user's
    // files.
    home = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  ~GoalWindow() override {
    // The window goes first, while the directory and the state it was built on still exist.
    root.reset();
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
  }
  // Each call builds a new root, so a test can open a window a second time and start from its
  // first look.
  ui::UiRoot& show(ui::El el, ui::Size size = {1280, 1600}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(std::move(el));
    root->flush();
    clock.runDue();  // after the first frame
    // Shows what the work run after the first frame has changed.
    root->flush();
    return *root;
  }
  // Runs what is already due but does not advance the fake clock itself, so an animation needs its
  // own clock.advance.
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root->flush();
      return f();
    });
  }
  bool shows(const std::string& label) { return test::shows(*root, label); }
  bool has(const std::string& role, const std::string& label) { return test::find(*root, role, label).has_value(); }
  // Gives copies in the order of the semantic tree, so the result stays usable after a later
  // flush.
  std::vector<ui::SemanticNode> all(const std::string& role) {
    std::vector<ui::SemanticNode> out;
    for (const auto& n : root->semantics())
      if (n.role == role) out.push_back(n);
    return out;
  }
  // `index` counts from 0 among the nodes with both this role and this label: with two cards,
  // "Goal options" at 1 is the second card's button.
  void tapLabel(const std::string& role, const std::string& label, size_t index = 0) {
    size_t seen = 0;
    for (const auto& n : root->semantics()) {
      // The counter moves only when role and label match, because && stops at the first mismatch.
      if (n.role == role && n.label == label && seen++ == index) {
        test::tap(*root, n);
        clock.runDue();
        root->flush();
        // Leaves the loop at once, since the tap and the flush may have replaced the nodes it was
        // walking through.
        return;
      }
    }
    // Fails the test without ending it, so the checks that follow still run.
    ADD_FAILURE() << "no " << role << " '" << label << "'";
  }
  // Counts the fields in the order they are placed; in the custom plan form 0 is the name and 1
  // the pasted text. The form must be open and flushed, as the answer is null when there is no
  // such field.
  std::shared_ptr<ui::TextFieldController> field(size_t i) {
    auto& placed = root->nativeFields().placed();
    return i < placed.size() ? placed[i].props->controller : nullptr;
  }
  // Gives the bodies in the order they were logged. Each one is parsed, so this suits requests
  // that carry JSON; an empty body would throw.
  std::vector<json> bodies(const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const auto& r : fake.log())
      if (r.method == method && r.path == path) out.push_back(json::parse(r.body));
    return out;
  }

  std::string home;
  std::unique_ptr<ui::UiRoot> root;
};

// ---- goals ----

struct GoalsTest : GoalWindow {
  ui::UiRoot& open() {
    return show(goalsOverlay({.state = &state,
                              .onSignIn = [this] { ++signIns; },
                              .onOpenAnalytics = [this](const app::DremaGoal& g) { opened.push_back(g.id); },
                              .datePicker = &picker,
                              .pickFile = [this](std::vector<std::string> exts, uint64_t limit)
                                  -> async::Task<std::optional<app::PickedFile>> {
                                // Notes the file types asked for and answers with `file` without
                                // waiting; an empty `file` stands for a cancelled dialog. The
                                // limit is not applied here, so a test marks a file as too large
                                // itself.
                                extensions = exts;
                                (void)limit;
                                co_return file;
                              }}));
  }
  void openForm(bool custom) {
    tapLabel("button", "+ Add a goal");
    if (custom) tapLabel("chip", "Build a custom plan");
  }
  struct Asked {
    CivilDate initial, first, last;
  };
  // Answers every pick with `picked`, noting what it was asked.
  struct FakePicker : DatePicker {
    // Answers without suspending, so a test sets `picked` before the tap. The value stays for
    // later picks until it is changed.
    async::Task<std::optional<CivilDate>> pickDate(CivilDate initial, CivilDate first, CivilDate last) override {
      asked.push_back({initial, first, last});
      co_return picked;
    }
    std::vector<Asked> asked;
    std::optional<CivilDate> picked;
  };
  int signIns = 0;
  std::vector<int64_t> opened;
  FakePicker picker;
  // Short names for the picker's own members. Members are initialised in the order they are
  // declared, so these come after the picker.
  std::vector<Asked>& asked = picker.asked;
  std::optional<CivilDate>& picked = picker.picked;
  std::optional<app::PickedFile> file;
  std::vector<std::string> extensions;
};

TEST_F(GoalsTest, WithoutAPrimaryEveryCardOffersMakePrimary) {
  fake.on("GET /api/v1/goals", 200, R"([{"id": 1, "goal": "JEE"}, {"id": 2, "goal": "NEET"}])");
  open();
  ASSERT_TRUE(until([&] { return all("goal").size() == 2; }));
  EXPECT_TRUE(all("goal primary").empty());
  for (size_t i = 0; i < 2; ++i) {
    tapLabel("button", "Goal options", i);
    EXPECT_TRUE(has("menuItem", "Make primary")) << i;
    // The open menu is closed before the next turn, otherwise its "Make primary" could be mistaken
    // for the second card's.
    root->overlays().dismissTop();
    root->flush();
  }
  tapLabel("button", "Goal options", 1);
  tapLabel("menuItem", "Make primary");
  // No reply is set for this PATCH; the check concerns the request and not what follows from it.
  ASSERT_TRUE(until([&] { return !bodies("PATCH", "/api/v1/goals/2").empty(); }));
  EXPECT_EQ(bodies("PATCH", "/api/v1/goals/2")[0], json::parse(R"({"isPrimary": true})"));
}

TEST_F(GoalsTest, TheMenuRowsAre48HighWithRemoveInRed) {
  fake.on("GET /api/v1/goals", 200, R"([{"id": 1, "goal": "JEE"}])");
  open();
  ASSERT_TRUE(until([&] { return all("goal").size() == 1; }));
  tapLabel("button", "Goal options");
  auto primary = test::find(*root, "menuItem", "Make primary"), remove = test::find(*root, "menuItem", "Remove");
  ASSERT_TRUE(primary && remove) << root->semanticDump();
  EXPECT_EQ(primary->rect.height, 48);
  EXPECT_EQ(remove->rect.height, 48);
  auto img = root->render();
  // Counts the pixels whose red is above 150 and more than 60 above both green and blue: 200, 40,
  // 40 counts, while the pale 200, 190, 190 does not. Grey and black text therefore gives 0.
  auto redPixels = [&](const ui::Rect& r) {
    int n = 0;
    for (int y = int(r.y); y < int(r.bottom()); ++y)
      for (int x = int(r.x); x < int(r.right()); ++x) {
        uint32_t px = img->pixel(x, y);
        int red = (px >> 16) & 0xFF, green = (px >> 8) & 0xFF, blue = px & 0xFF;
        n += red > 150 && red - green > 60 && red - blue > 60;
      }
    return n;
  };
  EXPECT_GT(redPixels(remove->rect), 40) << "the bin and the label";
  EXPECT_EQ(redPixels(primary->rect), 0);
}

TEST_F(GoalsTest, ACardReadsItsGoal) {
  test::ScopedZone zone("Asia/Kolkata");
  // Zone and time are set before the window opens, because the days left depend on both.
  clock.setEpochStart(1'804'152'600'000.0);  // 2027-03-04 15:00 in Kolkata
  // Goal 1 has an exam date that is no date and a number among its away days. Neither costs the
  // card: it reads "No target date" and counts one day off.
  fake.on("GET /api/v1/goals", 200,
          R"([{"id": 1, "goal": "JEE", "examDate": "soon", "weekdayMins": 60, "blackouts": ["2027-04-01", 7]},
              {"id": 2, "goal": "NEET", "examDate": "2027-03-06", "isPrimary": true, "courseId": 3}])");
  open();
  ASSERT_TRUE(until([&] { return has("goal primary", "NEET"); }));
  EXPECT_TRUE(shows("No target date"));
  // From 15:00 on 4 March to the start of 6 March is 33 hours, which holds one whole day.
  EXPECT_TRUE(shows("6 Mar 2027 \u00b7 in 1 days"));
  // 60 minutes read as "1 h", and the weekend minutes the reply leaves out read as a dash.
  EXPECT_TRUE(has("button", "1 h weekdays \u00b7 \u2014 weekends \u00b7 1 day off"));
  EXPECT_TRUE(has("button", "How much time do you have?"));
  tapLabel("button", "Goal options", 0);
  // The unreadable "soon" still counts as a date here, so the menu offers to change or clear it.
  EXPECT_TRUE(has("menuItem", "Change date"));
  EXPECT_TRUE(has("menuItem", "Clear date"));
  EXPECT_FALSE(has("menuItem", "Refine plan")) << "no course";
  root->overlays().dismissTop();
  root->flush();
  tapLabel("goal", "JEE");
  EXPECT_EQ(opened, (std::vector<int64_t>{1}));
  tapLabel("button", "Goal options", 1);
  EXPECT_TRUE(has("menuItem", "Refine plan"));
  EXPECT_FALSE(has("menuItem", "Make primary"));
}

// The menu's "Refine plan" and the buttons "Refine", "Add goal" and "Build with Ruvo" show the
// desk's sparkle and plus.
TEST_F(GoalsTest, TheRefineAndAddButtonsShowTheirIcons) {
  fake.on("GET /api/v1/goals", 200, R"([{"id": 2, "goal": "NEET", "isPrimary": true, "courseId": 3}])");
  open();
  ASSERT_TRUE(until([&] { return has("goal primary", "NEET"); }));
  auto button = [&](const std::string& label) {
    auto n = test::find(*root, "button", label);
    EXPECT_TRUE(n) << label << "\n" << root->semanticDump();
    return n.value_or(ui::SemanticNode{});
  };
  // Looks the button up again on each call, since its node may have changed since the last flush.
  auto buttonShows = [&](const std::string& label, DeskIcon icon) {
    auto n = button(label);
    return test::showsIcon(*root, n, icon, 18, onAccent, {n.rect.x + 6, n.rect.y + n.rect.height / 2});
  };
  tapLabel("button", "Goal options");
  auto refine = test::find(*root, "menuItem", "Refine plan");
  ASSERT_TRUE(refine);
  EXPECT_TRUE(test::showsIcon(*root, *refine, DeskIcon::sparkle, 20, app::lightPalette.inkMuted,
                              {refine->rect.x + 4, refine->rect.y + refine->rect.height / 2}));
  tapLabel("menuItem", "Refine plan");
  field(0)->setText("make it 4 weeks");
  root->flush();
  EXPECT_TRUE(buttonShows("Refine", DeskIcon::sparkle));
  tapLabel("button", "Cancel");

  openForm(false);
  EXPECT_TRUE(buttonShows("Add goal", DeskIcon::plus));
  // The counter-check: the comparison really tells the plus from the sparkle.
  EXPECT_FALSE(buttonShows("Add goal", DeskIcon::sparkle));
  tapLabel("chip", "Build a custom plan");
  // Name and source are both filled in because the build button has the plain "button" role only
  // once it is enabled.
  field(0)->setText("Organic");
  field(1)->setText("Alkanes");
  root->flush();
  EXPECT_TRUE(buttonShows("Build with Ruvo", DeskIcon::sparkle));
}

TEST_F(GoalsTest, ChangingADatePicksFromYesterdayAndSendsItsIsoDate) {
  test::ScopedZone zone("Asia/Kolkata");
  clock.setEpochStart(1'804'152'600'000.0);  // 2027-03-04 15:00
  fake.on("GET /api/v1/goals", 200, R"([{"id": 1, "goal": "JEE", "examDate": "2027-05-02"}])");
  fake.on("PATCH /api/v1/goals/1", 200, R"({"id": 1, "goal": "JEE"})");
  picked = CivilDate{2027, 6, 1};
  open();
  ASSERT_TRUE(until([&] { return has("goal", "JEE"); }));
  tapLabel("button", "Goal options");
  tapLabel("menuItem", "Change date");
  ASSERT_TRUE(until([&] { return !bodies("PATCH", "/api/v1/goals/1").empty(); }));
  EXPECT_EQ(bodies("PATCH", "/api/v1/goals/1")[0], json::parse(R"({"examDate": "2027-06-01"})"));
  ASSERT_EQ(asked.size(), 1u);
  // The picker opens on the goal's present date, and its range runs from the day before the
  // clock's local date to 1 January six years on.
  EXPECT_EQ(asked[0].initial, (CivilDate{2027, 5, 2}));
  EXPECT_EQ(asked[0].first, (CivilDate{2027, 3, 3}));
  EXPECT_EQ(asked[0].last, (CivilDate{2033, 1, 1}));
}

TEST_F(GoalsTest, AddingAPresetPostsItsNameAndOnlyAChosenDate) {
  fake.on("GET /api/v1/goals", 200, "[]");
  fake.on("POST /api/v1/goals", 200, R"({"id": 5, "goal": "UPSC"})");
  open();
  ASSERT_TRUE(until([&] { return shows("No goals yet \u2014 add your first one below."); }));
  openForm(false);
  tapLabel("chip", "UPSC");
  tapLabel("button", "Add goal");
  // The list itself is answered as empty, so the new card comes from the reply to the POST.
  // Waiting for the add button as well makes sure that the form has closed.
  ASSERT_TRUE(until([&] { return has("goal", "UPSC") && has("button", "+ Add a goal"); }));
  // Without a chosen date the body has no examDate key at all, not a null one.
  EXPECT_EQ(bodies("POST", "/api/v1/goals").at(0), json::parse(R"({"goal": "UPSC"})"));

  openForm(false);
  EXPECT_TRUE(has("chip selected", "UPSC")) << "the preset survives";
  EXPECT_TRUE(shows("No target date"));
  picked = CivilDate{2027, 3, 5};
  tapLabel("link", "Set date");
  // Needs no wait: the picker answers at once and tapLabel flushes.
  EXPECT_TRUE(shows("Target \u00b7 5 Mar 2027"));
  tapLabel("button", "Add goal");
  ASSERT_TRUE(until([&] { return bodies("POST", "/api/v1/goals").size() == 2; }));
  EXPECT_EQ(bodies("POST", "/api/v1/goals")[1], json::parse(R"({"goal": "UPSC", "examDate": "2027-03-05"})"));
}

TEST_F(GoalsTest, TheFormStartsOnTheStudentsOwnGoal) {
  struct Case {
    const char* profile;
    const char* preset;
  } cases[] = {{"K\u201312 subjects", "K\u201312 subjects"}, {" NEET ", "NEET"}, {"General notes", "JEE"}};
  // The cases are a name that matches as it stands, one with spaces around it, and one that is no
  // preset and falls back to JEE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    fake.on("GET /api/v1/goals", 200, R"([{"id": 1, "goal": "Physics"}])");
    // The profile's goal has to be there before the form opens, as the form's first choice comes
    // from it.
    state.profileGoal = c.profile;
    open();
    openForm(false);
    EXPECT_TRUE(has("chip selected", c.preset)) << root->semanticDump();
    EXPECT_EQ(all("chip selected").size(), 2u) << "the mode chip and one preset";
  }
}

TEST_F(GoalsTest, AChipMovesToItsNewLookOver140Ms) {
  fake.on("GET /api/v1/goals", 200, "[]");
  open();
  ASSERT_TRUE(until([&] { return shows("No goals yet \u2014 add your first one below."); }));
  openForm(false);
  // Reads the fill from the box behind the node, not from pixels. A missing node gives colour 0.
  auto fill = [&](const std::string& role, const std::string& label) {
    auto n = test::find(*root, role, label);
    const ui::BoxProps* b = n && n->source ? ui::boxPropsOf(*n->source) : nullptr;
    return b ? b->decoration.color : ui::Color(0);
  };
  // Both colours are taken at rest, before the tap, to serve as the two ends of the change.
  ui::Color selected = fill("chip selected", "Pick a preset"), plain = fill("chip", "Build a custom plan");
  ASSERT_NE(selected, plain);
  tapLabel("chip", "Build a custom plan");
  // The role changes at once while the fill still has its old colour.
  EXPECT_EQ(fill("chip selected", "Build a custom plan"), plain) << "no jump";
  // Half of the 140 ms, where the fill must be neither of the two colours.
  clock.advance(async::Millis(70));
  root->flush();
  EXPECT_NE(fill("chip selected", "Build a custom plan"), plain);
  EXPECT_NE(fill("chip selected", "Build a custom plan"), selected);
  clock.advance(async::Millis(70));
  root->flush();
  EXPECT_EQ(fill("chip selected", "Build a custom plan"), selected);
  EXPECT_EQ(fill("chip", "Pick a preset"), plain);
}

TEST_F(GoalsTest, ThePastedTextFieldGrowsFromFourToEightLines) {
  fake.on("GET /api/v1/goals", 200, "[]");
  open();
  ASSERT_TRUE(until([&] { return shows("No goals yet \u2014 add your first one below."); }));
  openForm(true);
  // Joins the lines with breaks, so one line has none, and reads the height only after the flush
  // has laid the field out again.
  auto heightWith = [&](int lines) {
    std::string text = "line";
    for (int i = 1; i < lines; ++i) text += "\nline";
    field(1)->setText(text);
    root->flush();
    return root->nativeFields().placed().at(1).rect.height;
  };
  double one = heightWith(1), four = heightWith(4), six = heightWith(6), eight = heightWith(8), many = heightWith(30);
  EXPECT_DOUBLE_EQ(one, four) << "four lines at the least";
  EXPECT_GT(six, four);
  EXPECT_GT(eight, six);
  EXPECT_DOUBLE_EQ(many, eight) << "then it scrolls";
  // Six lines lie halfway between four and eight, so each line adds the same height, give or take
  // 1 for rounding.
  EXPECT_NEAR(six - four, (eight - four) / 2, 1);
  std::string paragraph;
  // 80 times 15 characters without a single line break, so the height can come only from wrapping.
  for (int i = 0; i < 80; ++i) paragraph += "wrapping words ";
  field(1)->setText(paragraph);
  root->flush();
  EXPECT_DOUBLE_EQ(root->nativeFields().placed().at(1).rect.height, eight) << "wrapped lines count too";
}

TEST_F(GoalsTest, TheFocusedFieldHasAnAccentBorder) {
  fake.on("GET /api/v1/goals", 200, "[]");
  open();
  ASSERT_TRUE(until([&] { return shows("No goals yet \u2014 add your first one below."); }));
  openForm(true);
  // The frame's left edge, halfway down each field.
  auto edges = [&] {
    // Renders anew on each call, so the colours belong to the state after the last flush.
    auto img = root->render();
    std::vector<uint32_t> out;
    for (const auto& f : root->nativeFields().placed())
      out.push_back(img->pixel(int(f.rect.x), int(f.rect.y + f.rect.height / 2)) | 0xFF000000u);
    return out;
  };
  auto near = [](uint32_t a, ui::Color b) {
    // Compares blue, green and red and leaves alpha out. A difference of up to 40 per channel
    // passes, which allows for a blended edge.
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xFF) - int((b.argb >> shift) & 0xFF)) > 40) return false;
    return true;
  };
  std::vector<uint32_t> before = edges();
  ASSERT_EQ(before.size(), 2u);
  field(1)->setFocused(true);
  root->flush();
  std::vector<uint32_t> focused = edges();
  EXPECT_EQ(focused[0], before[0]) << "the other field keeps its border";
  EXPECT_TRUE(near(focused[1], app::lightPalette.accent)) << std::hex << focused[1];
  EXPECT_FALSE(near(before[1], app::lightPalette.accent)) << std::hex << before[1];
  field(1)->setFocused(false);
  root->flush();
  EXPECT_EQ(edges()[1], before[1]);
}

// A guest's goals cannot be saved: the window says so first, with no form to fill in before.
TEST_F(GoalsTest, AGuestIsAskedToSignInBeforeAnyForm) {
  // Signing out comes before the window opens, so the first thing it shows is already the guest's
  // view.
  signOut();
  fake.on("GET /api/v1/goals", 200, "[]");
  open();
  ASSERT_TRUE(until([&] { return has("button", "Sign in with Google"); }));
  EXPECT_TRUE(has("heading", "Sign in to continue"));
  EXPECT_FALSE(has("button", "+ Add a goal"));
  EXPECT_FALSE(has("form", "New goal"));
  tapLabel("button", "Sign in with Google");
  EXPECT_EQ(signIns, 1);
  EXPECT_EQ(fake.count("POST /api/v1/goals"), 0u);
}

// A signed-in student whose sign-in cannot get through reads offline, with a retry, not an error.
TEST_F(GoalsTest, ASignInThatCannotConnectShowsOfflineWithARetry) {
  googleUnreachable();
  open();
  // Waits for the loading to end as well as for the text, so that the retry starts from a finished
  // attempt.
  ASSERT_TRUE(until([&] { return !state.goalsLoading && shows("You're offline"); })) << root->semanticDump();
  EXPECT_TRUE(shows("Check your connection and try again."));
  EXPECT_FALSE(shows("Something went wrong"));
  ASSERT_TRUE(has("button", "Try again"));
  tapLabel("button", "Try again");
  // Checked without a wait in between: the tap itself must start the loading.
  EXPECT_TRUE(state.goalsLoading) << "a retry signs in again at once";
  EXPECT_TRUE(until([&] { return !state.goalsLoading && shows("You're offline"); }));
}

// A fake curriculum builder on the product web service, reached through the engine.
struct CustomPlanTest : GoalsTest {
  CustomPlanTest() {
    // Stands in for the sign-in service's token exchange.
    google.http().Post("/token", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id_token":"idt"})", "application/json");
    });
    web.http().Post("/curriculum", [&](const httplib::Request& req, httplib::Response& res) {
      // Recorded so that a test can read the request's body through web.seen().
      web.record(req);
      res.set_content(R"({"courseId": 77, "title": "Organic", "chapters": 3})", "application/json");
    });
    // Both servers get their handlers before they start and start before their addresses are used.
    google.start();
    web.start();
    ::setenv("PLUMO_GOOGLE_TOKEN_URL", (google.url() + "/token").c_str(), 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_ID", "cid", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_SECRET", "csecret", 1);
    // The stored refresh token and the account token saved next give the engine a signed-in
    // student.
    std::ofstream(app::test::deskTokenDir() + "/google_refresh.json") << R"({"refresh_token":"rt"})";
    app::authSaveToken(plumo::test::liveJwt("account"));
    bases = app::serviceBases();
    // Only the first base moves to the fake builder. The other two are passed on unchanged, so
    // goals still reach the fake learning service.
    app::setServiceBases({web.url(), bases.tutorService, bases.learningService});
    fake.on("GET /api/v1/goals", 200, "[]");
    fake.on("POST /api/v1/goals", 200, R"({"id": 6, "goal": "Organic"})");
    fake.on("GET /api/v1/courses", 200, "[]");
  }
  ~CustomPlanTest() override {
    // The bases are set for the whole process, so without this a later test would call a builder
    // that is gone.
    app::setServiceBases(bases);
    ::unsetenv("PLUMO_GOOGLE_CLIENT_ID");
    ::unsetenv("PLUMO_GOOGLE_CLIENT_SECRET");
  }
  void typeName(const std::string& name) {
    field(0)->setText(name);
    root->flush();
  }
  // A disabled button has the role "button disabled", so finding the plain role means that it can
  // be pressed.
  bool buildEnabled() { return has("button", "Build with Ruvo"); }
  plumo::test::FakeServer google, web;
  app::ServiceBases bases;
};

TEST_F(CustomPlanTest, ABuildCreatesTheGoalBuildsItsCourseAndMakesItPrimary) {
  fake.on("PATCH /api/v1/goals/6", 200, R"({"id": 6, "goal": "Organic", "isPrimary": true, "courseId": 77})");
  open();
  openForm(true);
  EXPECT_FALSE(buildEnabled());
  // The spaces around the name are dropped: both the new goal and the builder get "Organic".
  typeName("  Organic  ");
  EXPECT_FALSE(buildEnabled()) << "no source yet";
  field(1)->setText("Alkanes, alkenes, alkynes");
  root->flush();
  ASSERT_TRUE(buildEnabled());
  tapLabel("button", "Build with Ruvo");
  // planBuilding is also false before a build begins. The add button, hidden while the form is
  // open, shows that this one has finished.
  ASSERT_TRUE(until([&] { return !state.planBuilding && has("button", "+ Add a goal"); })) << state.planBuildError.value_or("");
  EXPECT_EQ(bodies("POST", "/api/v1/goals").at(0), json::parse(R"({"goal": "Organic"})"));
  ASSERT_EQ(web.seen().size(), 1u);
  json sent = json::parse(web.seen()[0].body);
  EXPECT_EQ(sent["goal"], "Organic");
  EXPECT_EQ(sent["source"], "Alkanes, alkenes, alkynes");
  // One PATCH carries both changes, and its course is the 77 that the builder answered.
  EXPECT_EQ(bodies("PATCH", "/api/v1/goals/6").at(0), json::parse(R"({"isPrimary": true, "courseId": 77})"));
}

TEST_F(CustomPlanTest, ARetryAfterAFailedPatchBuildsForTheSameGoal) {
  // Two replies for one route are used in turn: the first PATCH fails and the second succeeds.
  fake.on("PATCH /api/v1/goals/6", 500, R"({"error": "patch failed"})");
  fake.on("PATCH /api/v1/goals/6", 200, R"({"id": 6, "goal": "Organic", "isPrimary": true, "courseId": 77})");
  open();
  openForm(true);
  typeName("Organic");
  field(1)->setText("chapters");
  root->flush();
  tapLabel("button", "Build with Ruvo");
  ASSERT_TRUE(until([&] { return shows("patch failed"); }));
  EXPECT_EQ(field(0)->text(), "Organic") << "the form keeps what was typed";
  tapLabel("button", "Build with Ruvo");
  ASSERT_TRUE(until([&] { return !state.planBuilding && has("button", "+ Add a goal"); })) << state.planBuildError.value_or("");
  // The first attempt had already created goal 6. The retry keeps it and repeats the build and the
  // PATCH, hence one POST but two of each of the others.
  EXPECT_EQ(fake.count("POST /api/v1/goals"), 1u) << "one goal";
  EXPECT_EQ(fake.count("PATCH /api/v1/goals/6"), 2u);
  EXPECT_EQ(web.seen().size(), 2u);
}

TEST_F(CustomPlanTest, AFileIsSentWithItsTypeAndWithoutThePastedText) {
  fake.on("PATCH /api/v1/goals/6", 200, R"({"id": 6, "goal": "Organic", "isPrimary": true, "courseId": 77})");
  open();
  openForm(true);
  typeName("Organic");
  field(1)->setText("pasted before the switch");
  root->flush();
  tapLabel("chip", "Upload file");
  EXPECT_FALSE(buildEnabled()) << "no file yet";
  // 1025 bytes are one more than a kilobyte and read as 2 KB, so sizes round up. The capital
  // letters in the file's ending must not matter for its type.
  file = app::PickedFile{"photo.JPEG", std::vector<uint8_t>(1025, 0x41), false};
  tapLabel("button", "Choose a PDF or image");
  EXPECT_EQ(extensions, (std::vector<std::string>{"pdf", "png", "jpg", "jpeg", "webp"}));
  ASSERT_TRUE(has("file", "photo.JPEG  \u00b7  2 KB"));
  tapLabel("button", "Build with Ruvo");
  ASSERT_TRUE(until([&] { return !web.seen().empty(); }));
  json sent = json::parse(web.seen()[0].body);
  EXPECT_EQ(sent["source"], "");
  EXPECT_EQ(sent["fileMime"], "image/jpeg");
  // Lets the build finish before the fixture takes the servers and the window away.
  EXPECT_TRUE(until([&] { return !state.planBuilding; }));
}

TEST_F(CustomPlanTest, AFileOverTheLimitIsNotKept) {
  open();
  openForm(true);
  tapLabel("chip", "Upload file");
  // The last field marks the file as over the limit, and no bytes come with it.
  file = app::PickedFile{"big.pdf", {}, true};
  tapLabel("button", "Choose a PDF or image");
  EXPECT_TRUE(shows("That file is over 20 MB."));
  EXPECT_TRUE(has("button", "Choose a PDF or image")) << "nothing stored";
  file.reset();  // a cancelled dialog changes nothing
  tapLabel("button", "Choose a PDF or image");
  EXPECT_TRUE(has("button", "Choose a PDF or image"));
}

// ---- availability ----

TEST_F(GoalsTest, TheSheetSendsBackWhatItWasGivenAndKeepsAwayDaysSorted) {
  test::ScopedZone zone("Asia/Kolkata");
  clock.setEpochStart(1'804'152'600'000.0);  // 2027-03-04 15:00
  fake.on("GET /api/v1/goals", 200, R"([{"id": 1, "goal": "JEE", "weekdayMins": 45, "weekendMins": 120}])");
  fake.on("PATCH /api/v1/goals/1", 200, R"({"id": 1, "goal": "JEE"})");
  open();
  ASSERT_TRUE(until([&] { return has("goal", "JEE"); }));
  tapLabel("button", "45 min weekdays \u00b7 2 h weekends");
  EXPECT_TRUE(shows("On a weekday"));
  EXPECT_TRUE(has("chip selected", "2 h")) << "the weekend's two hours";
  // 45 minutes match no chip, so the weekday row shows none selected. The value is still kept and
  // goes back unchanged on saving.
  EXPECT_EQ(all("chip selected").size(), 1u) << "45 is no option";
  // The same day twice and then an earlier one: the list must drop the repeat and put 20 March
  // first.
  for (CivilDate d : {CivilDate{2027, 4, 2}, CivilDate{2027, 4, 2}, CivilDate{2027, 3, 20}}) {
    picked = d;
    tapLabel("button", "+ Add a day");
  }
  ASSERT_EQ(asked.size(), 3u);
  // Away days start today, where an exam date may be as early as yesterday, and end on 1 January
  // three years on.
  EXPECT_EQ(asked[0].first, (CivilDate{2027, 3, 4}));
  EXPECT_EQ(asked[0].last, (CivilDate{2030, 1, 1}));
  auto away = all("away day");
  ASSERT_EQ(away.size(), 2u);
  EXPECT_EQ(away[0].label, "20 Mar 2027");
  tapLabel("button", "Save");
  ASSERT_TRUE(until([&] { return !bodies("PATCH", "/api/v1/goals/1").empty(); }));
  EXPECT_EQ(bodies("PATCH", "/api/v1/goals/1")[0],
            json::parse(R"({"weekdayMins": 45, "weekendMins": 120, "blackouts": ["2027-03-20", "2027-04-02"]})"));
  EXPECT_FALSE(shows("On a weekday")) << "the sheet closed";
}

// ---- analytics ----

struct AnalyticsTest : GoalWindow {
  // The goal handed over has an id and a name but no course. The course comes from the entry in
  // state.goals, so a test that needs one fills that in first.
  ui::UiRoot& open(int64_t id, std::string name = "JEE") {
    app::DremaGoal g;
    g.id = id;
    g.goal = std::move(name);
    return show(goalAnalyticsOverlay({.state = &state, .goal = g, .onBuildPlan = [this] { ++builds; }}));
  }
  int builds = 0;
};

TEST_F(AnalyticsTest, ReadinessSubjectsAndTheMissingPace) {
  state.goals = {app::DremaGoal{1, "JEE", 3, std::nullopt, true, 0, 0, {}}};
  fake.on("GET /api/v1/courses", 200, "[]");
  fake.on("GET /api/v1/courses/3/dashboard", 200,
          R"({"courseId": 3, "examType": "JEE", "daysToExam": 0,
              "subjects": [{"subject": "A", "completed": 5, "total": 10}, {"subject": "B", "completed": 0, "total": 0}],
              "levels": [{"subject": "A", "level": " Advanced"}]})");
  fake.on("GET /api/v1/goals/1/pace", 404, R"({"error": "no plan"})");
  open(1);
  ASSERT_TRUE(until([&] { return shows("38%"); }));
  // Zero days to the exam already read as passed.
  EXPECT_TRUE(shows("exam passed"));
  EXPECT_TRUE(has("subject", "A"));
  EXPECT_TRUE(shows(" Advanced"));
  // The pace has a request of its own, so the readiness can be on screen while this is still
  // loading.
  ASSERT_TRUE(until([&] { return !state.paceLoading; }));
  // A 404 means that the goal has no plan yet, and the window offers to build one.
  EXPECT_TRUE(has("no pace", "No pace to show"));
  tapLabel("button", "Build my plan");
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(shows("Take a quick placement check so Ruvo can pitch each subject right."));
}

TEST_F(AnalyticsTest, APaceShowsItsCardWithTheExamDateFixed) {
  state.goals = {app::DremaGoal{1, "JEE", 3, std::nullopt, true, 0, 0, {}}};
  fake.on("GET /api/v1/courses", 200, "[]");
  fake.on("GET /api/v1/courses/3/dashboard", 200, R"({"courseId": 3, "examType": "JEE", "completed": 3, "total": 8})");
  fake.on("GET /api/v1/goals/1/pace", 200, R"({"verdict": "behind", "spareDays": -10, "historyDays": 30})");
  open(1);
  // The disabled button shows that for this exam a later date is not offered as a way to catch up.
  ASSERT_TRUE(until([&] { return has("button disabled", "A later exam date \u2014 not yours to move"); }));
  EXPECT_FALSE(has("no pace", "No pace to show"));
  // The dashboard names no subjects here, so the figure is 3 of 8, or 37.5%, rounded to 38%.
  EXPECT_TRUE(shows("38%"));
  EXPECT_TRUE(shows("Take the placement check to see where you stand in each subject."));
}

TEST_F(AnalyticsTest, AGoalWithoutACourseHasNothingToMeasure) {
  state.goals = {app::DremaGoal{1, "Chess", std::nullopt, std::nullopt, true, 0, 0, {}}};
  fake.on("GET /api/v1/courses", 200, "[]");
  fake.on("GET /api/v1/goals/1/pace", 404, R"({"error": "no plan"})");
  open(1, "Chess");
  ASSERT_TRUE(until([&] { return shows("No progress to show yet"); }));
}

// Progress that could not be fetched is not "nothing to measure".
TEST_F(AnalyticsTest, ASignInThatCannotConnectShowsOfflineWithARetry) {
  state.goals = {app::DremaGoal{1, "JEE", 3, std::nullopt, true, 0, 0, {}}};
  fake.on("GET /api/v1/goals/1/pace", 404, R"({"error": "no plan"})");
  googleUnreachable();
  open(1);
  ASSERT_TRUE(until([&] { return !state.goalDashboardsLoading && shows("You're offline"); })) << root->semanticDump();
  EXPECT_FALSE(shows("No progress to show yet"));
  ASSERT_TRUE(has("button", "Try again"));
  tapLabel("button", "Try again");
  EXPECT_TRUE(state.goalDashboardsLoading) << "a retry fetches again at once";
  EXPECT_TRUE(until([&] { return !state.goalDashboardsLoading && shows("You're offline"); }));
}

TEST_F(AnalyticsTest, APaceAskedForWhileAnotherGoalsLoadsIsLoadedAfterIt) {
  // The third field holds the reply back until release(), which keeps the first goal's pace
  // loading.
  fake.on("GET /api/v1/goals/1/pace", Reply{200, R"({"verdict": "ahead"})", true, false, {}});
  fake.on("GET /api/v1/goals/2/pace", 200, R"({"verdict": "behind", "spareDays": -10})");
  fake.on("GET /api/v1/courses", 200, "[]");
  auto first = state.loadPace(1);
  // Makes sure that the first request has reached the server before the second goal's window
  // opens.
  ASSERT_TRUE(fake.waitHeld(1));
  open(2);
  // The second goal's request waits its turn and is not sent alongside the first.
  EXPECT_EQ(fake.count("GET /api/v1/goals/2/pace"), 0u);
  fake.release();
  ASSERT_TRUE(until([&] { return state.paceByGoal.count(2) == 1; }));
  EXPECT_EQ(state.paceByGoal.at(2).verdict, "behind");
  EXPECT_TRUE(first.done());
}

// ---- plan proposal ----

struct ProposalTest : GoalWindow {
  // The goal is always number 4; its course and the declared coverage are optional, and either can
  // be missing.
  ui::UiRoot& open(std::optional<int64_t> course, DeclaredCoverage* coverage = nullptr) {
    app::DremaGoal g;
    g.id = 4;
    g.goal = "NEET";
    g.courseId = course;
    return show(planProposalOverlay({.state = &state,
                                     .goal = g,
                                     .coverage = coverage,
                                     .onAccepted = [this] { ++accepted; },
                                     .onSetTime = [this] { ++setTime; }}));
  }
  // Builds the planner's reply. Its days count up from 1 January 2027, so `days` must not go past
  // 31, and each has two blocks on the same topic. With `i` at 8 the date ends in 09, and at 9 in
  // 10.
  static std::string plan(int runway, int reserve, int days, int unscheduled = 0) {
    json p = {{"examDate", "2027-05-02"}, {"newMaterialEnds", "2027-04-01"}, {"runwayDays", runway},
              {"revisionReserveDays", reserve}, {"weeklyTargetTopics", 6}, {"scheduledTopics", 40},
              {"unscheduledTopics", unscheduled}, {"days", json::array()}};
    for (int i = 0; i < days; ++i)
      p["days"].push_back({{"date", "2027-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)},
                           {"blocks", {{{"title", "Optics"}, {"estMins", 30}}, {{"title", "Optics"}, {"estMins", 15}}}}});
    return p.dump();
  }
  int accepted = 0, setTime = 0;
};

TEST_F(ProposalTest, AGoalWithoutACourseDeclaresNothing) {
  fake.on("POST /api/v1/goals/4/plan/preview", 200, plan(30, 40, 3));
  open(std::nullopt);
  ASSERT_TRUE(until([&] { return all("day").size() == 3; }));
  EXPECT_EQ(bodies("POST", "/api/v1/goals/4/plan/preview").at(0), json::parse(R"({"declared": {}})"));
  // A reserve of 40 days is longer than the runway of 30, which leaves no room for new material.
  EXPECT_TRUE(has("phase bar", "all revision"));
  EXPECT_TRUE(has("key", "40 days revision + mocks"));
  EXPECT_TRUE(has("figure", "40 days held back"));
  EXPECT_FALSE(shows("0 topics don't fit"));
  // The two Optics blocks of 30 and 15 minutes become one entry of 45.
  EXPECT_EQ(all("day")[0].label, "2027-01-01 | Optics | 45m");
}

TEST_F(ProposalTest, TheSeedComesFromTheDeclaredCoverageAndStartingGoesOn) {
  DeclaredCoverage coverage;
  // Loading finishes before the levels are set, so it cannot replace them.
  app::test::run(coverage.load());
  coverage.setLevel(9, 101, DeclaredLevel::solid);
  // Belongs to another course, so it must not appear in the plan request for course 9.
  coverage.setLevel(8, 555, DeclaredLevel::studiedOnce);
  fake.on("POST /api/v1/goals/4/plan/preview", 200, plan(0, 0, 20, 12));
  fake.on("POST /api/v1/goals/4/plan", 200, plan(0, 0, 20, 12));
  fake.on("GET /api/v1/goals/4/plan/today", 200, R"({"date": "2027-01-01", "blocks": []})");
  open(9, &coverage);
  // The reply has 20 days, and the window shows the first seven.
  ASSERT_TRUE(until([&] { return all("day").size() == 7; }));
  EXPECT_EQ(bodies("POST", "/api/v1/goals/4/plan/preview").at(0), json::parse(R"({"declared": {"101": 2}})"));
  // With runway and reserve both 0 nothing is held back for revision, so the bar shows new
  // material alone.
  EXPECT_TRUE(has("phase bar", "all new material"));
  EXPECT_TRUE(has("shortfall", "12 topics don't fit"));
  tapLabel("button", "More hours");
  EXPECT_EQ(setTime, 1);
  tapLabel("button", "Start this plan");
  ASSERT_TRUE(until([&] { return accepted == 1; }));
  EXPECT_EQ(bodies("POST", "/api/v1/goals/4/plan").at(0), json::parse(R"({"declared": {"101": 2}})"));
  // Starting the plan also fetches today's part of it, once.
  EXPECT_EQ(fake.count("GET /api/v1/goals/4/plan/today"), 1u);
}

// The shell hands the window a new element on every rebuild, also while a start runs.
TEST_F(ProposalTest, AStartOutlivesTheElementItBeganWith) {
  fake.on("POST /api/v1/goals/4/plan/preview", 200, plan(10, 2, 1));
  fake.on("POST /api/v1/goals/4/plan", Reply{200, plan(10, 2, 1), true, false, {}});
  fake.on("GET /api/v1/goals/4/plan/today", 200, R"({"date": "2027-01-01", "blocks": []})");
  open(std::nullopt);
  ASSERT_TRUE(until([&] { return has("button", "Start this plan"); }));
  tapLabel("button", "Start this plan");
  // The start is now under way on the server, and its reply is held while the element is replaced.
  ASSERT_TRUE(fake.waitHeld(1));
  for (int i = 0; i < 3; ++i) {
    app::DremaGoal g;
    g.id = 4;
    g.goal = "NEET";
    // The same goal in a new element: the running start has to carry over, and its end must call
    // onAccepted once.
    root->setContent(planProposalOverlay({.state = &state, .goal = g, .onAccepted = [this] { ++accepted; }}));
    root->flush();
  }
  fake.release();
  ASSERT_TRUE(until([&] { return accepted == 1; }));
  // None of the three rebuilds may send the start again.
  EXPECT_EQ(fake.count("POST /api/v1/goals/4/plan"), 1u);
}

TEST_F(ProposalTest, AFailedPreviewOffersARetryAndTheTime) {
  // The first preview fails and the second succeeds, so the retry has something to show.
  fake.on("POST /api/v1/goals/4/plan/preview", 500, R"({"error": "planner down"})");
  fake.on("POST /api/v1/goals/4/plan/preview", 200, plan(10, 2, 1));
  open(std::nullopt);
  ASSERT_TRUE(until([&] { return shows("planner down"); }));
  EXPECT_TRUE(shows("No plan can be built yet"));
  tapLabel("button", "Set my time");
  EXPECT_EQ(setTime, 1);
  tapLabel("button", "Try again");
  ASSERT_TRUE(until([&] { return all("day").size() == 1; }));
  // 10 days of runway with 2 held back leave room for both phases.
  EXPECT_TRUE(has("phase bar", "new material then revision"));
}

}  // namespace
}  // namespace plumo::desk
