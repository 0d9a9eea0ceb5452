// Chat mode in a real window on the test display, against the fake tutor service: switch to chat,
// type a question and press Enter; the tutor's reply shows, and after a restart the app opens in
// chat mode again with the question and the reply. Each start is its own process (the engine and
// the state hub are process-wide); the fake tutor runs in the parent.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/screens/app_host.h"
#include "app/state/app_startup.h"
#include "app/state/app_state.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/support/window_driver.h"
#include "ui/root.h"
#include "velmara/velmara_main.h"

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
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PLUMO_CHAT_PHASE", name.c_str(), 1);
    setenv("PLUMO_CHAT_TUTOR", tutor.c_str(), 1);
    setenv("PLUMO_DATA_DIR", (dir + "/data").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PLUMO_ENGINE_DIR", fs::path(PLUMO_CORVISK_PATH).parent_path().c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", PLUMO_BUILD_ASSETS, 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    execl(self.c_str(), self.c_str(), "--gtest_filter=ConversationsPhase.Run", static_cast<char*>(nullptr));
    _exit(127);
  }
  return plumo::test::waitForChild(pid, std::chrono::seconds(150));
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& s : root.semantics())
    if (s.role == role && (label.empty() || s.label == label)) return true;
  return false;
}

bool click(GtkWidget* view, plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  std::optional<plumo::ui::Rect> r;
  loopUntil(
      [&] {
        for (const auto& s : root.semantics())
          if (s.role == role && s.label == label) r = s.rect;
        return r.has_value();
      },
      std::chrono::seconds(20));
  return r && plumo::test::clickAt(view, *r);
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
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  plumo::app::ServiceBases bases;
  bases.tutorService = std::string("http://") + std::getenv("PLUMO_CHAT_TUTOR");
  bases.webApi = "http://127.0.0.1:9";  // no guest sign-in: the tutor is reached without a token
  bases.learningService = "http://127.0.0.1:9";
  plumo::app::setServiceBases(bases);
  const std::string data = std::getenv("PLUMO_DATA_DIR");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  plumo::app::runEntryPoint(view, {});
  plumo::ui::UiRoot& root = *plumo::app::rootOfView(view);
  ASSERT_TRUE(loopUntil([] { return plumo::app::appState() != nullptr; }, std::chrono::seconds(60)));
  plumo::app::AppState& state = *plumo::app::appState();
  auto shown = [&](const std::string& text) { return has(root, "text", text); };

  if (std::string(phase()) == "ask") {
    ASSERT_TRUE(click(view, root, "button", "Chat")) << root.semanticDump();
    ASSERT_TRUE(loopUntil([&] { return has(root, "conversations", ""); }, std::chrono::seconds(20))) << root.semanticDump();
    ASSERT_TRUE(plumo::test::typeInto(view, root, "textField", "Ask Ruvo\xE2\x80\xA6", kQuestion)) << root.semanticDump();
    ASSERT_TRUE(loopUntil([&] { return has(root, "textField", kQuestion); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_EQ(std::system("xdotool key Return"), 0);
    ASSERT_TRUE(loopUntil([&] { return shown(kQuestion) && shown(kReply); }, std::chrono::seconds(30)))
        << root.semanticDump();
    EXPECT_TRUE(state.ruvoConnected);
    // The store's debounced save has the exchange on disk.
    ASSERT_TRUE(loopUntil(
        [&] {
          std::string doc = fileText(data + "/chat_threads.json");
          return doc.find(kQuestion) != std::string::npos && doc.find(kReply) != std::string::npos;
        },
        std::chrono::seconds(20)));
  } else {
    ASSERT_TRUE(loopUntil([&] { return has(root, "conversations", ""); }, std::chrono::seconds(60))) << root.semanticDump();
    EXPECT_TRUE(has(root, "button selected", "Chat"));
    ASSERT_TRUE(loopUntil([&] { return shown(kQuestion) && shown(kReply); }, std::chrono::seconds(20)))
        << root.semanticDump();
    EXPECT_FALSE(state.ruvoConnected);
  }
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
