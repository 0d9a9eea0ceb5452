// What the chat journeys share: the fake tutor service beside the app, the environment that points
// the app at it (and the web API and learning service at a port where nothing answers), and the
// way from a fresh start to the conversations page and a typed question.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/journeys/fake_tutor_process.h"
#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {

class ChatJourney : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    std::string why;
    ASSERT_TRUE(tutor.start(home, why, closingMs)) << why;
  }
  void TearDown() override {
    Journey::TearDown();
    tutor.stop();
  }

  // Nothing answers on port 1: the web API and the learning service are out of reach at once.
  Env services() const {
    return {{"PLUMO_TUTOR_URL", tutor.url()}, {"PLUMO_WEB_API_URL", "http://127.0.0.1:1"},
            {"PLUMO_DREMA_URL", "http://127.0.0.1:1"}};
  }

  // A returning guest's fresh data directory, started on the desk.
  void openDesk() {
    plumo::xtest::seedReturningStudent(dataDir);
    launch({}, services());
  }
  // On from the desk's tutor avatar to chat mode's conversations page.
  void openChat() {
    openDesk();
    tap(named("push button", "Ruvo"), "the desk's tutor avatar");
    need(anyNamed("What's due today?"), "the conversations page's suggestions");
  }
  // The nodes named `name` once there are `n` of them (fewer when `limit` passes), top to bottom.
  std::vector<Node> nodesNamed(const std::string& name, size_t n, std::chrono::milliseconds limit = 20s) {
    std::vector<Node> found;
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      found.clear();
      for (const Node& node : a11y->read())
        if (node.name == name) found.push_back(node);
      if (found.size() >= n || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(200ms);
    }
    std::sort(found.begin(), found.end(), [](const Node& a, const Node& b) { return a.y < b.y; });
    return found;
  }

  // Types `words` into the composer and sends them.
  void ask(const std::string& words) {
    Node field = need([](const Node& n) { return n.role == "text" && n.width > 100; }, "the composer's field");
    hands->tap(field.centreX(), field.centreY());
    hands->type(words);
    need([&](const Node& n) { return n.role == "text" && n.text == words; }, "the composer holding \"" + words + "\"");
    tap(named("push button", "Send"), "the composer's Send");
  }

  // The packets the tutor got that are exactly `packet`, waited for up to `limit` until `n` came.
  size_t waitForPackets(const std::string& packet, size_t n, std::chrono::milliseconds limit = 20s) {
    tutor.waitFor([&](const std::vector<std::string>& all) { return std::count(all.begin(), all.end(), packet) >= long(n); },
                  limit);
    return tutor.count(packet);
  }

  // The data directory's files whose names begin with `prefix`.
  std::vector<std::string> filesStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dataDir, ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }

  int closingMs = 0;  // set before SetUp: each turn ends with the closing announcement
  FakeTutorProcess tutor;
};

}  // namespace plumo::journey
