// The conversations page on a headless root, with the hub on the real engine and the thread store
// on real files: the error line's silent-microphone warning and the file picker's failure.
#include "app/tutor/conversations/conversations_page.h"

#include <gtest/gtest.h>

#include "app/chat/chat_threads.h"
#include "tests/app/state/state_fixture.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::app::test {
namespace {

constexpr const char* kDeafMic =
    "The microphone is on but no sound is reaching it \xE2\x80\x94 check which input your system is using";

class Page : public StateTest {
 protected:
  // The threads are loaded before a test body begins, so the page never opens on a store that is
  // still loading.
  Page() : threads(state) { run(threads.load()); }
  // The page was given pointers to `state` and `threads`, and `threads` is destroyed before `root`
  // because it is declared after it. Swapping in an empty box and flushing takes the page down
  // while both still exist.
  ~Page() override {
    root.setContent(ui::box({}));
    root.flush();
  }
  void show(ConversationsPageProps p = {}) {
    p.state = &state;
    p.threads = &threads;
    root.resize({1280, 800});
    root.setContent(conversationsPage(std::move(p)));
    settle();
  }
  // Due callbacks run first, so the flush after them draws whatever they changed.
  void settle() {
    clock.runDue();
    root.flush();
  }
  bool shows(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label) return true;
    return false;
  }
  // Sends a mouse press and release to the centre of the first button with exactly this label. It
  // returns straight after settling, because the click may have changed the tree the loop was
  // walking.
  void tap(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics()) {
      if (n.role != "button" || n.label != label) continue;
      ui::PointerEvent e;
      e.kind = ui::PointerKind::mouse;
      e.position = n.rect.center();
      root.dispatchPointer(e);
      e.phase = ui::PointerPhase::up;
      root.dispatchPointer(e);
      settle();
      return;
    }
    ADD_FAILURE() << "no button " << label << "\n" << root.semanticDump();
  }

  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  ChatThreads threads;
};

TEST_F(Page, AMicrophoneThatHeardNothingIsReportedOnTheErrorLine) {
  show();
  EXPECT_FALSE(shows(kDeafMic));
  state.micHeardNothing = true;
  state.notifyListeners();
  settle();
  EXPECT_TRUE(shows(kDeafMic)) << root.semanticDump();
}

TEST_F(Page, AnErrorAlreadyShownIsNotReplacedByTheSilentMicrophone) {
  show();
  tap("Voice note");  // the tutor cannot be reached here
  ASSERT_TRUE(shows("Couldn't reach Ruvo")) << root.semanticDump();
  state.micHeardNothing = true;
  state.notifyListeners();
  settle();
  EXPECT_TRUE(shows("Couldn't reach Ruvo"));
  EXPECT_FALSE(shows(kDeafMic));
}

TEST_F(Page, AFailingFilePickerShowsItsErrorLine) {
  state.ruvoConnected = true;
  // The `co_return` is never reached, but it makes the lambda a coroutine. Without it the
  // exception would leave the call itself instead of travelling through the task.
  show({.pickImageFile = []() -> async::Task<std::optional<std::vector<uint8_t>>> {
    throw std::runtime_error("no display");
    co_return std::nullopt;
  }});
  ::testing::internal::CaptureStdout();
  tap("Picture of your working");
  // The whole captured output is compared, so anything else printed during the tap fails the test
  // too.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[chat] file picker failed: no display\n");
  EXPECT_TRUE(shows("Couldn't open the file picker")) << root.semanticDump();
}

}  // namespace
}  // namespace plumo::app::test
