// Bridge functions 52 to 62: each queues one command, pops one event or takes one shaping entry.
#include "engine/bridge/ops.h"
#include "engine/tutor/handle.h"

namespace plumo::bridge::ops {

using tutor::send_cmd;

Outcome<void> ruvo_close_mic() {
  // The empty result only says that send_cmd came back; how the command itself fares is not part
  // of it.
  send_cmd(tutor::CloseMic{});
  return {};
}

Outcome<void> ruvo_connect(Text addr, Text voice, Text lang, std::optional<Text> token, bool greet) {
  // The values fill Connect in the order of its fields. Address, voice and language are all text,
  // so swapping two of them would still compile.
  send_cmd(tutor::Connect{std::move(addr), std::move(voice), std::move(lang), std::move(token), greet});
  return {};
}

Outcome<void> ruvo_disconnect() {
  send_cmd(tutor::Disconnect{});
  return {};
}

Outcome<void> ruvo_init() {
  // A direct call, unlike the neighbours that wrap their work in a command for send_cmd.
  tutor::ruvo_init_impl();
  return {};
}

Outcome<void> ruvo_open_mic() {
  send_cmd(tutor::OpenMic{});
  return {};
}

Outcome<std::optional<RuvoEventDto>> ruvo_poll_event() { return tutor::ruvo_poll_event_impl(); }

Outcome<void> ruvo_send_audio_chunk(Bytes pcm) {
  send_cmd(tutor::SendAudio{std::move(pcm)});
  return {};
}

Outcome<void> ruvo_send_context(Bytes packet) {
  send_cmd(tutor::SendContext{std::move(packet)});
  return {};
}

Outcome<void> ruvo_send_control(Text control_json) {
  send_cmd(tutor::SendControl{std::move(control_json)});
  return {};
}

Outcome<void> ruvo_send_text(Text text) {
  send_cmd(tutor::SendText{std::move(text)});
  return {};
}

Outcome<Text> ruvo_take_shaping(uint32_t step) { return tutor::takeShaping(step); }

}  // namespace plumo::bridge::ops
