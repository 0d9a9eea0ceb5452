// A separate process on the real engine for the library move tests.
//   library_helper write <folder> <strokes>  creates "Physics" (with the strokes on page 0) and
//                                            "Maths", then dies by SIGKILL with the log unwritten
//   library_helper list <folder>             prints "name|colour|strokes on page 0" per notebook
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "base/async/main_context.h"

using namespace plumo;
using namespace plumo::app;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  EngineLib::configure(EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
  async::runUntilDone(EngineLib::instance().init());
  if (mode == "write") {
    const int strokes = argc > 3 ? std::atoi(argv[3]) : 5;
    async::runUntilDone(libraryOpen(folder));
    auto physics = async::runUntilDone(libraryCreate("Physics", 0xFFEF6C6Cu, "Science"));
    async::runUntilDone(libraryCreate("Maths", 0xFF52B788u, ""));
    async::runUntilDone(storageOpen(physics.path));
    for (int i = 0; i < strokes; ++i) {
      bridge::RawStrokeDto d{};
      d.colorR = 10;
      d.baseRadius = 2;
      d.toolIndex = 1;
      d.points = {{100.0f, 50.0f + i, 0.5f}, {200.0f, 60.0f + i, 0.5f}};
      async::runUntilDone(storageSaveStroke(0u, d, 1000.0 + i, std::string(kOriginLabel)));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::raise(SIGKILL);
  }
  if (mode == "list") {
    auto notebooks = async::runUntilDone(libraryOpen(folder));
    for (const auto& m : notebooks) {
      async::runUntilDone(storageOpen(m.path));
      auto rows = async::runUntilDone(storageLoadStrokes(0u));
      std::printf("%s|%08X|%zu\n", m.name.c_str(), m.color, rows.size());
      storageClose();
    }
    return 0;
  }
  return 2;
}
