// The tutor stream's bytes as the fakes and tests write and read them: protobuf pieces for
// server messages, the few server messages a scripted tutor plays, and a one-line reading of each
// client message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace plumo::test::tutor {

namespace pb {
using Bytes = std::vector<uint8_t>;
Bytes varint(uint64_t v);
Bytes field(uint32_t number, const Bytes& body);  // length-delimited
Bytes field(uint32_t number, const std::string& body);
Bytes varintField(uint32_t number, uint64_t v);
Bytes cat(std::initializer_list<Bytes> parts);
}  // namespace pb

// ServerMsg members.
inline pb::Bytes ttsAudio(const pb::Bytes& wav) { return pb::field(1, wav); }
inline pb::Bytes tutorSays(const std::string& text) { return pb::field(3, text); }
inline pb::Bytes control(const std::string& text) { return pb::field(7, text); }
pb::Bytes wbStep(uint32_t step, const std::string& voiceover, int32_t durationMs, const pb::Bytes& wbc,
                 const std::string& shaping = "");

// A client message as "pcm:<byte count>", "ctx:<bytes>", "txt:<json>" or "ctl:<json>"; empty for
// a message too short to hold a member.
std::string describeClientMsg(const pb::Bytes& m);

}  // namespace plumo::test::tutor
