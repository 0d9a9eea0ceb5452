// A lesson as a student meets it, against the fake learning service (the lesson's own routes and a
// root-relative figure over the recorded replies) and the fake tutor service: opened from the desk's
// plan, its figure drawn from the service's origin, asked about with its picture, marked done by a
// screen reader's press without minimising the window, and the tutor out of reach in plain words.
#include <glib.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/journeys/chat_journey.h"
#include "tests/journeys/desk_journey.h"

// After gtest: Xlib's macros would rename gtest's own names.
#include <X11/Xlib.h>

namespace plumo::journey {
namespace {

constexpr const char* kFirst = "Heat flows from the hot body to the cold one until both are equally warm.";
constexpr const char* kSecond = "Temperature tells how warm a body is; heat is the energy that moves.";
constexpr uint32_t kFigureRed = 0xFFDC2828;  // the figure's field (lesson_figure.png)

// Hears every window's request to be minimised (a client message to the root, as a window manager
// would) on a connection of its own.
class MinimiseWatch {
 public:
  explicit MinimiseWatch(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    changeState_ = XInternAtom(d_, "WM_CHANGE_STATE", False);
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    XSync(d_, False);
  }
  ~MinimiseWatch() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  // The requests heard within `limit` (all of them once one came, or none).
  int heard(std::chrono::milliseconds limit) {
    int n = 0;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end && n == 0;) {
      XSync(d_, False);
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        n += e.type == ClientMessage && e.xclient.message_type == changeState_;
      }
      if (n == 0) std::this_thread::sleep_for(50ms);
    }
    return n;
  }

 private:
  Display* d_ = nullptr;
  Atom changeState_ = None;
};

bool rawError(const Node& n) {
  for (const std::string* t : {&n.name, &n.text})
    if (t->rfind("ERR:", 0) == 0 || t->find("transport error") != std::string::npos ||
        t->find("could not connect") != std::string::npos)
      return true;
  return false;
}

class LessonJourney : public ChatJourney {
 protected:
  void SetUp() override {
    ChatJourney::SetUp();
    std::string why;
    ASSERT_TRUE(service.start(home + "/fake-drema.log", why, {PLUMO_LESSON_FIXTURES})) << why;
  }
  void TearDown() override {
    ChatJourney::TearDown();
    service.stop();
  }
  Env lessonServices() const {
    return {{"PLUMO_TUTOR_URL", tutor.url()},
            {"PLUMO_DREMA_URL", service.url()},
            {"PLUMO_GOOGLE_TOKEN_URL", service.url() + "/token"},
            {"PLUMO_GOOGLE_CLIENT_ID", "journey-client"}};
  }
  // A returning Google student's desk, on to the lesson in today's plan.
  void openLesson() {
    seedAccount(dataDir, {"token.json", "google_refresh.json"});
    launch({}, lessonServices());
    tap([](const Node& n) { return n.name == "Heat and temperature" && n.has("click"); }, "today's lesson on the desk",
        40s);
    need(named("push button", "Mark as done"), "the lesson's Mark as done", 30s);
  }
  // The figure's box on screen: between the two paragraphs, as wide as the first.
  struct Box {
    int x, y, width, height;
  };
  Box figureBox() {
    Node first = need(anyNamed(kFirst), "the lesson's first paragraph");
    Node second = need(anyNamed(kSecond), "the paragraph after the figure");
    return {first.x, first.y + first.height, first.width, second.y - (first.y + first.height)};
  }
  // The share of the figure's box in its red, once the picture has come (or 0 when it never did).
  double figureRedShare(const Box& b) {
    double share = 0;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end && share < 0.3;) {
      Shot s = settledShot("lesson figure");
      share = double(pixelsNear(s, b.x - s.x, b.y - s.y, b.width, b.height, kFigureRed)) / (b.width * b.height);
      if (share < 0.3) std::this_thread::sleep_for(300ms);
    }
    return share;
  }

  FakeDremaProcess service;
};

