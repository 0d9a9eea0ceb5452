// Shared pieces of the learning-service tests: a log sink that keeps the records, and a client on
// a FakeDrema with sources the test sets.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/drema/drema_client.h"
#include "app/log/log.h"
#include "base/async/main_context.h"
#include "tests/support/fake_drema.h"
#include "tests/support/settle.h"

namespace plumo::app::test {

using plumo::test::settle;

template <class T>
T await(async::Task<T>&& task) {
  if (!settle(task)) throw std::runtime_error("timed out");
  return task.get();
}

// The exception a task ended with, as its text (empty when it succeeded).
template <class T>
std::string failureOf(async::Task<T>&& task) {
  if (!settle(task)) return "timed out";
  try {
    task.get();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class LogCapture {
 public:
  LogCapture() {
    Log::setSink([this](const LogRecord& r) { records.push_back(r); });
  }
  ~LogCapture() { Log::resetSink(); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (r.level == LogLevel::warn && r.tag == "Drema") out.push_back(r.msg);
    }
    return out;
  }
  std::vector<LogRecord> records;
};

// A client on the fake with a token, device id and platform the test chooses.
class ClientTest : public ::testing::Test {
 protected:
  explicit ClientTest(HttpSettings http = {}) { make(fake.url(), http); }
  ~ClientTest() override { drain(); }

  void make(const std::string& base, HttpSettings http = {}) {
    drain();
    client = std::make_unique<DremaClient>(
        [this] { return device; }, [this] { return platform; },
        [this]() -> async::Task<bool> {
          ++reauths;
          if (renewTo) token = *renewTo;
          return async::ready(renewTo.has_value());
        },
        [this] { return token; }, base, http);
  }
  // Lets replies on their way arrive before the client goes.
  void drain() {
    if (!client) return;
    for (int i = 0; i < 5000 && client->requestsInFlight() > 0; ++i)
      g_main_context_iteration(g_main_context_default(), TRUE);
    client.reset();
  }

  plumo::test::FakeDrema fake;
  LogCapture logs;
  std::optional<std::string> token = "t1";
  std::optional<std::string> device = "dev1";
  std::string platform = "linux";
  std::optional<std::string> renewTo;  // what reauthenticate gives (none: it answers false)
  int reauths = 0;
  std::unique_ptr<DremaClient> client;
};

}  // namespace plumo::app::test
