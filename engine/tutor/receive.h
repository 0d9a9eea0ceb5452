// The receive path: server messages become events (a step's shaping text goes to the shaping map
// first), and the end of the response stream becomes one reason event and disconnected.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

#include "engine/tutor/events.h"
#include "engine/tutor/messages.h"

namespace plumo::tutor {

// Queues the message's events in order: tts_chat first, then the payload member's.
void handleServerMsg(ServerMsg msg, EventQueue& queue);

// "OK", "UNAUTHENTICATED", ...
std::string statusCodeName(grpc::StatusCode code);

// The stream's end: "DISC:eof" for OK, else "DISC:recv:" with code name and message.
std::string streamEndText(const grpc::Status& status);

}  // namespace plumo::tutor
