// Stands in for plumo_shell in the restart test: writes one line about itself to $RELAUNCH_PROBE_OUT,
// then restarts itself through relaunchApp; the restarted copy waits for its predecessor and stops.
// Line: pid, parent pid, the marker or "-", whether the marker is gone after the wait, the old pid
// gone (1/0), working directory, then each argument after the program path, tab-separated.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/platform/relaunch.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("RELAUNCH_PROBE_OUT");
  if (out == nullptr) return 2;
  const char* marker = std::getenv(plumo::app::kRelaunchOfVariable);
  std::string of = marker ? marker : "-";
  plumo::app::awaitRelaunchedPredecessor(nullptr, std::chrono::seconds(5));
  bool markerGone = std::getenv(plumo::app::kRelaunchOfVariable) == nullptr;
  bool oldGone =
      marker != nullptr && plumo::app::waitUntilProcessGone(std::atoi(of.c_str()), std::chrono::milliseconds(0));
  {
    std::ofstream line(out, std::ios::app);
    line << getpid() << '\t' << getppid() << '\t' << of << '\t' << markerGone << '\t' << oldGone << '\t'
         << std::filesystem::current_path().string();
    for (int i = 1; i < argc; ++i) line << '\t' << argv[i];
    line << '\n';
  }
  if (marker == nullptr) plumo::app::relaunchApp();
  return 0;
}
