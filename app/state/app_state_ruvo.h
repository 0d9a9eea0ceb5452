// Helpers of the tutor session's hub share, pure functions over its fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/ruvo_fields.h"
#include "base/text/trim.h"

namespace plumo::app {

// A JSON value as text: strings as they are, anything else as compact JSON.
std::string jsonText(const nlohmann::json& v);
// One second per three words, 2000 to 30000 ms.
int readingTimeMs(const std::string& text);
using plumo::trimmed;
// The lines trimmed, empty ones dropped, joined with line feeds.
std::string ruvoTurnTranscript(const std::vector<std::string>& lines);
// Whether a tutor line should join the conversation.
bool ruvoSaidIsNew(const std::vector<ChatMessage>& chat, const std::string& text,
                   const std::vector<std::string>& turnTexts);
// Merges the trailing run of tutor messages (not board cards) into one caption message.
void foldTurnIntoCaption(std::vector<ChatMessage>& chat);
// The reason of a "turn_over" control; none for anything else.
std::optional<std::string> ruvoTurnOverReason(const std::string& action);
// The "anchors" control for a set of blocks.
std::string anchorsFrame(const std::map<std::string, std::string>& blocks);

}  // namespace plumo::app
