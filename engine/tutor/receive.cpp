/*
 * Translates decoded server messages and gRPC statuses into what the app polls. handleServerMsg
 * consumes its message and moves the buffers into events, and the other functions build the reason
 * text for the end of the stream.
 */
#include "engine/tutor/receive.h"

#include <utility>

namespace plumo::tutor {

using namespace bridge;

void handleServerMsg(ServerMsg msg, EventQueue& queue) {
  // An absent field is empty too and makes no event. A filled one uses the same event type as the
  // tutor_response member, so one message can yield two of them.
  if (!msg.ttsChat.empty()) push_event(queue, RuvoTutorResponse{std::move(msg.ttsChat)});
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, TtsAudio>) {
          push_event(queue, RuvoTtsAudio{std::move(m.wav)});
        } else if constexpr (std::is_same_v<T, Transcript>) {
          push_event(queue, RuvoTranscript{std::move(m.text)});
        } else if constexpr (std::is_same_v<T, TutorResponse>) {
          push_event(queue, RuvoTutorResponse{std::move(m.text)});
        } else if constexpr (std::is_same_v<T, WbMeta>) {
          // Stored before the step is queued, because the app may poll the event at once and then
          // ask for the text.
          storeShaping(m.step, std::move(m.shaping));
          push_event(queue, RuvoWbStep{m.step, m.total, std::move(m.snippet), std::move(m.voiceover), m.durationMs,
                                       std::move(m.wbc)});
        } else if constexpr (std::is_same_v<T, WbAudio>) {
          push_event(queue, RuvoWbAudio{m.step, std::move(m.oggOpus)});
        } else if constexpr (std::is_same_v<T, ServerControl>) {
          push_event(queue, RuvoControl{std::move(m.text)});
        }
        // no member, wb_image and aux_bytes yield nothing
      },
      msg.payload);
}

std::string statusCodeName(grpc::StatusCode code) {
  // Indexed by the numeric status code, so the order must follow gRPC's: 0 is OK, 14 is
  // UNAVAILABLE, 16 is UNAUTHENTICATED.
  static const char* names[] = {"OK",
                                "CANCELLED",
                                "UNKNOWN",
                                "INVALID_ARGUMENT",
                                "DEADLINE_EXCEEDED",
                                "NOT_FOUND",
                                "ALREADY_EXISTS",
                                "PERMISSION_DENIED",
                                "RESOURCE_EXHAUSTED",
                                "FAILED_PRECONDITION",
                                "ABORTED",
                                "OUT_OF_RANGE",
                                "UNIMPLEMENTED",
                                "INTERNAL",
                                "UNAVAILABLE",
                                "DATA_LOSS",
                                "UNAUTHENTICATED"};
  auto i = static_cast<size_t>(code);
  // A number past the table is spelled out, as in "code 17".
  return i < std::size(names) ? names[i] : "code " + std::to_string(i);
}

std::string streamEndText(const grpc::Status& status) {
  if (status.ok()) return "DISC:eof";
  // UNAVAILABLE with the message "reset" gives "DISC:recv:UNAVAILABLE: reset".
  return "DISC:recv:" + statusCodeName(status.error_code()) + ": " + status.error_message();
}

}  // namespace plumo::tutor
