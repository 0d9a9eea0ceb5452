// Restarting the program: the old process starts its successor and exits; the successor waits
// until the old one is gone and has let go of the single-instance name before it registers, so a
// restart is never mistaken for a second start.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace plumo::app {

// Names the pid of the process that started this one through relaunchApp.
inline constexpr const char* kRelaunchOfVariable = "PLUMO_RELAUNCH_OF";

// Starts the program's executable again with this process's arguments, detached, in the current
// working directory (a failure to start is ignored), then ends the process with status 0.
[[noreturn]] void relaunchApp();

// True once no connection owns `name` on the session bus; false when the limit passes first or
// there is no session bus to ask.
bool waitUntilBusNameFree(const char* name, std::chrono::milliseconds limit);

// True once `pid` has ended (an unreaped zombie counts as ended); false when the limit passes first.
bool waitUntilProcessGone(pid_t pid, std::chrono::milliseconds limit);

// Run by the runner before it registers. When this process was started by relaunchApp, removes the
// marker from the environment and waits (bounded, then goes on) for the old process to end and,
// when `busName` is not null, for the name to be free.
void awaitRelaunchedPredecessor(const char* busName, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace plumo::app
