// A plumo_shell of this build started for a window test, with its own home and data directory,
// the bounded waits such tests poll with, and the strokes its notebook stored.
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/storage/stroke_blob.h"

namespace plumo::canvas::testing {

struct Shell {
  pid_t pid = -1;
  std::string dir;
  ~Shell() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // What it wrote to "out" (standard output) or "err".
  std::string log(const std::string& stream = "out") const {
    std::ifstream in(dir + "/" + stream);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

inline bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

inline bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline void start(Shell& s, const std::string& home, const std::string& data) {
  s.dir = home;
  s.pid = fork();
  if (s.pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("PLUMO_DATA_DIR", data.c_str(), 1);
    (void)freopen((home + "/out").c_str(), "w", stdout);
    (void)freopen((home + "/err").c_str(), "w", stderr);
    std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "plumo_shell").string();
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

// The strokes stored in the data directory's notebook, in row order.
inline std::vector<plumo::storage::StoredStroke> storedStrokes(const std::string& data) {
  std::vector<plumo::storage::StoredStroke> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data + "/notebooks", ec)) {
    if (e.path().extension() != ".plumo") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT bytes FROM objects WHERE type = 3 ORDER BY id", -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
          std::string_view bytes(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                                 static_cast<size_t>(sqlite3_column_bytes(s, 0)));
          auto decoded = plumo::storage::decode_stroke_blob(bytes);
          if (auto* stroke = std::get_if<plumo::storage::StoredStroke>(&decoded)) out.push_back(*stroke);
        }
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    break;
  }
  return out;
}

// Why a shell window test cannot run here (no display, no session bus, no xdotool), or none.
inline std::optional<std::string> cannotRunShell() {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
  if (!run("command -v xdotool >/dev/null")) return "needs xdotool";
  return std::nullopt;
}

}  // namespace plumo::canvas::testing
