// The tutor worker: waits for commands and runs one session per Connect. A session dials the
// service, opens the Converse call, turns queued commands into outgoing messages or local events
// every 3 ms tick and feeds the response stream to the receive path.
#pragma once

#include <memory>

#include "engine/tutor/commands.h"
#include "engine/tutor/events.h"

namespace plumo::tutor {

// Names a PEM file whose certificates replace the web-PKI roots; for tests against a local CA.
inline constexpr const char* kTestRootsVariable = "PLUMO_TUTOR_TEST_ROOTS";

// Thread entry; returns once the command channel is closed (a later init replaced the handle).
void workerThread(CommandReceiver commands, std::shared_ptr<EventQueue> events);

void worker(CommandReceiver& commands, EventQueue& events);

void run_session(const Connect& params, EventQueue& events, CommandReceiver& commands);

}  // namespace plumo::tutor
