// Printed forms, equality and hashes of the records the app shows or compares.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <unordered_set>

#include "app/bridge/record_text.h"
#include "engine/bridge/wire.h"

namespace plumo::app {
namespace {

using namespace plumo::bridge;

TEST(RecordText, PrintedForms) {
  struct Case {
    std::string printed;
    std::string expected;
  };
  // The rows carry the awkward values: the largest uint64_t has to print unsigned, 0xFF112233
  // prints in decimal as 4279312947, an empty subject leaves nothing between its colon and the
  // comma, and whole floats keep their ".0". 0.6f prints as 0.6000000238418579 because the digits
  // are those of the float widened to double.
  const Case cases[] = {
      {toString(RawPointDto{1, 2, 0.5f}), "RawPointDto(x: 1.0, y: 2.0, pressure: 0.5)"},
      {toString(RawStrokeDto{0, 10, 20, 30, 2.0f, 1, false, {{1, 2, 0.5f}}}),
       "RawStrokeDto(id: 0, colorR: 10, colorG: 20, colorB: 30, baseRadius: 2.0, toolIndex: 1, isErase: false, "
       "points: [RawPointDto(x: 1.0, y: 2.0, pressure: 0.5)])"},
      {toString(AuthResultDto{"tok", {"u1", "Ada", "google"}}),
       "AuthResultDto(token: tok, user: UserInfoDto(uid: u1, name: Ada, provider: google))"},
      {toString(ChallengeDto{"c", std::numeric_limits<uint64_t>::max(), "Guest", "g1"}),
       "ChallengeDto(challenge: c, bits: 18446744073709551615, suggestedName: Guest, suggestedUid: g1)"},
      {toString(NotebookMetaDto{"id", "/p", "Maths", 0xFF112233u, "", 1.5, 2, 3, "file is not a database"}),
       "NotebookMetaDto(id: id, path: /p, name: Maths, color: 4279312947, subject: , lastOpened: 1.5, createdAt: "
       "2.0, updatedAt: 3.0, damage: file is not a database)"},
      {toString(PvStrokeDto{{{0.6f, 0, 0, 0, 0, 0, 0, 0}}}),
       "PvStrokeDto(cubics: [PvCubicDto(x0: 0.6000000238418579, y0: 0.0, x1: 0.0, y1: 0.0, x2: 0.0, y2: 0.0, x3: 0.0, "
       "y3: 0.0)])"},
      {toString(RuvoEventDto(RuvoConnected{})), "RuvoEventDto.connected()"},
      {toString(RuvoEventDto(RuvoMicStopped{})), "RuvoEventDto.micStopped()"},
      {toString(RuvoEventDto(RuvoTutorResponse{"hi"})), "RuvoEventDto.tutorResponse(text: hi)"},
      {toString(RuvoEventDto(RuvoWbStep{1, 4, "s", "v", -5, {1, 2}})),
       "RuvoEventDto.wbStep(step: 1, total: 4, snippet: s, voiceover: v, durationMs: -5, wbc: [1, 2])"},
      {toString(RuvoEventDto(RuvoTtsAudio{{255}})), "RuvoEventDto.ttsAudio(wav: [255])"},
      {toString(InkScript::tamil), "InkScript.tamil"},
      {toString(PendingDecisionKind::erasuresDisagree), "PendingDecisionKind.erasuresDisagree"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
  std::ostringstream os;
  // The stream operator has to give the same text as toString, since gtest and logs go through it.
  os << RawPointDto{1, 2, 0.5f};
  EXPECT_EQ(os.str(), "RawPointDto(x: 1.0, y: 2.0, pressure: 0.5)");
}

TEST(RecordText, EqualRecordsHashAlike) {
  RawStrokeDto s{3, 1, 2, 3, 1.5f, 0, false, {{1, 2, 0.5f}, {3, 4, 0.7f}}};
  // Decoding the same bytes twice gives two records with separate point vectors, so equality and
  // hash have to look at the contents and not at addresses.
  wire::Writer w;
  wire::put(w, s);
  wire::Bytes bytes = w.take();
  wire::Reader r1(bytes), r2(bytes);
  RawStrokeDto a = wire::get<RawStrokeDto>(r1), b = wire::get<RawStrokeDto>(r2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashOf(a), hashOf(b));
  // A change deep inside the last point must reach both the comparison and the hash. Unequal
  // hashes are no general guarantee, so a new hash function could fail here through a mere
  // collision.
  b.points[1].pressure = 0.8f;
  EXPECT_NE(a, b);
  EXPECT_NE(hashOf(a), hashOf(b));

  RuvoEventDto t1 = RuvoTtsAudio{{1, 2, 3}}, t2 = RuvoTtsAudio{{1, 2, 3}};
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(hashOf(t1), hashOf(t2));
  // These two alternatives are told apart without any field values, so the kind of event itself
  // has to enter both equality and hash.
  EXPECT_NE(RuvoEventDto(RuvoConnected{}), RuvoEventDto(RuvoDisconnected{}));
  EXPECT_NE(hashOf(RuvoEventDto(RuvoConnected{})), hashOf(RuvoEventDto(RuvoDisconnected{})));
  // The duplicate is dropped only if RecordHash and operator== agree on the two copies.
  std::unordered_set<RawStrokeDto, RecordHash> set{a, a};
  EXPECT_EQ(set.size(), 1u);
}

TEST(RecordText, ScriptForName) {
  EXPECT_EQ(inkScriptForName("tamil"), InkScript::tamil);
  EXPECT_EQ(inkScriptForName("devanagari"), InkScript::devanagari);
  EXPECT_EQ(inkScriptForName("latin"), InkScript::latin);
  // A name that matches no script falls back to latin instead of failing.
  EXPECT_EQ(inkScriptForName("greek"), InkScript::latin);
}

}  // namespace
}  // namespace plumo::app
