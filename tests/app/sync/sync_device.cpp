// One device of a sync test: a real AppState on its own data directory (the library under
// "<dir>/library"), the fake clock, and the sync service at the given address. Commands run in
// order:
//   key:<base64>   hold this master key        create:<name>  make and open a notebook
//   open:<name>    open a notebook             page           add a page and go to it
//   draw:<n>       n strokes on the page       erase:<i>      remove the i-th stroke of the page
//   goto:<page>    show another page           sync           push the open notebook now
//   catchup        one full pass               uuids          print the open notebook's stroke uuids
//   decisions      print the pending page decisions        status  print the open notebook's status
//   names          print the library's names        id      print the open notebook's id
// Usage: sync_device <data dir> <service url> <command>...
#include <glib.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "app/bridge/reply_ports.h"
#include "app/platform/base64.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"

namespace {

using namespace plumo;
using namespace plumo::app;

template <class T>
T run(async::Task<T>&& task) {
  return async::runUntilDone(task);
}

std::set<std::string> strokeUuids(const std::string& path) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT m.uuid FROM objects o JOIN object_meta m ON m.object_id = o.id WHERE o.type = 3", -1,
                     &st, nullptr);
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

CommittedStroke lineAt(double y) {
  CommittedStroke s;
  s.points = {{100, y, 1.04}, {140, y + 3, 1.04}, {180, y, 1.04}, {220, y + 2, 1.04}};
  s.tool = BrushTool::pen;
  return s;
}

// Lets replies on their way arrive before the state goes.
void drain(async::FakeScheduler& clock) {
  for (int i = 0; i < 10000; ++i) {
    clock.runDue();
    bool busy = Ports::instance().waitingReplies() > 0;
    while (g_main_context_iteration(g_main_context_default(), FALSE)) busy = true;
    if (!busy) return;
    g_usleep(1000);
  }
}

int runDevice(int argc, char** argv) {
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir + "/library");
  ::setenv("PLUMO_DATA_DIR", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  EngineLib::configure(EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
  async::runUntilDone(EngineLib::instance().init());
  Preferences::setPrefix("plumo_test.");
  Preferences::setFilePath(dir + "/preferences.json");
  ServiceBases bases = serviceBases();
  bases.learningService = argv[2];
  setServiceBases(bases);

  async::FakeScheduler clock;
  auto state = std::make_unique<AppState>(clock);
  state->preferences = &Preferences::instance();
  state->dataDir = dir;
  run(state->loadKeys());
  state->buildPairing();
  state->buildSyncEngine();
  for (int i = 3; i < argc; ++i) {
    const std::string command = argv[i];
    if (command.rfind("key:", 0) == 0) {
      if (!state->keyManager->key()) run(state->keyManager->adopt(decodeBase64Strict(command.substr(4))));
      continue;
    }
    if (!state->currentNotebook) {
      // The library opens on the first command that needs it; sync is on from then, and this
      // device learns of others' changes only when told to catch up.
      run(state->openLibrary(dir + "/library"));
      state->dremaToken = "device-token";
      state->syncEngine->enable(false);
    }
    const std::string id = state->currentNotebook->id;
    if (command.rfind("create:", 0) == 0) {
      run(state->createNotebook(0xFF6C8EF5, command.substr(7), ""));
    } else if (command.rfind("open:", 0) == 0) {
      for (const auto& m : state->notebooks)
        if (m.name == command.substr(5)) run(state->openNotebook(m));
    } else if (command == "page") {
      run(state->addPage());
    } else if (command.rfind("goto:", 0) == 0) {
      run(state->loadPage(std::stoi(command.substr(5))));
    } else if (command.rfind("draw:", 0) == 0) {
      int n = std::stoi(command.substr(5));
      for (int k = 0; k < n; ++k) run(state->addCommittedStroke(state->currentPage, lineAt(100 + 40 * k)));
    } else if (command.rfind("erase:", 0) == 0) {
      run(state->removeStrokesAt(state->currentPage, {std::stoi(command.substr(6))}));
    } else if (command == "sync") {
      run(state->syncEngine->syncNow(id));
    } else if (command == "catchup") {
      run(state->syncEngine->catchUp());
    } else if (command == "uuids") {
      run(storageCheckpoint());
      std::string line = "uuids";
      for (const auto& u : strokeUuids(state->currentNotebook->path)) line += " " + u;
      std::cout << line << std::endl;
    } else if (command == "decisions") {
      run(state->refreshPendingDecisions());
      std::cout << "decisions " << state->pendingDecisions.size() << std::endl;
    } else if (command == "id") {
      std::cout << "id " << id << std::endl;
    } else if (command == "status") {
      std::cout << "status " << static_cast<int>(state->syncStatusFor(id)) << std::endl;
    } else if (command == "names") {
      std::string line = "names";
      for (const auto& m : state->notebooks) line += " [" + m.name + "]";
      std::cout << line << std::endl;
    } else {
      std::cerr << "unknown command " << command << std::endl;
      return 2;
    }
  }
  drain(clock);
  state->syncEngine->disable();
  drain(clock);
  state.reset();
  storageClose();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: sync_device <data dir> <service url> <command>..." << std::endl;
    return 2;
  }
  try {
    return runDevice(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "sync_device: " << e.what() << std::endl;
    return 1;
  }
}
