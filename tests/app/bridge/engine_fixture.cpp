/*
 * Binds the process's one EngineLib to the engine library built with the tests before the first
 * test runs. The global environment's SetUp calls engine(), whose static initialiser does
 * configure and then init once; later calls just return the instance. HeldDeliveries takes over
 * the delivery hook of Ports, and its mutex guards the map shared by the posting side and the
 * waiting test.
 */
#include "tests/app/bridge/engine_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/async/main_context.h"

namespace plumo::app::test {

std::string engineDir() { return std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string(); }

EngineLib& engine() {
  static bool started = [] {
    EngineLib::configure(EngineLibOptions{engineDir()});
    async::runUntilDone(EngineLib::instance().init());
    return true;
  }();
  (void)started;
  return EngineLib::instance();
}

namespace {
// Every test of this binary may call the module wrappers, which need the bound engine.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { engine(); }
};
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
}  // namespace

std::string hex(const Bytes& b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

Bytes unhex(const std::string& s) {
  Bytes b;
  // The bound i + 1 < size leaves out an odd last digit: "abc" gives the single byte 0xab.
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

HeldDeliveries::HeldDeliveries() {
  Ports::instance().setDelivery([this](int64_t port, std::function<void()> run) {
    {
      std::lock_guard lock(mutex_);
      // emplace keeps the first entry of a port and drops a second, so waitFor counts ports, not
      // messages.
      held_.emplace(port, std::move(run));
    }
    arrived_.notify_all();
  });
}

HeldDeliveries::~HeldDeliveries() { Ports::instance().setDelivery({}); }

void HeldDeliveries::waitFor(size_t n) {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [&] { return held_.size() >= n; });
}

std::map<int64_t, std::function<void()>> HeldDeliveries::take() {
  std::lock_guard lock(mutex_);
  return std::move(held_);
}

}  // namespace plumo::app::test
