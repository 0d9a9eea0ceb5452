// A notebook file damaged on disk, in a real library on the real engine: the state keeps it listed
// with the engine's reason, never opens it (at start-up or when asked) and never changes its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;

// The damaged file and its side files, each with its size and a hash of its bytes (absent: none).
std::map<std::string, std::pair<size_t, size_t>> filesOf(const std::string& path) {
  std::map<std::string, std::pair<size_t, size_t>> out;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (!fs::exists(path + suffix)) continue;
    std::ifstream in(path + suffix, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    out[suffix] = {bytes.size(), std::hash<std::string>{}(bytes)};
  }
  return out;
}

const bridge::NotebookMetaDto* named(const AppState& s, const std::string& name) {
  auto it = std::find_if(s.notebooks.begin(), s.notebooks.end(), [&](const auto& m) { return m.name == name; });
  return it == s.notebooks.end() ? nullptr : &*it;
}

class DamagedNotebook : public StateTest {
 protected:
  // A library whose most recently opened notebook, "Physics", holds ink; the test then damages it.
  void SetUp() override {
    openLibrary();
    run(state.createNotebook(0xFF112233u, "Physics", ""));
    physics = state.currentNotebook->path;
    for (int i = 0; i < 30; ++i) run(state.addCommittedStroke(0, lineAt(40 + i)));
  }
  std::string physics;
};

}  // namespace

TEST_F(DamagedNotebook, StaysListedWithTheReasonAndIsNeverOpenedOrChanged) {
  storageClose();
  fs::resize_file(physics, 1024);
  auto before = filesOf(physics);

  AppState& app = reopened();  // a restart: "Physics" comes first in the list
  const auto* listed = named(app, "Physics");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->damage.rfind("the file is cut short: 1024 of ", 0), 0u) << listed->damage;
  ASSERT_TRUE(app.currentNotebook);
  EXPECT_EQ(app.currentNotebook->name, "Scratchpad");  // start-up opened a readable one

  try {
    run(app.openNotebook(*listed));
    ADD_FAILURE() << "a damaged notebook opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "This notebook can't be read: " + listed->damage);
  }
  EXPECT_EQ(app.currentNotebook->name, "Scratchpad");
  EXPECT_GT(app.pageCount, 0);
  EXPECT_EQ(filesOf(physics), before);
}

}  // namespace plumo::app::test