TEST_F(LessonJourney, OpenedFromTheDeskItsRootRelativeFigureShowsAndAReaderMarksItDone) {
  openLesson();
  const Box figure = figureBox();
  ASSERT_GT(figure.height, 100) << "no room between the paragraphs for the figure";
  EXPECT_GT(figureRedShare(figure), 0.3) << "the figure's pixels never showed (the grey placeholder stays)";
  EXPECT_EQ(service.countOnce("GET /media/heat.png", 1), 1u);

  MinimiseWatch watch(desktop->display());
  ASSERT_TRUE(watch.ok());
  // The watch hears a minimise: the window's own Minimise, pressed by the reader.
  ASSERT_TRUE(a11y->act(named("push button", "Minimise"), "click"));
  ASSERT_EQ(watch.heard(5s), 1);

  ASSERT_TRUE(a11y->act(named("push button", "Mark as done"), "click")) << "no click action on Mark as done";
  need(anyNamed("Completed"), "the lesson marked completed");
  EXPECT_EQ(service.countOnce("POST /api/v1/courses/7/items/42/complete", 1), 1u);
  EXPECT_EQ(watch.heard(1s), 0) << "the reader's press minimised the window";
  settledShot("completed");
}

TEST_F(LessonJourney, AskingAboutAFigureWithoutACaptionSendsItsPictureAsPng) {
  openLesson();
  const Box figure = figureBox();
  ASSERT_GT(figureRedShare(figure), 0.3);
  tap(named("push button", "Ruvo"), "the lesson's tutor button");
  tap(named("push button", "Talk to Ruvo"), "the tutor panel's call control");
  need(named("push button", "End call"), "the tutor connected", 30s);
  hands->tap(figure.x + figure.width / 2, figure.y + figure.height / 2);

  std::optional<nlohmann::json> sent;
  tutor.waitFor(
      [&](const std::vector<std::string>& all) {
        for (const auto& p : all) {
          if (p.rfind("ctx:", 0) != 0 || p.find("selected a figure") == std::string::npos) continue;
          sent = nlohmann::json::parse(p.substr(4), nullptr, false);
          return true;
        }
        return false;
      },
      20s);
  ASSERT_TRUE(sent && sent->is_object()) << "no figure context reached the tutor";
  ASSERT_TRUE(sent->contains("image")) << sent->dump();
  gsize length = 0;
  guchar* bytes = g_base64_decode((*sent)["image"].get<std::string>().c_str(), &length);
  const std::string png = home + "/sent-figure.png";
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes), std::streamsize(length));
  g_free(bytes);
  Shot picture;
  ASSERT_TRUE(readPng(png, picture)) << "the image member is not a PNG";
  const double red = double(pixelsNear(picture, 0, 0, picture.width, picture.height, kFigureRed)) /
                     (picture.width * picture.height);
  EXPECT_GT(red, 0.3) << "the picture sent is not the figure shown";
}

TEST_F(LessonJourney, RestingThePointerOnAPassageOffersAskAboutThisWhichSendsThePassage) {
  openLesson();
  EXPECT_FALSE(a11y->waitFor(named("push button", "Ask about this"), 1s)) << "the action shows with no pointer on the text";
  Node first = need(anyNamed(kFirst), "the lesson's first paragraph");
  hands->move(first.x + first.width / 3, first.centreY());
  Node ask = need(named("push button", "Ask about this"), "the passage's Ask about this");
  EXPECT_GE(ask.y, first.y) << "the action is not over the passage";
  settledShot("ask about this");
  hands->tap(ask.x + ask.width / 2, ask.centreY());
  const bool sent = tutor.waitFor(
      [&](const std::vector<std::string>& all) {
        for (const auto& p : all)
          if (p.find("asking about this passage") != std::string::npos && p.find(kFirst) != std::string::npos) return true;
        return false;
      },
      30s);
  EXPECT_TRUE(sent) << "the passage never reached the tutor";
}

TEST_F(LessonJourney, WithTheTutorServiceStoppedTheLessonsPanelSaysItCouldNotReachRuvo) {
  tutor.stop();
  openLesson();
  tap(named("push button", "Ruvo"), "the lesson's tutor button");
  tap(named("push button", "Talk to Ruvo"), "the tutor panel's call control");
  need(anyNamed("Couldn't reach Ruvo"), "the tutor panel's status", 30s);
  shot("lesson panel unreachable");
  EXPECT_FALSE(a11y->waitFor(rawError, 1s)) << "a raw transport error is on screen";
  need(named("push button", "Talk to Ruvo"), "the call control, usable again");
}

}  // namespace
}  // namespace plumo::journey
