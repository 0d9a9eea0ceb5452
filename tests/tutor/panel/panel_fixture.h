// A headless root on the fake clock with a stand-in hub for the tutor panel: the test sets what
// the hub holds, notifies, and reads what the panel called.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "tutor/panel/ai_panel.h"
#include "base/async/fake_scheduler.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/root.h"

namespace plumo::tutor::test {

inline app::ChatMessage said(std::string text, bool user) {
  app::ChatMessage m;
  m.text = std::move(text);
  m.isUser = user;
  return m;
}

struct FakeHub {
  PanelView view;
  std::vector<app::ChatMessage> chat;
  double inset = 0;
  std::map<int, std::function<void()>> listeners;
  int nextListener = 1;
  // Calls the panel made, in order ("send hello", "answer 2", "toggleMic", ...).
  std::vector<std::string> calls;
  std::vector<double> heights;
  // Connect attempts wait on this until the test resolves it.
  std::vector<async::Completer<bool>> connects;

  void notify() {
    auto copy = listeners;
    for (auto& [id, l] : copy) l();
  }

  PanelHub hub() {
    PanelHub h;
    h.read = [this] {
      PanelView v = view;
      v.chat = &chat;
      return v;
    };
    h.listen = [this](std::function<void()> l) {
      int id = nextListener++;
      listeners[id] = std::move(l);
      return [this, id] { listeners.erase(id); };
    };
    h.connectAwait = [this](bool greet) {
      calls.push_back(greet ? "connect greet" : "connect");
      auto [task, done] = async::makePending<bool>();
      connects.push_back(done);
      return std::move(task);
    };
    h.disconnect = [this] { calls.push_back("disconnect"); };
    h.sendText = [this](std::string t) { calls.push_back("send " + t); };
    h.toggleMic = [this] { calls.push_back("toggleMic"); };
    h.answerPrompt = [this](int i) { calls.push_back("answer " + std::to_string(i)); };
    h.extendTurn = [this] { calls.push_back("extendTurn"); };
    h.cycleReplyMode = [this] { calls.push_back("cycleReplyMode"); };
    h.whiteboardInset = [this](bool, double) { return inset; };
    h.setPanelHeight = [this](double height) { heights.push_back(height); };
    return h;
  }
};

struct ScreenTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};

  // The screens go before the fakes they listen to.
  void TearDown() override {
    root.setContent(ui::box({}));
    settle();
  }

  // Shows `content` over the whole view; a later call with the same element types keeps their
  // states.
  void show(ui::El content, ui::Size view = {1280, 800}) {
    root.resize(view);
    root.setContent(app::plumoTheme(app::lightPalette,
                                    ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = {ui::fill(content)}})));
    settle();
  }
  // Runs what is due and lays out again.
  void settle(async::Millis d = async::Millis(0)) {
    clock.advance(d);
    root.flush();
  }
  std::optional<ui::SemanticNode> find(const std::string& role, const std::string& label = "") {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.role == role && (label.empty() || n.label == label)) return n;
    return std::nullopt;
  }
  bool shows(const std::string& role, const std::string& label = "") { return find(role, label).has_value(); }
  void tap(const std::string& role, const std::string& label) {
    auto n = find(role, label);
    ASSERT_TRUE(n) << role << " '" << label << "'\n" << root.semanticDump();
    ui::PointerEvent e;
    e.kind = ui::PointerKind::mouse;
    e.position = n->rect.center();
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    settle();
  }
};

}  // namespace plumo::tutor::test
