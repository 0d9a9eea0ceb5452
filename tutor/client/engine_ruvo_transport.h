// EngineRuvoTransport: the app's stateless doorway to the engine's tutor session. Each operation
// is one synchronous bridge call that only queues a command for the tutor worker; bytes and texts
// pass unchanged. Beside it, the packets the app sends: compact JSON, "type" first, members in a
// fixed order (ordered_json, never the sorted kind).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plumo::tutor {

class EngineRuvoTransport {
 public:
  static const EngineRuvoTransport& shared();

  void connect(const std::string& endpoint, const std::optional<std::string>& token, bool greet,
               const std::string& language, const std::string& voiceGender) const;
  void disconnect() const;
  void sendText(const std::string& text) const;
  void sendContext(const std::vector<uint8_t>& bytes) const;
  void sendControl(const std::string& json) const;
  void openMic() const;
  void closeMic() const;
};

inline constexpr const char* kKeepListeningPacket = "{\"type\":\"keep_listening\"}";

std::string setLanguagePacket(const std::string& lang);
std::string wherePacket(const std::string& notebookId, int pageIdx, const std::optional<std::string>& surface);
std::string resumePacket(const std::string& sessionId);
// kind is "google_token" or "drema_token".
std::string authPacket(const std::string& kind, const std::string& token);
std::string dictationPacket(bool on);
std::string answerPacket(const std::string& promptId, const std::string& choice, int index);
std::string anchorsPacket(const std::map<std::string, std::string>& blocks);
std::string passageAskPacket();
std::vector<uint8_t> voicePrefsPacket(const std::string& gender);
std::vector<uint8_t> textContextPacket(const std::string& text);

}  // namespace plumo::tutor
