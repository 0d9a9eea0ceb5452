/*
 * Passes tutor session commands to the engine bridge and builds the JSON packets that travel with
 * them. The transport object holds no state, so its methods can share one constant instance. The
 * packet builders send nothing themselves: those returning text fit sendControl, and the two
 * returning bytes fit sendContext. Members are written in the order they are listed here, because
 * the ordered JSON type keeps insertion order.
 */
#include "tutor/client/engine_ruvo_transport.h"

#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"

namespace plumo::tutor {

using Json = nlohmann::ordered_json;

namespace {

// The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default handler
// would throw.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

void EngineRuvoTransport::connect(const std::string& endpoint, const std::optional<std::string>& token, bool greet,
                                  const std::string& language, const std::string& voiceGender) const {
  // The bridge takes the gender before the language, the reverse of this method. Both are strings,
  // so a swap would still compile.
  app::EngineLib::instance().api().ruvo_connect(endpoint, voiceGender, language, token, greet);
}

void EngineRuvoTransport::disconnect() const { app::ruvoDisconnect(); }
void EngineRuvoTransport::sendText(const std::string& text) const { app::ruvoSendText(text); }
void EngineRuvoTransport::sendContext(const std::vector<uint8_t>& bytes) const { app::ruvoSendContext(bytes); }
void EngineRuvoTransport::sendControl(const std::string& json) const { app::ruvoSendControl(json); }
void EngineRuvoTransport::openMic() const { app::ruvoOpenMic(); }
void EngineRuvoTransport::closeMic() const { app::ruvoCloseMic(); }

const EngineRuvoTransport& ruvoTransport() {
  static const EngineRuvoTransport transport;
  return transport;
}

std::string setLanguagePacket(const std::string& lang) { return compact(Json{{"type", "set_language"}, {"lang", lang}}); }

std::string wherePacket(const std::string& notebookId, int pageIdx, const std::optional<std::string>& surface) {
  Json j{{"type", "where"}, {"notebook_id", notebookId}, {"page_idx", pageIdx}};
  // Without a surface the member is left out rather than sent as null; an empty surface is still
  // written.
  if (surface) j["surface"] = *surface;
  return compact(j);
}

std::string resumePacket(const std::string& sessionId) {
  return compact(Json{{"type", "resume"}, {"session_id", sessionId}});
}

std::string dictationPacket(bool on) { return compact(Json{{"type", "dictation"}, {"on", on}}); }

std::string answerPacket(const std::string& promptId, const std::string& choice, int index) {
  // This key is in camel case, unlike session_id and notebook_id.
  return compact(Json{{"type", "answer"}, {"promptId", promptId}, {"choice", choice}, {"index", index}});
}

std::string authGooglePacket(const std::string& googleToken) {
  return compact(Json{{"type", "auth"}, {"google_token", googleToken}});
}

std::string authDremaPacket(const std::string& dremaToken) {
  return compact(Json{{"type", "auth"}, {"drema_token", dremaToken}});
}

std::string passageAskPacket() { return compact(Json{{"type", "passage_ask"}}); }

std::vector<uint8_t> voicePrefsPacket(const std::string& gender) {
  return bytesOf(compact(Json{{"type", "prefs"}, {"voice_gender", gender}}));
}

std::vector<uint8_t> textContextPacket(const std::string& text) { return bytesOf(compact(Json{{"text", text}})); }

}  // namespace plumo::tutor
