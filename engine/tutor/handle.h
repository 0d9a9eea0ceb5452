// The process-wide tutor handle: the command sender and the event queue the app polls. The slot is
// empty until the first init and never emptied; a later init replaces it and starts a new worker.
#pragma once

#include <optional>

#include "engine/tutor/commands.h"
#include "engine/tutor/events.h"

namespace plumo::tutor {

// Starts a worker thread with a new channel and queue and stores the handle. Throws bridge::Panic
// when the thread cannot be started or the handle lock is poisoned.
void ruvo_init_impl();

// Queues one command for the worker, or drops it with a diagnostic line. Never waits.
void send_cmd(RuvoCmd cmd);

std::optional<RuvoEvent> ruvo_poll_event_impl();

}  // namespace plumo::tutor
