// Starts that cannot go as usual: the data directory is a file, a notebook file is damaged, the data
// directory cannot be written. Each shows what is wrong, closes with status 0 and changes no file.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace fs = std::filesystem;

namespace plumo::journey {
namespace {

using BadStart = Journey;

bool mentions(const Node& n, const std::string& what) {
  return n.name.find(what) != std::string::npos || n.text.find(what) != std::string::npos ||
         n.description.find(what) != std::string::npos;
}

TEST_F(BadStart, DataDirectoryIsAFile) {
  std::ofstream(dataDir) << "not a folder";
  const std::string print = fingerprint(dataDir);
  launch();
  // The screen names the folder and why.
  need([&](const Node& n) { return mentions(n, dataDir); }, "the data directory's path");
  need([&](const Node& n) { return mentions(n, "not a folder"); }, "the reason");
  shot("data-dir-a-file");
  EXPECT_EQ(closeWindow(), 0);
  EXPECT_EQ(fingerprint(dataDir), print);
}

TEST_F(BadStart, DamagedNotebookStaysListedAndMarked) {
  openNotebookFromDesk();
  if (HasFatalFailure()) return;
  ASSERT_EQ(closeWindow(), 0);
  // A second notebook whose file was cut short, as by a full disk or a copy that stopped.
  const std::string good = notebookFile();
  const std::string damaged = fs::path(good).parent_path() / "0f0e0d0c-0b0a-4908-8706-050403020100.plumo";
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(damaged, std::ios::binary) << bytes.substr(0, 1500);
  }
  const std::string print = fingerprint(damaged);
  launch();
  need(nameStarts("heading", "Welcome"), "the desk");
  Node marked = need([](const Node& n) { return n.name.find("can't be read") != std::string::npos ||
                                                n.name.find("unreadable") != std::string::npos ||
                                                n.description.find("can't be read") != std::string::npos; },
                     "the damaged notebook, listed and marked");
  hands->tap(marked.centreX(), marked.centreY());
  need([](const Node& n) { return n.name.find("can't be read") != std::string::npos && n.role != "panel"; },
       "what opening it says", 5s);
  shot("damaged-listed");
  EXPECT_EQ(closeWindow(), 0);
  EXPECT_EQ(fingerprint(damaged), print) << "the damaged file was changed";
  EXPECT_FALSE(fs::exists(damaged + "-wal"));
}

TEST_F(BadStart, ReadOnlyDataDirectory) {
  openNotebookFromDesk();
  if (HasFatalFailure()) return;
  hands->draw({onPage(120, 117), onPage(400, 117)});
  waitForFile([](const NotebookContents& c) { return c.strokes.size() == 1; }, "a stroke");
  ASSERT_EQ(closeWindow(), 0);
  const std::string before = treeFingerprint(dataDir);
  // The folder cannot be written: for root only a read-only mount says so, in a namespace of the app's own.
  Env env = desktop->environment();
  env.push_back({"PLUMO_DATA_DIR", dataDir});
  if (geteuid() == 0) {
    // Root writes anywhere; without a mount namespace of its own there is no read-only folder to give it.
    const std::string probe = home + "/ro-probe";
    fs::create_directories(probe);
    std::string cmd = "unshare -m sh -c 'mount --bind \"" + probe + "\" \"" + probe + "\" && mount -o remount,bind,ro \"" +
                      probe + "\" \"" + probe + "\" && ! touch \"" + probe + "/x\"' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "root without mount namespaces: no read-only folder can be made";
    app.start({"unshare", "-m", "sh", "-c",
               "mount --bind \"$PLUMO_DATA_DIR\" \"$PLUMO_DATA_DIR\" && mount -o remount,bind,ro \"$PLUMO_DATA_DIR\" && "
               "exec \"$0\"",
               PLUMO_SHELL_PATH},
              env, home + "/shell-ro.log");
  } else {
    fs::permissions(dataDir, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    app.start({PLUMO_SHELL_PATH}, env, home + "/shell-ro.log");
  }
  screen->setPid(app.pid());
  // unshare and the shell exec into the program: the same process throughout.
  bool attached = a11y->attach(app.pid(), 30s);
  ASSERT_TRUE(attached) << "no window";
  focusWindow();
  // Either the notebook opens to be read, or a screen says the folder cannot be written.
  need([](const Node& n) { return n.name == "Scratchpad" || n.name.find("can't") != std::string::npos ||
                                  n.text.find("read-only") != std::string::npos; },
       "the notebook or what is wrong");
  shot("read-only");
  EXPECT_EQ(closeWindow(), 0);
  fs::permissions(dataDir, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(treeFingerprint(dataDir), before) << "a file in the read-only folder changed";
}

}  // namespace
}  // namespace plumo::journey
