// AppStateWake on the real engine with tiny wake-word models and a fake recorder.
#include <filesystem>

#include "app/platform/preferences.h"
#include "app/state/app_state_wake.h"
#include "tests/app/state/state_fixture.h"
#include "tests/engine/tutor/wake_models.h"
#include "tests/tutor/wake/fake_recorder.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;

// Outlives the state, which stops listening to it when it goes.
struct LifecycleHolder {
  AppLifecycle lifecycle;
};

// LifecycleHolder must stay the first base: bases are destroyed in reverse, so the state goes
// before the lifecycle it listens to.
class WakeStateTest : public LifecycleHolder, public StateTest {
 protected:
  WakeStateTest() {
    // The asset names are resolved below assetsDir, and copy_file makes no directories, so the
    // folder has to exist first.
    fs::create_directories(fs::path(dir) / "assets/models");
    fs::copy_file(fs::path(plumo::test::wakeModelDir()) / "stage1_k0.onnx", fs::path(dir) / "assets" / tutor::kStage1Asset);
    fs::copy_file(fs::path(plumo::test::wakeModelDir()) / "stage2_last.onnx", fs::path(dir) / "assets" / tutor::kStage2Asset);
    tutor::WakeWordDeps deps;
    deps.makeRecorder = [this] { return std::make_unique<plumo::test::FakeRecorder>(&starts, &stops, std::vector<InputDevice>{}); };
    deps.defaultSourceName = [] { return std::nullopt; };
    deps.assetsDir = [this] { return dir + "/assets"; };
    state.wakeWord = std::make_unique<tutor::WakeWord>(clock, deps);
    state.lifecycleSource = &lifecycle;
    // Comes after wakeWord and lifecycleSource are set, so that it finds the fakes in place.
    state.initWake();
  }
  // Unloads while starts and stops still exist. The recorders hold pointers to both, and these
  // members go before the state in the base does.
  ~WakeStateTest() override { run(state.wakeWord->unload()); }

  bool listening() { return state.wakeWord->listening.value(); }
  // Runs `change`, then one sync, and returns what it printed.
  std::string logOf(const std::function<void()>& change) {
    ::testing::internal::CaptureStdout();
    change();
    run(state.syncWakeListening());
    return ::testing::internal::GetCapturedStdout();
  }

  int starts = 0, stops = 0;
};

TEST_F(WakeStateTest, SwitchIsStoredAndFreesTheModelsWhenOff) {
  run(state.setWakeEnabled(true));
  EXPECT_TRUE(listening());
  EXPECT_EQ(state.preferences->getBool(kPrefWakeWord), true);
  run(state.setWakeEnabled(false));
  EXPECT_FALSE(listening());
  EXPECT_EQ(state.preferences->getBool(kPrefWakeWord), false);
  // Asks the engine itself, since a stopped recorder alone would not show that the models were
  // freed.
  EXPECT_FALSE(run(EngineLib::instance().api().call<bridge::Fn::wake_is_loaded>()));

  state.preferences->setBool(kPrefWakeWord, true);
  state.loadWakeSetting();
  EXPECT_TRUE(state.wakeEnabled);
}

TEST_F(WakeStateTest, EachFlagStopsListeningWithItsReason) {
  struct Case {
    std::function<void(AppState&)> set;
    std::string line;
  } cases[] = {
      {[](AppState& s) { s.wakeEnabled = false; }, "[Wake] not listening: the switch is off"},
      {[](AppState& s) { s.ruvoConnected = true; }, "[Wake] not listening: a session has the microphone"},
      {[](AppState& s) { s.micOpen = true; }, "[Wake] not listening: the session microphone is open"},
      {[](AppState& s) { s.wakePaused = true; }, "[Wake] not listening: the app is in the background"},
  };
  for (const Case& c : cases) {
    // Every case begins with all four flags set for listening, so the line and the stop that
    // follow can come from one changed flag.
    std::string on = logOf([&] {
      state.wakeEnabled = true;
      state.ruvoConnected = state.micOpen = state.wakePaused = false;
    });
    EXPECT_NE(on.find("[Wake] listening: nothing else holds the microphone"), std::string::npos) << on;
    ASSERT_TRUE(listening());
    std::string off = logOf([&] { c.set(state); });
    EXPECT_NE(off.find(c.line), std::string::npos) << off;
    EXPECT_FALSE(listening());
    EXPECT_EQ(logOf([] {}), "");  // nothing changed: no line
  }
}

TEST_F(WakeStateTest, HiddenStopsAndShownResumes) {
  run(state.setWakeEnabled(true));
  lifecycle.notify(true);
  // The stop follows the notification on its own, so the test waits until it shows.
  runUntil([&] { return !listening(); });
  EXPECT_TRUE(state.wakePaused);
  lifecycle.notify(false);
  runUntil([&] { return listening(); });
  EXPECT_FALSE(state.wakePaused);
}

TEST_F(WakeStateTest, SameChatModeTwiceEvaluatesOnce) {
  run(state.setWakeEnabled(true));
  run(state.wakeWord->stop());  // behind the state's back, so an evaluation shows as a restart
  // Entering the mode evaluates and starts the stopped listener again; the same call repeated
  // below leaves it stopped, so no evaluation took place.
  run(state.setInChatMode(true));
  EXPECT_TRUE(listening());
  run(state.wakeWord->stop());
  run(state.setInChatMode(true));
  EXPECT_FALSE(listening());
}

TEST_F(WakeStateTest, SyncsDecideAfterThePreviousStartEnded) {
  state.wakeEnabled = true;
  auto first = state.syncWakeListening();  // starts: loads the models first
  state.ruvoConnected = true;              // a session takes the microphone meanwhile
  // This sync waits for the first to end and then sees the session, so the recorder started once
  // is stopped once. Deciding at once, it would find nothing listening yet and leave the start to
  // run on.
  auto second = state.syncWakeListening();
  run(std::move(first));
  run(std::move(second));
  EXPECT_FALSE(listening());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
}

TEST_F(WakeStateTest, WakeIsIgnoredWhileTheMicrophoneIsTaken) {
  run(state.setWakeEnabled(true));
  for (auto set : std::vector<std::function<void()>>{[&] { state.micOpen = true; }, [&] { state.ruvoConnected = true; },
                                                     [&] { state.wakePaused = true; }}) {
    state.micOpen = state.ruvoConnected = state.wakePaused = false;
    set();
    ::testing::internal::CaptureStdout();
    // Fires the wake by hand. No sync follows the flag, so listening stays on, and runDue gives
    // anything the wake had queued its chance to print.
    state.wakeWord->onWake();
    clock.runDue();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(listening());
  }
}

TEST_F(WakeStateTest, WakeWithoutATutorListensAgain) {
  run(state.setWakeEnabled(true));
  ::testing::internal::CaptureStdout();
  state.wakeWord->onWake();
  // Both conditions are needed: listening is already true before the wake is handled. The wake
  // stops the recorder, no session comes about, and a second start follows, which makes starts 2.
  runUntil([&] { return stops == 1 && listening(); });
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Wake] heard \"Hey Ruvo\" — opening a session"), std::string::npos) << out;
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace plumo::app::test
