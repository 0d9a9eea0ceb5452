// Every record that crosses the bridge, declared once for both libraries. Field order is wire order.
#pragma once

#include "engine/bridge/wire.h"

namespace plumo::bridge {

using wire::Bytes;
using Text = std::string;

// Value handles: an engine model set (reference-counted registry id) and an app callback token.
PLUMO_RECORD(ModelSetHandle, (uint64_t, id))
PLUMO_RECORD(AppCallback, (uint64_t, token))

enum class InkScript : int32_t { latin, tamil, devanagari };
// The values follow from position, pageDeleted being 0 and erasuresDisagree 1, so inserting or
// reordering enumerators changes the numbers both libraries must agree on. Add new ones at the end
// and raise the count in the EnumInfo specialisation below. The enum has to stand before the
// record list is expanded, because PendingDecisionDto has a field of this type.
enum class PendingDecisionKind : int32_t { pageDeleted, erasuresDisagree };

// Calls R once for each record, with the record's name followed by its (type, name) pairs, so one
// list can drive whatever macro is passed in. R must accept a name with no pairs, as with
// RuvoConnected. A record used as a field type has to come before the record that uses it:
// UserInfoDto precedes AuthResultDto, and GhostPoint precedes GhostStroke. Every line but the last
// ends in a backslash, which joins them into one, so notes inside must use the block form; a line
// comment would swallow all the records after it.
#define PLUMO_BRIDGE_RECORDS(R)                                                                               \
  /* sign-in, keys, curriculum, ink generation */                                                             \
  R(UserInfoDto, (Text, uid), (Text, name), (Text, provider))                                                  \
  R(AuthResultDto, (Text, token), (UserInfoDto, user))                                                         \
  R(ChallengeDto, (Text, challenge), (uint64_t, bits), (Text, suggestedName), (Text, suggestedUid))            \
  R(CurriculumResultDto, (uint64_t, courseId), (Text, title), (uint32_t, chapters))                            \
  R(DeviceKeyPairDto, (Bytes, secretKey), (Bytes, publicKey))                                                  \
  R(GhostPoint, (float, x), (float, y))                                                                        \
  R(GhostStroke, (std::vector<GhostPoint>, points))                                                            \
  /* recognition engines */                                                                                   \
  R(InkPoint, (float, x), (float, y), (double, t))                                                             \
  R(WordBox, (Text, text), (float, x), (float, y), (float, width), (float, height))                            \
  R(Recognition, (Text, text), (std::vector<WordBox>, words), (uint32_t, frames))                              \
  R(ScriptGuess, (Text, script), (double, confidence), (std::vector<double>, probabilities), (double, elapsedMs)) \
  R(InkVisionReading, (Text, text), (uint32_t, tokenCount), (std::vector<int64_t>, tokens), (double, encodeMs), \
    (double, decodeMs), (bool, hitTokenCap), (Text, script))                                                   \
  R(MathRecognition, (Text, text), (uint32_t, frames), (uint32_t, tokens))                                     \
  /* tutor events (variants of RuvoEventDto) */                                                               \
  R(RuvoConnected)                                                                                             \
  R(RuvoDisconnected)                                                                                          \
  R(RuvoTutorResponse, (Text, text))                                                                           \
  R(RuvoTranscript, (Text, text))                                                                              \
  R(RuvoControl, (Text, action))                                                                               \
  R(RuvoMicStarted)                                                                                            \
  R(RuvoMicStopped)                                                                                            \
  R(RuvoTtsAudio, (Bytes, wav))                                                                                \
  R(RuvoWbStep, (uint32_t, step), (uint32_t, total), (Text, snippet), (Text, voiceover), (int32_t, durationMs), \
    (Bytes, wbc))                                                                                              \
  R(RuvoWbAudio, (uint32_t, step), (Bytes, oggOpus))                                                           \
  /* model files and photo capture */                                                                         \
  R(PvCubicDto, (float, x0), (float, y0), (float, x1), (float, y1), (float, x2), (float, y2), (float, x3),      \
    (float, y3))                                                                                               \
  R(PvStrokeDto, (std::vector<PvCubicDto>, cubics))                                                            \
  R(PvCaptureDto, (uint32_t, step), (std::vector<PvStrokeDto>, strokes), (Text, message))                      \
  /* notebook library */                                                                                      \
  R(NotebookMetaDto, (Text, id), (Text, path), (Text, name), (uint32_t, color), (Text, subject),               \
    (double, lastOpened), (double, createdAt), (double, updatedAt), (Text, damage))                            \
  /* object store */                                                                                          \
  R(RawPointDto, (float, x), (float, y), (float, pressure))                                                    \
  R(RawStrokeDto, (int32_t, id), (uint8_t, colorR), (uint8_t, colorG), (uint8_t, colorB), (float, baseRadius), \
    (int32_t, toolIndex), (bool, isErase), (std::vector<RawPointDto>, points))                                 \
  R(RecognisedWordDto, (Text, text), (float, x), (float, y), (float, width), (float, height))                  \
  R(RecognitionDto, (int32_t, kind), (float, x), (float, y), (float, width), (float, height), (Text, text),    \
    (std::vector<RecognisedWordDto>, words), (std::vector<int32_t>, strokeIds))                                \
  R(PageRecognitionsDto, (Text, modelVersion), (std::vector<RecognitionDto>, recognitions))                    \
  R(RecognitionHitDto, (uint32_t, pageIndex), (int32_t, kind), (Text, text), (float, x), (float, y),           \
    (float, width), (float, height))                                                                           \
  R(ScriptDto, (int32_t, id), (Text, uuid), (Text, title), (Text, source), (uint8_t, origin), (int32_t, rev),  \
    (float, x), (float, y), (float, width), (float, height), (Text, text), (Bytes, bytecode),                  \
    (int32_t, bytecodeRev))                                                                                    \
  R(TextBlockDto, (Text, text), (float, x), (float, y), (float, width), (float, height), (uint8_t, colorR),    \
    (uint8_t, colorG), (uint8_t, colorB))                                                                      \
  R(BoardSessionDto, (int32_t, id), (Text, json))                                                              \
  R(PageMetaDto, (Text, uuid), (double, createdAt), (double, updatedAt), (Text, updatedBy))                    \
  R(StrokeOriginDto, (Text, scriptUuid), (int32_t, scriptRev))                                                 \
  R(PendingDecisionDto, (Text, pageUuid), (double, raisedAt), (Text, deletedBy), (Text, drawnBy),              \
    (PendingDecisionKind, kind))                                                                               \
  R(MergeReportDto, (uint32_t, pagesAdded), (uint32_t, strokesAdded), (uint32_t, erasures),                    \
    (uint32_t, objectsAdded), (uint32_t, objectsUpdated), (std::vector<Text>, contested))                      \
  R(MergedDocumentDto, (Bytes, document), (MergeReportDto, report))                                            \
  /* stroke processing */                                                                                     \
  R(RawPoint, (float, x), (float, y), (double, timeMs))                                                        \
  R(StrokePoint, (float, x), (float, y), (float, radius))                                                      \
  /* wake word */                                                                                             \
  R(WakeConfig, (float, threshold), (bool, windowMax), (uint32_t, windowFrames), (uint32_t, cooldownMs),       \
    (float, verifyThreshold), (uint32_t, tailMs))                                                              \
  R(WakeCounters, (uint32_t, framesScored), (uint32_t, triggers), (uint32_t, accepted), (uint32_t, rejected),  \
    (uint32_t, dropped), (float, peakWindowed), (float, posteriorNow), (float, peakSingleFrame),               \
    (float, bestVerifierScore))                                                                                \
  R(WakeTrigger, (uint32_t, frame), (bool, accepted), (float, score), (double, verifyMs))

// The list above only defines a macro; this line turns it into types by passing PLUMO_RECORD as R.
// Its first item becomes PLUMO_RECORD(UserInfoDto, (Text, uid), (Text, name), (Text, provider)),
// the same form in which ModelSetHandle and AppCallback are written out by hand. Those two are not
// in the list, so another macro passed to PLUMO_BRIDGE_RECORDS would not visit them. The line must
// stay after the Bytes and Text aliases that the fields use, and before RuvoEventDto, whose
// variant needs its alternatives to be complete types.
PLUMO_BRIDGE_RECORDS(PLUMO_RECORD)

// Tags 0..9 in this order.
using RuvoEventDto = std::variant<RuvoConnected, RuvoDisconnected, RuvoTutorResponse, RuvoTranscript, RuvoControl,
                                  RuvoMicStarted, RuvoMicStopped, RuvoTtsAudio, RuvoWbStep, RuvoWbAudio>;

}  // namespace plumo::bridge

