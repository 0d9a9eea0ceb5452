// Shared pieces of the key and pairing tests: the real engine, a temporary data directory with
// its own preferences and secure store file, bounded waits on the main context, and the lines
// the code prints.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/bridge/engine_lib.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_store.h"
#include "base/async/main_context.h"
#include "base/async/task.h"
#include "tests/app/drema/drema_fixture.h"  // await, failureOf

namespace plumo::app::test {

inline void bindEngine() {
  static bool bound = [] {
    EngineLib::configure(EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
    async::runUntilDone(EngineLib::instance().init());
    return true;
  }();
  (void)bound;
}

// Iterates the main context until done() or 10 s; false on the time-out.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(g_main_context_default(), FALSE);
    if (!done()) g_usleep(200);
  }
  return true;
}

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/plumo_keys_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// The file store with writes that fail, for the store-failure cases.
class FailingWrites : public SecureStore {
 public:
  explicit FailingWrites(SecureStore& inner) : inner_(inner) {}
  std::optional<std::string> read(const std::string& key) override { return inner_.read(key); }
  void write(const std::string&, const std::string&) override { throw SecureStoreError("disk full"); }
  void remove(const std::string&) override { throw SecureStoreError("disk full"); }

 private:
  SecureStore& inner_;
};

// Preferences of the test's own directory (the process-wide store, reset per test).
inline Preferences& freshPreferences(const std::string& dir) {
  Preferences::resetForTests();
  Preferences::setPrefix("plumo_test.");
  Preferences::setFilePath(dir + "/preferences.json");
  return Preferences::instance();
}

}  // namespace plumo::app::test
