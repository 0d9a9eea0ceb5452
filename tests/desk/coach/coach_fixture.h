// The coach on a real state (real engine, fake clock) with the fake learning service and, when a
// test starts it, the fake tutor service: questions in the service's JSON, the overlay shown
// headless, and the bounded pumps the replies need.
#pragma once

#include <glib.h>

#include <chrono>
#include <thread>

#include "app/state/app_state.h"
#include "desk/coach/coach_overlay.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/app/state/ruvo_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/layout.h"
#include "canvas/painting/ink_program.h"
#include "ui/root.h"

namespace plumo::desk::test {

using Json = nlohmann::json;

// A multiple-choice question whose option `correct` carries the flag (-1: none does).
inline Json mcqJson(int64_t id, int correct = 1, const std::string& text = "Heat flows from the hot body to the cold one.") {
  Json options = Json::array();
  for (int i = 0; i < 4; ++i)
    options.push_back({{"label", std::string(1, char('A' + i))}, {"text", "option " + std::to_string(i)},
                       {"isCorrect", i == correct}});
  return {{"id", id}, {"subject", "Physics"}, {"topic", "Heat"}, {"questionText", text}, {"questionType", "MCQ"},
          {"options", options}};
}
inline Json typedJson(int64_t id) {
  return {{"id", id}, {"subject", "Physics"}, {"topic", "Heat"}, {"questionText", "Explain why."},
          {"questionType", "SUBJECTIVE"}, {"options", Json::array()}};
}
inline std::string gradeReply(int64_t id, int correctIndex, bool correct) {
  return Json{{"results", {{{"questionId", id}, {"correctIndex", correctIndex}, {"isCorrect", correct}}}}}.dump();
}

struct CoachTest : app::test::DeskTest {
  CoachTest() : rig(clock) {}
  ~CoachTest() override {
    root.reset();
    if (!tutorStarted_) return;
    state.ruvoDisconnect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = app::ruvoPollEvent();
      if (e && std::holds_alternative<bridge::RuvoDisconnected>(*e)) break;
      if (!e) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tutor.waitUntil([](const auto& calls) {
      return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.ended; });
    }, std::chrono::seconds(5));
  }

  // Runs init with the tutor at the fake (or `tutorUrl`); signed in to the learning service.
  void startTutor(std::optional<std::string> tutorUrl = std::nullopt) {
    app::ServiceBases b;
    b.webApi = refused.url();
    b.tutorService = tutorUrl ? *tutorUrl : "http://" + tutor.address();
    b.learningService = fake.url();
    app::setServiceBases(b);
    state.audio = std::make_unique<tutor::RuvoAudio>(clock, rig.deps(true));
    app::authClearToken();
    app::test::run(state.init(dir));
    state.dremaToken = plumo::test::liveJwt("u1");
    tutorStarted_ = true;
  }
  // The fake tutor holds the call open.
  void serveTutor() {
    plumo::test::FakeScript script;
    script.push_back(plumo::test::waitForMessages(SIZE_MAX));
    tutor.pushScript(std::move(script));
  }
  void connectTutor() {
    auto t = state.ruvoConnectAwait();
    ASSERT_TRUE(until([&] { return t.done(); }));
    ASSERT_TRUE(t.get());
  }
  std::vector<std::string> tutorPackets() {
    auto calls = tutor.calls();
    return calls.empty() ? std::vector<std::string>{} : app::test::tutorPackets(calls[0].messages);
  }
  size_t countPackets(const std::string& prefix) {
    size_t n = 0;
    for (const auto& p : tutorPackets()) n += p.rfind(prefix, 0) == 0;
    return n;
  }

  void serveQuestions(const Json& questions) { fake.on("GET /api/v1/questions", 200, Json{{"questions", questions}}.dump()); }

  ui::UiRoot& show(ui::Size size = {1280, 900}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(coachOverlay({.state = &state,
                                   .onClose = [this] { ++closed; },
                                   .onSignIn = [this](std::string subject, std::string topic) {
                                     signIns.push_back(subject + "/" + topic);
                                   },
                                   .onOpenTutor = [this] { ++tutorWindows; },
                                   .loadShader = shaderLoader}));
    root->flush();
    clock.runDue();
    root->flush();
    return *root;
  }
  void close() {
    root->setContent(ui::box({}));
    root->flush();
    root->flush();
  }
  // Drives replies, the event drain, due timers and frames until `done` holds (bounded).
  bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      while (g_main_context_iteration(g_main_context_default(), FALSE)) {
      }
      clock.runDue();
      if (tutorStarted_) state.drainRuvoEvents();
      if (root) root->flush();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool shows(const std::string& label) { return test::shows(*root, label); }
  bool tap(const std::string& role, const std::string& label) {
    auto n = test::find(*root, role, label);
    if (!n) return false;
    test::tap(*root, *n);
    return true;
  }
  // Taps the first node whose label begins with `prefix` (a chooser card: "Question 1, skipped").
  bool tapStartingWith(const std::string& prefix) {
    for (const auto& n : root->semantics())
      if (n.label.rfind(prefix, 0) == 0) {
        test::tap(*root, n);
        return true;
      }
    return false;
  }
  // The request bodies sent to a route, parsed.
  std::vector<Json> bodies(const std::string& route) {
    std::vector<Json> out;
    for (const auto& s : fake.log())
      if (s.method + " " + s.path == route) out.push_back(Json::parse(s.body.empty() ? "{}" : s.body));
    return out;
  }

  plumo::test::FakeTutor tutor;
  plumo::test::RefusedPort refused;
  plumo::test::FakeAudioRig rig;
  std::function<async::Task<std::shared_ptr<const canvas::InkProgram>>()> shaderLoader;  // empty: the real one
  std::unique_ptr<ui::UiRoot> root;
  int closed = 0, tutorWindows = 0;
  std::vector<std::string> signIns;  // "subject/topic" the shell was asked to reload with

 private:
  bool tutorStarted_ = false;
};

}  // namespace plumo::desk::test
