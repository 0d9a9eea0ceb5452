// Two plumo_shell windows side by side, each on a fresh data directory signed in with a Drema token
// and holding the same master key, sharing one fake sync service: a stroke drawn in the first
// window reaches the service, and the second window's library takes it in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/engine_host.h"
#include "tests/support/fake_sync_service.h"
#include "tests/support/jwt.h"
// Last: X11's macros (Status, None, Success) would break the headers above.
#include "tests/runner/page_shot.h"

namespace fs = std::filesystem;
namespace xt = plumo::xtest;
using plumo::bridge::Fn;
using plumo::test::EngineHost;

namespace {

constexpr const char* kMasterKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stroke rows of a notebook file, read from a copy so the app's own connection is left alone.
int strokesIn(const std::string& bytes, const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary | std::ios::trunc) << bytes;
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(scratch.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM objects WHERE type = 3", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

// The path of the library notebook with this name, or the empty text.
std::string notebookNamed(const std::string& dataDir, const std::string& name) {
  std::string path;
  sqlite3* db = nullptr;
  std::string index = dataDir + "/library.db";
  if (!fs::exists(index)) return path;
  if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT path FROM notebooks WHERE name = ?1", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) path = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return path;
}

class TwoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
    std::string t = (fs::temp_directory_path() / "plumo-two-windows-XXXXXX").string();
    home = mkdtemp(t.data());
  }
  void TearDown() override {
    for (pid_t pid : pids) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!home.empty()) fs::remove_all(home);
  }

  // A returning, signed-in student who holds the account's master key.
  std::string seed(const std::string& name) {
    std::string data = home + "/" + name;
    xt::seedReturningStudent(data);
    // The token files the engine keeps: private JSON files in the data directory.
    auto writePrivate = [&](const std::string& file, const std::string& key, const std::string& value) {
      std::ofstream(data + "/" + file) << nlohmann::json{{key, value}}.dump();
      ::chmod((data + "/" + file).c_str(), 0600);
    };
    writePrivate("drema_token.json", "token", plumo::test::jwtWithPayload(R"({"sub":"student","exp":4102444800})"));
    writePrivate("secrets.json", "plumo_master_key_v1", kMasterKey);
    return data;
  }
  pid_t start(const std::string& name, const std::string& data) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("PLUMO_DATA_DIR", data.c_str(), 1);
      setenv("PLUMO_DREMA_URL", fake.url().c_str(), 1);
      freopen((home + "/" + name + ".out").c_str(), "w", stdout);
      freopen((home + "/" + name + ".err").c_str(), "w", stderr);
      execl(PLUMO_SHELL_PATH, PLUMO_SHELL_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
    return pid;
  }
  // Strokes in the service's copy of this notebook, opened with the master key.
  int strokesOnService(const plumo::test::FakeSyncService::Notebook& n) {
    auto& engine = EngineHost::instance();
    auto unwrap = [&](const std::string& key, const std::string& sealed) -> std::optional<std::string> {
      auto reply = engine.call<Fn::crypto_decrypt>(plumo::wire::Bytes(key.begin(), key.end()),
                                                   plumo::wire::Bytes(sealed.begin(), sealed.end()));
      if (plumo::test::statusOf(reply) != 0) return std::nullopt;
      auto plain = plumo::test::valueOf<plumo::wire::Bytes>(reply);
      return std::string(plain.begin(), plain.end());
    };
    auto base64 = [](const std::string& text) {
      std::string out;
      unsigned buffer = 0;
      int bits = 0;
      for (char c : text) {
        const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(k, c);
        if (c == '=' || at == nullptr) continue;
        buffer = (buffer << 6) | static_cast<unsigned>(at - k);
        bits += 6;
        if (bits >= 8) out.push_back(static_cast<char>((buffer >> (bits -= 8)) & 0xFF));
      }
      return out;
    };
    auto dek = unwrap(base64(kMasterKey), base64(n.wrappedDek));
    if (!dek) return -1;
    auto body = unwrap(*dek, n.ciphertext);
    return body ? strokesIn(*body, home + "/service-copy.db") : -1;
  }

  // The service's log, for a failure's message.
  std::string requests() {
    std::string out = "requests:";
    for (const auto& r : fake.log()) out += "\n  " + r.method + " " + r.path;
    return out;
  }

  std::string home;
  std::vector<pid_t> pids;
  plumo::test::FakeSyncService fake;
};

TEST_F(TwoWindows, AStrokeDrawnInTheFirstArrivesInTheSecond) {
  std::string first = seed("first"), second = seed("second");
  pid_t a = start("first", first);
  auto display = xt::openDisplay();
  ASSERT_TRUE(display);
  xt::Shot page;
  ASSERT_TRUE(xt::grabPageBehindDesk(display.get(), a, page, std::chrono::seconds(60)))
      << fileText(home + "/first.out");
  // Signed in with a key: sync is on and the first catch-up has sent the scratchpad up.
  ASSERT_TRUE(waitFor([&] { return fake.notebooks().size() == 1; }, std::chrono::seconds(30)))
      << fileText(home + "/first.out");

  auto at = [&](int x, int y) { return std::to_string(page.x + x) + " " + std::to_string(page.y + y); };
  std::string drag = "xdotool mousemove " + at(300, 300) + " mousedown 1";
  for (int i = 1; i <= 20; ++i) drag += " sleep 0.03 mousemove " + at(300 + 3 * i, 300 + (i % 5) * 6);
  ASSERT_EQ(std::system((drag + " mouseup 1").c_str()), 0);
  auto drawnAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return strokesOnService(fake.notebooks().front()) == 1; }, std::chrono::seconds(15)))
      << fileText(home + "/first.out");
  EXPECT_LE(std::chrono::steady_clock::now() - drawnAt, std::chrono::seconds(15));

  pid_t b = start("second", second);
  ASSERT_TRUE(xt::grabPageBehindDesk(display.get(), b, page, std::chrono::seconds(60)))
      << fileText(home + "/second.out");
  // The import first lands in an empty scratch entry of that name, then in its copy: wait for the ink.
  int strokes = -1;
  ASSERT_TRUE(waitFor(
      [&] {
        std::string imported = notebookNamed(second, "Scratchpad 2");
        strokes = imported.empty() ? -1 : strokesIn(fileText(imported), home + "/imported-copy.db");
        return strokes == 1;
      },
      std::chrono::seconds(60)))
      << "strokes: " << strokes << "\n"
      << fileText(home + "/second.out") << requests();
}

}  // namespace
