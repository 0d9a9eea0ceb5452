// The fake learning service as a program, for journeys and for trying the desk by hand
// (PLUMO_DREMA_URL=<url>; PLUMO_GOOGLE_TOKEN_URL=<url>/token for the Google refresh): serves
// recorded replies on 127.0.0.1, prints "port <n>" and "url <address>", notes every request as
// "seen <METHOD> <path>" (and "?<query>" when it has one), and ends when stdin closes or after
// --max-seconds (600 by default).
//
//   fake_drema_service [--port N] [--max-seconds S] [--fixtures FILE]... [--more FILE]...
//
// A fixtures file is a JSON object from "METHOD /path" to a reply {"status", "body", "location",
// "delayMs", "contentType", "bodyFile"} or a list of replies taken in order (the last answers
// again); "bodyFile" names a file beside the fixtures whose bytes are the body (a picture, say),
// "contentType" its type (JSON unless given); a route's "delayMs"
// (the first reply's) holds each of its replies that long, as a slow service would. A later file's
// route replaces an earlier one's. Without --fixtures the recorded set beside this source is served;
// --more files are laid over whichever set that is (a journey's own routes over the recorded ones).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_drema.h"

namespace {

using plumo::test::FakeDrema;

// False with `why` when its body file cannot be read.
bool replyOf(const nlohmann::json& j, const std::filesystem::path& dir, FakeDrema::Reply& r, std::string& why) {
  r.status = j.value("status", 200);
  if (auto b = j.find("body"); b != j.end()) r.body = b->is_string() ? b->get<std::string>() : b->dump();
  r.location = j.value("location", "");
  r.contentType = j.value("contentType", r.contentType);
  if (auto f = j.find("bodyFile"); f != j.end() && f->is_string()) {
    std::ifstream in(dir / f->get<std::string>(), std::ios::binary);
    if (!in) return why = "cannot read body file " + f->get<std::string>(), false;
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return true;
}

// The routes of every file, later files first in line; false with `why` on a bad file.
bool load(FakeDrema& fake, const std::vector<std::string>& files, std::string& why) {
  nlohmann::json routes = nlohmann::json::object();
  std::map<std::string, std::filesystem::path> dirs;  // each route's file's folder, for its body files
  for (const auto& file : files) {
    std::ifstream in(file);
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!in || doc.is_discarded() || !doc.is_object()) return why = "cannot read fixtures " + file, false;
    for (auto& [route, replies] : doc.items()) {
      routes[route] = replies;
      dirs[route] = std::filesystem::path(file).parent_path();
    }
  }
  for (auto& [route, replies] : routes.items()) {
    const auto& first = replies.is_array() && !replies.empty() ? replies.front() : replies;
    if (first.is_object() && first.contains("delayMs")) fake.delay(route, first.value("delayMs", 0));
    for (const auto& one : replies.is_array() ? replies : nlohmann::json::array({replies})) {
      FakeDrema::Reply r;
      if (!replyOf(one, dirs[route], r, why)) return false;
      fake.on(route, r);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  long maxSeconds = 600;
  std::vector<std::string> files, more;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool value = i + 1 < argc;
    if (a == "--port" && value) {
      port = std::atoi(argv[++i]);
    } else if (a == "--max-seconds" && value) {
      maxSeconds = std::max(1L, std::atol(argv[++i]));
    } else if (a == "--fixtures" && value) {
      files.push_back(argv[++i]);
    } else if (a == "--more" && value) {
      more.push_back(argv[++i]);
    } else {
      std::cerr << "usage: fake_drema_service [--port N] [--max-seconds S] [--fixtures FILE]... [--more FILE]...\n";
      return 2;
    }
  }
  if (files.empty()) files.push_back(PLUMO_FAKE_DREMA_FIXTURES);
  files.insert(files.end(), more.begin(), more.end());

  FakeDrema fake(port);
  if (fake.port() <= 0) {
    std::cerr << "cannot listen on 127.0.0.1 port " << port << "\n";
    return 1;
  }
  std::string why;
  if (!load(fake, files, why)) {
    std::cerr << why << "\n";
    return 1;
  }
  std::cout << "port " << fake.port() << "\nurl " << fake.url() << std::endl;

  std::mutex mutex;
  std::condition_variable changed;
  bool inputClosed = false;
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::lock_guard lock(mutex);
    inputClosed = true;
    changed.notify_all();
  }).detach();

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  size_t printed = 0;
  std::unique_lock lock(mutex);
  while (!inputClosed && std::chrono::steady_clock::now() < end) {
    changed.wait_for(lock, std::chrono::milliseconds(50));
    auto seen = fake.log();
    for (; printed < seen.size(); ++printed) {
      const auto& s = seen[printed];
      std::cout << "seen " << s.method << " " << s.path << (s.query.empty() ? "" : "?" + s.query) << "\n";
    }
    std::cout.flush();
  }
  // The reading thread may still block on stdin: end without waiting for it.
  std::quick_exit(0);
}