// Specialises a template of plumo::wire, which cannot be done from inside plumo::bridge, so it
// comes after that namespace is closed. It is kept in the header with the enum so that code
// including the enum also sees the specialisation; using the template for InkScript before this
// point would make the program ill-formed.
template <>
struct plumo::wire::EnumInfo<plumo::bridge::InkScript> {
  // Written by hand because the language offers no plain way to ask an enum how many enumerators
  // it has. The values run from latin, 0, to devanagari, 2, so the count is one more than the
  // highest. This holds only while the enumerators start at 0 and leave no gaps.
  static constexpr int count = 3;
  static constexpr std::string_view name = "InkScript";
};
// Belongs to PendingDecisionKind in the same way, and has to be changed together with it.
template <>
struct plumo::wire::EnumInfo<plumo::bridge::PendingDecisionKind> {
  // The highest value is erasuresDisagree, 1, so a third kind would make this 3.
  static constexpr int count = 2;
  static constexpr std::string_view name = "PendingDecisionKind";
};
// Has no count, unlike the enums, because std::variant_size can supply it from the type: 10 here.
// RuvoEventDto is only an alias, so the specialisation is in fact for the std::variant with these
// ten alternatives in this order. A second alias listing the same alternatives in the same order
// would name the same type and could not have its own entry.
template <>
struct plumo::wire::VariantInfo<plumo::bridge::RuvoEventDto> {
  // Spelled out as text because a type alias leaves no name behind that code could read, so
  // renaming the alias means changing this string as well.
  static constexpr std::string_view name = "RuvoEventDto";
};
