// Saving the conversation store with 200 threads of 50 messages: the store's save (encode, keep
// the backup, write, fsync, rename) against a plain nlohmann-json dump written through a synced
// temporary file and renamed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tutor/chat/chat_threads.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"

namespace plumo::app {
namespace {

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/plumo_chat_bench_XXXXXX";
    // mkdtemp writes the chosen name into tmpl, which is why that is a writable array. The data
    // directory variable is set before the state and the store are built, so both start out with
    // it pointing here.
    dir = ::mkdtemp(tmpl);
    ::setenv("PLUMO_DATA_DIR", dir.c_str(), 1);
    state = std::make_unique<AppState>(clock);
    threads = std::make_unique<ChatThreads>(*state);
    for (int t = 0; t < 200; ++t) {
      ChatThread thread;
      // Adding t to the base gives each thread an id of its own.
      thread.id = base36(1'800'000'000'000'000ULL + static_cast<uint64_t>(t));
      thread.title = "How do I factorise quadratics " + std::to_string(t);
      thread.updatedAt = 1.8e12 + t;
      for (int m = 0; m < 50; ++m) {
        ChatMessage msg;
        msg.text = m % 2 ? "Start by finding two numbers that multiply to c and add to b; then split the middle term."
                         : "What about x squared plus five x plus six?";
        msg.isUser = m % 2 == 0;
        msg.at = 1.8e12 + m * 1000.0;
        // True for m = 9, 19, 29, 39 and 49, so five replies in each thread carry a board span;
        // for m = 9 it runs from 900 to 990.
        if (m % 10 == 9) {
          msg.boardFromMs = m * 100.0;
          msg.boardToMs = m * 100.0 + 90;
          msg.clipTo = 2;
        }
        thread.messages.push_back(std::move(msg));
      }
      threads->threads.push_back(std::move(thread));
    }
  }
  // The store is disposed while its directory still exists; the members themselves are destroyed
  // after this body.
  ~Fixture() {
    threads->dispose();
    std::filesystem::remove_all(dir);
  }
  // Declared ahead of state, which is built on it, and so destroyed after both state and threads.
  async::FakeScheduler clock;
  std::string dir;
  std::unique_ptr<AppState> state;
  std::unique_ptr<ChatThreads> threads;
};

void BM_ChatThreadsSave(benchmark::State& st) {
  Fixture f;
  for (auto _ : st) {
    auto t = f.threads->save();
    benchmark::DoNotOptimize(t.done());
  }
}
BENCHMARK(BM_ChatThreadsSave)->Unit(benchmark::kMillisecond);

void BM_PlainDumpWriteFsyncRename(benchmark::State& st) {
  Fixture f;
  // The temporary file shares a directory with its target, so the rename stays within one
  // filesystem and replaces the old file in one step.
  const std::string path = f.dir + "/plain.json", tmp = f.dir + "/plain.json.tmp";
  for (auto _ : st) {
    // Rebuilt in each iteration, so the time covers making the document as well as dumping it. The
    // board spans are left out.
    nlohmann::ordered_json doc;
    doc["activeId"] = nullptr;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& t : f.threads->threads) {
      nlohmann::ordered_json msgs = nlohmann::ordered_json::array();
      for (const auto& m : t.messages) msgs.push_back({{"text", m.text}, {"isUser", m.isUser}, {"at", m.at}});
      list.push_back({{"id", t.id}, {"title", t.title}, {"updatedAt", t.updatedAt}, {"messages", std::move(msgs)}});
    }
    doc["threads"] = std::move(list);
    const std::string text = doc.dump();
    // The previous rename took the temporary name away, so this creates the file anew. The fsync
    // comes before the rename so that the final name is not given to unsynced contents.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());
  }
}
BENCHMARK(BM_PlainDumpWriteFsyncRename)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumo::app
