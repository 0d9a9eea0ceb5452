// Chat mode in a real window on the test display, against the fake tutor service: switch to chat,
// type a question and press Enter; the tutor's reply shows, and after a restart the app opens in
// chat mode again with the question and the reply. Each start is its own process (the engine and
// the state hub are process-wide); the fake tutor runs in the parent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "app/state/app_startup.h"
#include "app/state/app_state.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/support/window_app.h"

namespace {

namespace fs = std::filesystem;
using plumo::test::loopUntil;

constexpr const char* kQuestion = "What is a slope?";
constexpr const char* kReply = "Rise over run.";

const char* phase() { return std::getenv("PLUMO_CHAT_PHASE"); }

// A tutor response as the service sends it: field 3 of the server message, the text.
plumo::test::RawBytes tutorSays(const std::string& text) {
  plumo::test::RawBytes out = {0x1A};
  for (size_t n = text.size();; n >>= 7) {
    out.push_back(static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
    if (n <= 0x7F) break;
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

int runPhase(const std::string& name, const std::string& dir, const std::string& tutor) {
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_CHAT_PHASE",
                                       .filter = "ConversationsPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .environment = {{"PLUMO_CHAT_TUTOR", tutor}},
                                       .limit = std::chrono::seconds(150)},
                                      name, dir);
}

}  // namespace

TEST(ConversationsWindow, ATypedQuestionAndItsReplySurviveARestartInChatMode) {
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  const std::string dir = plumo::test::returningStudentDir("plumo-chat");
  plumo::test::FakeTutor tutor;
  // The question and the opening packets (language, voice, place): the reply follows.
  tutor.pushScript({plumo::test::waitForMessages(4), plumo::test::sendRaw(tutorSays(kReply)),
                    plumo::test::waitForMessages(SIZE_MAX)});
  EXPECT_EQ(runPhase("ask", dir, tutor.address()), 0);
  auto calls = tutor.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_GE(calls[0].messages.size(), 4u);
  std::string sent;
  for (const auto& m : calls[0].messages) sent += "[" + std::string(m.begin(), m.end()) + "]";
  EXPECT_NE(sent.find(std::string("{\"text\":\"") + kQuestion + "\"}"), std::string::npos) << sent;
  EXPECT_EQ(runPhase("restart", dir, tutor.address()), 0);
  EXPECT_EQ(tutor.calls().size(), 1u);  // reading the conversation again needs no tutor
  fs::remove_all(dir);
}

// One start of the app in this process (run by the test above).
TEST(ConversationsPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  plumo::app::ServiceBases bases;
  bases.tutorService = std::string("http://") + std::getenv("PLUMO_CHAT_TUTOR");
  bases.webApi = "http://127.0.0.1:9";  // no guest sign-in: the tutor is reached without a token
  bases.learningService = "http://127.0.0.1:9";
  plumo::app::setServiceBases(bases);
  const std::string data = std::getenv("PLUMO_DATA_DIR");
  auto app = plumo::test::openApp();
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
  ASSERT_TRUE(loopUntil([] { return plumo::app::appState() != nullptr; }, std::chrono::seconds(60)));
  plumo::app::AppState& state = *plumo::app::appState();
  auto shown = [&](const std::string& text) { return plumo::test::has(root, "text", text); };

  if (std::string(phase()) == "ask") {
    ASSERT_TRUE(plumo::test::clickWhenShown(view, root, "button", "Chat")) << root.semanticDump();
    ASSERT_TRUE(loopUntil([&] { return plumo::test::hasRole(root, "conversations"); }, std::chrono::seconds(20))) << root.semanticDump();
    ASSERT_TRUE(plumo::test::typeInto(view, root, "textField", "Ask Ruvo\xE2\x80\xA6", kQuestion)) << root.semanticDump();
    ASSERT_TRUE(loopUntil([&] { return plumo::test::has(root, "textField", kQuestion); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_EQ(std::system("xdotool key Return"), 0);
    ASSERT_TRUE(loopUntil([&] { return shown(kQuestion) && shown(kReply); }, std::chrono::seconds(30)))
        << root.semanticDump();
    EXPECT_TRUE(state.ruvoConnected);
    // The store's debounced save has the exchange on disk.
    ASSERT_TRUE(loopUntil(
        [&] {
          std::string doc = plumo::test::fileText(data + "/chat_threads.json");
          return doc.find(kQuestion) != std::string::npos && doc.find(kReply) != std::string::npos;
        },
        std::chrono::seconds(20)));
  } else {
    ASSERT_TRUE(loopUntil([&] { return plumo::test::hasRole(root, "conversations"); }, std::chrono::seconds(60))) << root.semanticDump();
    EXPECT_TRUE(plumo::test::has(root, "button selected", "Chat"));
    ASSERT_TRUE(loopUntil([&] { return shown(kQuestion) && shown(kReply); }, std::chrono::seconds(20)))
        << root.semanticDump();
    EXPECT_FALSE(state.ruvoConnected);
  }
  plumo::test::endPhase();
}
