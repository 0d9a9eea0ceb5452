// EngineRuvoTransport: the app's one doorway to the engine's tutor session. Every operation is one
// synchronous bridge call that only queues a command for the tutor worker; nothing is parsed,
// rewritten or logged (the "auth" packet carries tokens). Also the vocabulary of control packets:
// compact JSON, members in the order the tutor expects, "type" first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumo::tutor {

class EngineRuvoTransport {
 public:
  // Function 53; a missing token goes as absent, never as "".
  void connect(const std::string& endpoint, const std::optional<std::string>& token, bool greet,
               const std::string& language, const std::string& voiceGender) const;
  void disconnect() const;                                 // 54
  void sendText(const std::string& text) const;            // 61
  void sendContext(const std::vector<uint8_t>& bytes) const;  // 59
  void sendControl(const std::string& json) const;         // 60
  void openMic() const;                                    // 56
  void closeMic() const;                                   // 52
};

// The shared instance.
const EngineRuvoTransport& ruvoTransport();

inline constexpr const char* kKeepListeningPacket = "{\"type\":\"keep_listening\"}";

std::string setLanguagePacket(const std::string& lang);
std::string wherePacket(const std::string& notebookId, int pageIdx, const std::optional<std::string>& surface);
std::string resumePacket(const std::string& sessionId);
std::string dictationPacket(bool on);
std::string answerPacket(const std::string& promptId, const std::string& choice, int index);
std::string authGooglePacket(const std::string& googleToken);
std::string authDremaPacket(const std::string& dremaToken);
std::string passageAskPacket();
// The voice preferences context packet.
std::vector<uint8_t> voicePrefsPacket(const std::string& gender);
// A text context packet {"text": ...}.
std::vector<uint8_t> textContextPacket(const std::string& text);

}  // namespace plumo::tutor
