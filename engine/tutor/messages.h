// The messages of the tutor stream and their protobuf encoding, written by hand so the call can
// carry raw byte buffers. Encoding covers ClientMsg; decoding covers ServerMsg and its nested
// whiteboard messages, with the proto3 merge rules and errors that name message and field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engine/bridge/wire.h"

namespace plumo::tutor {

using wire::Bytes;

inline constexpr const char* kConversePath = "/ruvo.RuvoAgent/Converse";

// ClientMsg: exactly one payload member; variant index + 1 is its field number.
struct AudioChunk {
  Bytes pcm;
};
struct ContextPacket {
  Bytes bytes;
};
struct TypedText {
  std::string json;  // {"text":...}
};
struct ControlText {
  std::string text;
};
struct ClientMsg {
  std::variant<AudioChunk, ContextPacket, TypedText, ControlText> payload;
};

Bytes encodeClientMsg(const ClientMsg& msg);

// The typed text wrapped as a compact JSON object with the single member "text".
std::string typedTextJson(std::string_view text);

struct WbMeta {
  uint32_t step = 0;
  uint32_t total = 0;
  std::string snippet;
  int32_t durationMs = 0;
  std::string voiceover;
  Bytes wbc;
  std::string shaping;
};
struct WbAudio {
  uint32_t step = 0;
  uint32_t total = 0;
  Bytes oggOpus;
};
struct WbImage {
  uint32_t step = 0;
  uint32_t total = 0;
  Bytes png;
};
struct TtsAudio {
  Bytes wav;
};
struct Transcript {
  std::string text;
};
struct TutorResponse {
  std::string text;
};
struct ServerControl {
  std::string text;
};
struct AuxBytes {
  Bytes bytes;
};

// Index 0 is "no member"; indices 1..7 are fields 1..7, index 8 is field 10.
using ServerPayload =
    std::variant<std::monostate, TtsAudio, Transcript, TutorResponse, WbMeta, WbAudio, WbImage, ServerControl, AuxBytes>;

struct ServerMsg {
  ServerPayload payload;
  std::string ttsChat;
};

struct DecodeError {
  std::string text;
};

std::variant<ServerMsg, DecodeError> decodeServerMsg(const uint8_t* data, size_t size);

}  // namespace plumo::tutor
